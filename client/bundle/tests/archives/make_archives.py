#!/usr/bin/env python3
"""Writes the bundle-package archives the extraction tests read, normal and
hostile, into the folder given as the only argument. Headers are patched
after zipfile wrote them where zipfile refuses to write the hostile form."""

import os
import struct
import sys
import zipfile
import zlib

LOCAL = b"PK\x03\x04"
CENTRAL = b"PK\x01\x02"
MIB = 1024 * 1024


def write(folder, name, entries, method=zipfile.ZIP_DEFLATED):
    """entries: (name, data) or (ZipInfo, data); a name ending in "/" is a folder."""
    path = os.path.join(folder, name)
    with zipfile.ZipFile(path, "w", compression=method) as archive:
        for entry, data in entries:
            archive.writestr(entry, data)
    return path


def patch(path, edit):
    with open(path, "rb") as f:
        data = bytearray(f.read())
    edit(data)
    with open(path, "wb") as f:
        f.write(bytes(data))


def headers(data, signature):
    at = data.find(signature)
    while at >= 0:
        yield at
        at = data.find(signature, at + 1)


def set_u32(data, offset, value):
    data[offset:offset + 4] = struct.pack("<I", value)


def forge_size(size):
    def edit(data):
        for at in headers(data, LOCAL):
            set_u32(data, at + 22, size)
        for at in headers(data, CENTRAL):
            set_u32(data, at + 24, size)
    return edit


def flip_crc(data):
    for at in headers(data, LOCAL):
        data[at + 14] ^= 0xFF
    for at in headers(data, CENTRAL):
        data[at + 16] ^= 0xFF


def replace_in_names(old, new):
    """Replaces bytes of the name in the local and central headers."""
    def edit(data):
        for at in list(headers(data, LOCAL)):
            name_at = at + 30
            length = struct.unpack_from("<H", data, at + 26)[0]
            data[name_at:name_at + length] = data[name_at:name_at + length].replace(old, new)
        for at in list(headers(data, CENTRAL)):
            name_at = at + 46
            length = struct.unpack_from("<H", data, at + 28)[0]
            data[name_at:name_at + length] = data[name_at:name_at + length].replace(old, new)
    return edit


def local_name_only(old, new):
    def edit(data):
        at = next(headers(data, LOCAL))
        length = struct.unpack_from("<H", data, at + 26)[0]
        data[at + 30:at + 30 + length] = data[at + 30:at + 30 + length].replace(old, new)
    return edit


def unix_entry(name, mode):
    info = zipfile.ZipInfo(name)
    info.create_system = 3
    info.external_attr = mode << 16
    return info


def main(folder):
    os.makedirs(folder, exist_ok=True)
    page = b"<html>bundle</html>"
    write(folder, "normal.zip", [
        ("index.html", page),
        ("assets/", b""),
        ("assets/app.js", b"console.log(1)"),
        ("js\\app.js", b"js"),
        ("empty/", b""),
        (unix_entry("plain.css", 0o100644), b"body{}"),
    ])
    write(folder, "stored.zip", [("index.html", page)], method=zipfile.ZIP_STORED)
    for name, entry in (("parent", "../index.html"), ("climb", "a/../../x.js"), ("root", "/index.html"),
                        ("drive", "C:/index.html"), ("backslash-root", "\\index.html"),
                        ("space", "a b.js"), ("parent-folder", "../")):
        write(folder, f"unsafe-{name}.zip", [("index.html", page), (entry, b"x")])
    path = write(folder, "unsafe-nul.zip", [("index.html", page), ("index.htmlX.js", b"x")])
    patch(path, replace_in_names(b"index.htmlX", b"index.html\x00"))
    write(folder, "unsafe-case.zip", [("Index.html", page), ("index.html", page)])
    write(folder, "unsafe-symlink.zip", [("index.html", page), (unix_entry("logo.png", 0o120777), b"/etc/passwd")])
    write(folder, "entries-4001.zip", [("d/", b"")] + [(f"d/{n}.js", b"") for n in range(4000)])
    write(folder, "entries-4002.zip", [("d/", b""), ("e/", b"")] + [(f"d/{n}.js", b"") for n in range(4000)])
    write(folder, "file-48mib.zip", [("index.html", bytes(48 * MIB))])
    write(folder, "file-48mib-plus-one.zip", [("index.html", bytes(48 * MIB + 1))])
    half = 24 * MIB + 1
    write(folder, "total-over.zip", [("index.html", bytes(half)), ("b.js", bytes(half))])
    path = write(folder, "forged-smaller.zip", [("index.html", b"a" * 5000)])
    patch(path, forge_size(100))
    path = write(folder, "forged-larger.zip", [("index.html", b"a" * 5000)])
    patch(path, forge_size(9000))
    path = write(folder, "forged-smaller-stored.zip", [("index.html", b"a" * 5000)], method=zipfile.ZIP_STORED)
    patch(path, forge_size(100))
    path = write(folder, "crc.zip", [("index.html", page)])
    patch(path, flip_crc)
    path = write(folder, "local-mismatch.zip", [("index.html", page)])
    patch(path, local_name_only(b"index.html", b"indey.html"))
    with open(os.path.join(folder, "not-zip.zip"), "wb") as f:
        f.write(b"this is no archive" * 100)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1]))
