#!/usr/bin/env python3
"""Stand-in operator servers for tests: the command line and the one table of
names and addresses every other module reads.

  standin.py make-material DIR [--keep]   write the test material into DIR
  standin.py serve --material DIR --ready FILE
  standin.py hosts                        the hosts-file lines for the names
  standin.py missing-addresses            listener addresses this machine lacks
  standin.py resolve-table                the stand-in core's STANDIN_RESOLVE for the probed names
"""

import argparse
import errno
import json
import os
import socket
import sys

sys.dont_write_bytecode = True  # run from the source tree: leave no caches there

import material  # noqa: E402
import probes  # noqa: E402
import vendor  # noqa: E402
from listeners import TRAP, ListenerSpec  # noqa: E402

# Host name -> loopback address. Every name gets a test certificate and a line
# in the hosts file that with-standins mounts. Later stand-ins add their row
# here; no address here is ever a default of the product.
HOSTS = {
    "primary.test": "127.0.0.2",
    "backup.test": "127.0.0.3",
    "adapter.test": "127.0.0.7",     # the project-configuration panel (adapter.py)
    "elsewhere.test": "127.0.0.8",   # where a redirect must never lead
    "subs.test": "127.0.0.9",        # the subscription server (subs.py)
    "trap": "127.0.0.10",            # what no redirect may reach, however its address is spelled (subs.py)
    "download.test": "127.0.0.11",   # the bundle packages (bundles.py)
    **vendor.HOSTS,                  # the browser runtime's vendor (vendor.py)
    **probes.HOSTS,                  # the public services the client probes (probes.py)
}

PRIMARY_HOST = "primary.test"
BACKUP_HOST = "backup.test"
ADAPTER_HOST = "adapter.test"
ELSEWHERE_HOST = "elsewhere.test"
SUBS_HOST = "subs.test"
TRAP_HOST = "trap"
DOWNLOAD_HOST = "download.test"
FALLBACK_ADDRESSES = ("127.0.0.5", "127.0.0.6")
FALLBACK_PORT = 4004
PROJECT_PATH = "/v1/projects/quendara/"

# Every listener, named by its origin's host:port as a test writes it.
LISTENERS = (
    ListenerSpec("primary.test:443", HOSTS[PRIMARY_HOST], 443, tls_host=PRIMARY_HOST),
    ListenerSpec("backup.test:443", HOSTS[BACKUP_HOST], 443, tls_host=BACKUP_HOST),
    ListenerSpec("backup.test:80", HOSTS[BACKUP_HOST], 80, sealed_only=True),
    *(ListenerSpec(f"{address}:{FALLBACK_PORT}", address, FALLBACK_PORT, sealed_only=True)
      for address in FALLBACK_ADDRESSES),
    ListenerSpec("adapter.test:443", HOSTS[ADAPTER_HOST], 443, tls_host=ADAPTER_HOST, routes="adapter"),
    ListenerSpec("elsewhere.test:443", HOSTS[ELSEWHERE_HOST], 443, tls_host=ELSEWHERE_HOST, routes="elsewhere"),
    ListenerSpec("adapter.test:80", HOSTS[ADAPTER_HOST], 80, routes="plain"),
    ListenerSpec("subs.test:443", HOSTS[SUBS_HOST], 443, tls_host=SUBS_HOST, routes="subs"),
    ListenerSpec("download.test:443", HOSTS[DOWNLOAD_HOST], 443, tls_host=DOWNLOAD_HOST, routes="download"),
    *(ListenerSpec(f"{TRAP_HOST}:{port}", HOSTS[TRAP_HOST], port, routes=TRAP) for port in (443, 80)),
    *vendor.listener_specs(ListenerSpec),
    *probes.LISTENERS,
)

CONTROL_ADDRESS = "127.0.0.1"


def deployment():
    return {
        "primary_host": PRIMARY_HOST,
        "backup_host": BACKUP_HOST,
        "download_host": DOWNLOAD_HOST,
        "fallback_addresses": list(FALLBACK_ADDRESSES),
        "tls_hosts": sorted({spec.tls_host for spec in LISTENERS if spec.tls_host}),
    }


def material_is_complete(folder):
    """True when folder holds material made for the current tables."""
    try:
        with open(os.path.join(folder, "deployment.json"), encoding="ascii") as f:
            document = json.load(f)
    except (OSError, ValueError):
        return False
    wanted = deployment()
    if any(document.get(key) != wanted[key] for key in ("primary_host", "backup_host", "download_host",
                                                         "fallback_addresses", "tls_hosts")):
        return False
    files = [material.server_cert_file(host) for host in wanted["tls_hosts"]]
    files += material.SIGNING_FILES
    return all(os.path.exists(os.path.join(folder, name)) for name in files)


def command_make_material(args):
    if args.keep and material_is_complete(args.dir):
        return 0
    material.make_material(args.dir, deployment())
    return 0


def command_hosts(_args):
    for name, address in HOSTS.items():
        print(f"{address} {name}")
    return 0


def command_resolve_table(_args):
    print(probes.resolve_table())
    return 0


def command_missing_addresses(_args):
    for address in sorted({spec.address for spec in LISTENERS} | {CONTROL_ADDRESS}):
        probe = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        try:
            probe.bind((address, 0))
        except OSError as error:
            if error.errno == errno.EADDRNOTAVAIL:
                print(address)
        finally:
            probe.close()
    return 0


def command_serve(args):
    import server  # the servers need nothing of this at make-material time
    return server.serve(args.material, args.ready, LISTENERS, CONTROL_ADDRESS, PROJECT_PATH)


def main(argv):
    parser = argparse.ArgumentParser(prog="standin.py", description="Stand-in operator servers for tests.")
    commands = parser.add_subparsers(dest="command", required=True)
    make = commands.add_parser("make-material", help="write the test material")
    make.add_argument("dir")
    make.add_argument("--keep", action="store_true",
                      help="leave the folder alone when it already holds material for these tables")
    make.set_defaults(run=command_make_material)
    serve = commands.add_parser("serve", help="run every listener until stopped")
    serve.add_argument("--material", required=True)
    serve.add_argument("--ready", required=True, help="written (JSON with the control port) once all listen")
    serve.set_defaults(run=command_serve)
    hosts = commands.add_parser("hosts", help="print the hosts-file lines of the names")
    hosts.set_defaults(run=command_hosts)
    resolve = commands.add_parser("resolve-table", help="print STANDIN_RESOLVE for the stand-in core")
    resolve.set_defaults(run=command_resolve_table)
    missing = commands.add_parser("missing-addresses", help="print the listener addresses this machine lacks")
    missing.set_defaults(run=command_missing_addresses)
    args = parser.parse_args(argv)
    return args.run(args)


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
