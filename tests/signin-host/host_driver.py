#!/usr/bin/env python3
"""What the end-to-end account tests share: the command host run over a real
data folder (a ".exe" under Wine, where the secrets go through the real data
protection, with paths on drive Z:), the stand-in operator's control server,
and the test account. The tests run inside with-standins:

  <test>.py --host PATH --core-dir DIR [--wine-run SCRIPT] [unittest args]"""

import argparse
import base64
import http.client
import json
import os
import shutil
import subprocess
import sys
import tempfile
import unittest

sys.dont_write_bytecode = True


class Setup:
    host = None
    core_dir = None
    wine_run = None


PROJECT = "/v1/projects/quendara/api/v1/"
PHASES = ["fetching_config", "authenticating", "validating", "saving", "complete"]
SECRET_MAGIC = b"CORVENT-DPAPI-V1\0"
ACCOUNT_PROFILE = """name: Alice's plan
proxies:
  - {name: Tokyo, type: ss, server: 127.0.0.1, port: 8388, cipher: aes-128-gcm, password: proxy-secret-1}
  - {name: Osaka, type: ss, server: 127.0.0.1, port: 8389, cipher: aes-128-gcm, password: proxy-secret-2}
proxy-groups:
  - {name: Proxy, type: select, proxies: [Tokyo, Osaka]}
rules:
  - MATCH,Proxy
"""
ALICE = {"email": "alice@example.com", "password": "alice-password-1", "token": "alice-token-0001",
         "auth_data": "Bearer alice-auth-0001", "profile": ACCOUNT_PROFILE, "plan_name": "Gold",
         "u": 100, "d": 200, "transfer_enable": 1000, "expired_at": 1893456000,
         "userinfo": "upload=100; download=200; total=1000; expire=1893456000"}


# ---- the control server -------------------------------------------------------------------------------------

def control(method, path, document=None):
    host, port = os.environ["CORVENT_STANDIN_CONTROL"].rsplit(":", 1)
    connection = http.client.HTTPConnection(host, int(port), timeout=10)
    try:
        connection.request(method, path, body=None if document is None else json.dumps(document))
        response = connection.getresponse()
        answer = json.loads(response.read() or b"{}")
        if response.status != 200:
            raise AssertionError(f"control {path}: {response.status} {answer}")
        return answer
    finally:
        connection.close()


def sealed_paths(entries):
    """The opened method and path of every sealed request in the log."""
    paths = []
    for entry in entries:
        inner = entry.get("inner")
        if entry.get("target") != "/v1/sealed" or not inner or not inner.get("plaintext_b64"):
            continue
        plaintext = json.loads(base64.b64decode(inner["plaintext_b64"]))
        paths.append((plaintext["method"], plaintext["path"].split("?")[0]))
    return paths


# ---- the host -----------------------------------------------------------------------------------------------

def host_path(path):
    """A path as the host sees it: under Wine the unix root is drive Z:."""
    path = os.path.abspath(path)
    return "Z:" + path.replace("/", "\\") if Setup.wine_run else path


def run_host(data_folder, commands, core_check=True, options=()):
    """Runs the host once over the folder with these {"cmd","args"} lines; its output lines, parsed."""
    argv = [Setup.host, "--data", host_path(data_folder), *options]
    if core_check:
        argv += ["--core-exe", host_path(os.path.join(Setup.core_dir, "mihomo.exe")),
                 "--core-work", host_path(os.path.join(data_folder, "runtime", "core-check"))]
    if Setup.wine_run:
        argv = [Setup.wine_run] + argv
    stdin = "".join(json.dumps(c, ensure_ascii=False) + "\n" for c in commands)
    done = subprocess.run(argv, input=stdin.encode("utf-8"), capture_output=True, timeout=240)
    lines = [json.loads(line) for line in done.stdout.decode("utf-8").splitlines() if line.startswith("{")]
    if done.returncode != 0:
        raise AssertionError(f"host exited with {done.returncode}: {done.stderr.decode(errors='replace')}")
    return lines


def results(lines):
    return [line for line in lines if "cmd" in line]


def phases(lines):
    return [line["payload"]["phase"] for line in lines if line.get("event") == "login-progress"]


class HostTestCase(unittest.TestCase):
    """A fresh data folder and stand-ins reset to their defaults for every case."""

    def setUp(self):
        control("POST", "/__reset", {})
        self.folder = tempfile.mkdtemp(prefix="host-e2e-")
        self.addCleanup(shutil.rmtree, self.folder, True)

    def path(self, *parts):
        return os.path.join(self.folder, *parts)

    def secret_files(self):
        folder = self.path("secrets")
        return sorted(os.listdir(folder)) if os.path.isdir(folder) else []


def main(argv):
    """Runs the unittest cases of the calling module with the host named on the command line."""
    parser = argparse.ArgumentParser()
    parser.add_argument("--host", required=True)
    parser.add_argument("--core-dir", required=True)
    parser.add_argument("--wine-run")
    args, rest = parser.parse_known_args(argv)
    Setup.host, Setup.core_dir, Setup.wine_run = args.host, args.core_dir, args.wine_run
    if "CORVENT_STANDIN_CONTROL" not in os.environ:
        print("run inside tests/standin-operator/with-standins", file=sys.stderr)
        return 2
    program = unittest.main(module="__main__", argv=[sys.argv[0]] + rest, exit=False)
    return 0 if program.result.wasSuccessful() else 1
