#!/usr/bin/env python3
"""The UI bundles end to end: the bundle host (a ".exe" under Wine, where the
bundles go through the Win32 file seam, with paths on drive Z:) over a real
bundles root, against the stand-in operator servers. Runs inside with-standins:

  bundle_e2e.py --host PATH [--wine-run SCRIPT] [unittest args]"""

import argparse
import hashlib
import http.client
import json
import os
import shutil
import subprocess
import sys
import tempfile
import time
import unittest

sys.dont_write_bytecode = True
sys.path.insert(0, os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(__file__))), "standin-operator"))

import bundles  # noqa: E402  (the stand-ins' signing of bundle documents)
import material  # noqa: E402
from cryptography.hazmat.primitives import serialization  # noqa: E402


class Setup:
    host = None
    wine_run = None


USER_AGENT = "corvent-bundle/1.0.25"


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


def log():
    return control("GET", "/__log")["entries"]


def host_path(path):
    """A path as the host sees it: under Wine the unix root is drive Z:."""
    path = os.path.abspath(path)
    return "Z:" + path.replace("/", "\\") if Setup.wine_run else path


def host_argv(root, install=None, remote=False):
    argv = [Setup.host, "--root", host_path(root)]
    if install:
        argv += ["--install", host_path(install)]
    if remote:
        argv.append("--remote")
    return ([Setup.wine_run] if Setup.wine_run else []) + argv


def run_host(root, commands, install=None, remote=False):
    """Runs the host once with these {"cmd","args"} lines; its output lines, parsed."""
    stdin = "".join(json.dumps(c) + "\n" for c in commands)
    done = subprocess.run(host_argv(root, install, remote), input=stdin.encode("utf-8"), capture_output=True,
                          timeout=240)
    if done.returncode != 0:
        raise AssertionError(f"host exited with {done.returncode}: {done.stderr.decode(errors='replace')}")
    return [json.loads(line) for line in done.stdout.decode("utf-8").splitlines() if line.startswith("{")]


def answers(lines):
    return [line for line in lines if "ok" in line]


def events(lines):
    return [line["event"] for line in lines if "event" in line]


def sha256(data):
    return hashlib.sha256(data).hexdigest()


def write_bundle(folder, version, files):
    """A signed bundle directory: the files ({path: bytes}) and "bundle.json"."""
    with open(os.path.join(os.environ["CORVENT_STANDIN_MATERIAL"], material.BUNDLE_SIGNING_KEY_FILE), "rb") as f:
        key = serialization.load_pem_private_key(f.read(), password=None)
    payload = {"schema": 1, "kind": "ui-bundle", "brand": bundles.BRAND, "version": version, "shellMin": "1.0.0",
               "files": [{"path": p, "sha256": sha256(b), "size": len(b)} for p, b in sorted(files.items())]}
    for path, data in files.items():
        os.makedirs(os.path.dirname(os.path.join(folder, path)), exist_ok=True)
        with open(os.path.join(folder, path), "wb") as f:
            f.write(data)
    with open(os.path.join(folder, "bundle.json"), "w", encoding="utf-8") as f:
        f.write(bundles._signed(key, material.BUNDLE_SIGNING_KEY_ID, payload))
    return folder


class BundleHostTest(unittest.TestCase):
    def setUp(self):
        control("POST", "/__reset", {})
        self.folder = tempfile.mkdtemp(prefix="bundle-e2e-")
        self.addCleanup(shutil.rmtree, self.folder, True)
        self.root = os.path.join(self.folder, "bundles")

    def start(self, *asset_paths, install=None):
        """One start of the host (a trial counts its starts): the status, then the assets asked for."""
        commands = [{"cmd": "bundle_status"}] + [{"cmd": "asset", "args": {"path": p}} for p in asset_paths]
        values = [a["value"] for a in answers(run_host(self.root, commands, install=install))]
        return values[0], values[1:]

    def state(self):
        with open(os.path.join(self.root, "state.json"), encoding="utf-8") as f:
            return json.load(f)

    def staging_left(self):
        return [n for n in os.listdir(self.root) if n.startswith((".remote-", ".incoming-"))]

    def sync(self):
        lines = run_host(self.root, [{"cmd": "sync"}], remote=True)
        return answers(lines)[0]["value"], lines

    def test_a_sync_fetches_revocation_release_and_package_in_order_and_the_next_start_shows_the_trial(self):
        outcome, lines = self.sync()
        self.assertEqual(outcome, {"revocation": None, "release": None})
        phase = [line["payload"] for line in lines if line.get("event") == "bundle-phase"]
        self.assertEqual([p["pendingVersion"] for p in phase], [7])
        with open(os.path.join(self.root, "distribution-device-id"), encoding="ascii") as f:
            device = f.read()
        asked = [(e["listener"], e["method"], e["target"]) for e in log()]
        self.assertEqual(asked, [
            ("primary.test:443", "GET", "/v1/revoke/quendara"),
            ("primary.test:443", "GET", f"/v1/release/quendara?channel=stable&device={device}"),
            ("download.test:443", "GET", "/files/bundle-quendara-7.zip"),
        ])
        self.assertIn(["User-Agent", USER_AGENT], [[h[0], h[1]] for h in log()[2]["headers"]])

        status, assets = self.start("/index.html", "/missing.js")
        self.assertEqual((status["source"], status["version"]), ("trial", 7))
        self.assertEqual(assets, [{"source": "bundle", "sha256": sha256(b"bundle 7")},
                                  {"source": "none", "sha256": None}])

    def test_a_revocation_of_the_shown_trial_rolls_it_back_and_reports_it(self):
        self.sync()
        control("POST", "/__reset", {})
        control("POST", "/__bundles", {"revocation": {"sequence": 1, "versions": [7]}})
        lines = run_host(self.root, [{"cmd": "bundle_status"}, {"cmd": "sync"}], remote=True)
        self.assertEqual(answers(lines)[0]["value"]["source"], "trial")
        after_sync = lines[1:]
        self.assertEqual(events(after_sync)[:2], ["reload", "bundle-phase"])
        phase = next(line["payload"] for line in after_sync if line.get("event") == "bundle-phase")
        self.assertEqual((phase["source"], phase["rolledBackVersion"], phase["rolledBackReason"]),
                         ("factory", 7, "revoked"))
        posts = [e["body_text"] for e in log() if e["target"] == "/v1/telemetry/quendara"]
        self.assertIn('{"version":7,"event":"rollback"}', posts)
        self.assertEqual(self.start()[0]["source"], "factory")
        self.assertIn(7, self.state()["blocked"])

    def test_a_wrong_digest_posts_download_failed_and_leaves_no_staging(self):
        control("POST", "/__bundles", {"release": {"version": 8, "sha256": "0" * 64}})
        outcome, _ = self.sync()
        self.assertEqual(outcome["release"], "bundle-download-hash")
        posts = [e["body_text"] for e in log() if e["target"] == "/v1/telemetry/quendara"]
        self.assertEqual(posts, ['{"version":8,"event":"download_failed"}'])
        self.assertEqual(self.staging_left(), [])
        self.assertIsNone(self.state().get("trial"))

    def test_a_200_byte_path_under_a_deep_root_installs_and_is_served(self):
        self.root = os.path.join(self.folder, *(["deep-folder-" + "d" * 20] * 6), "bundles")
        name = "assets/" + "n" * 60 + "/" + "m" * 60 + "/"
        name += "f" * (200 - len(name) - 3) + ".js"
        self.assertEqual(len(name), 200)
        self.assertGreater(len(host_path(os.path.join(self.root, "slot-a", name))), 400)
        control("POST", "/__bundles", {"release": {"version": 7, "files": {"index.html": "bundle 7", name: "long"}}})
        outcome, _ = self.sync()
        self.assertEqual(outcome, {"revocation": None, "release": None})
        self.assertEqual(self.start("/" + name)[1], [{"source": "bundle", "sha256": sha256(b"long")}])

    def test_a_host_killed_while_copying_a_bundle_leaves_the_good_bundle_shown(self):
        small = write_bundle(os.path.join(self.folder, "v7"), 7, {"index.html": b"bundle 7"})
        run_host(self.root, [], install=small)
        state = self.state()  # 7 passed its trial (ten healthy minutes, not waited for here)
        state["good"], state["trial"] = {"slot": state["trial"]["slot"], "version": 7}, None
        with open(os.path.join(self.root, "state.json"), "w", encoding="utf-8") as f:
            json.dump(state, f)
        big_files = {f"assets/part-{i:02}.bin": os.urandom(1 << 20) for i in range(40)}
        big = write_bundle(os.path.join(self.folder, "v8"), 8, {"index.html": b"bundle 8", **big_files})

        self.kill_while_copying(big)
        self.assertIsNone(self.state().get("trial"), "the kill came after the installation")
        status, assets = self.start("/index.html")
        self.assertEqual((status["source"], status["version"]), ("good", 7))
        self.assertEqual(assets, [{"source": "bundle", "sha256": sha256(b"bundle 7")}])
        self.assertEqual(self.staging_left(), [])
        self.assertEqual(self.state()["good"], {"slot": "a", "version": 7})
        self.assertEqual(self.start(install=big)[0]["pendingVersion"], 8)  # a retry succeeds

    def kill_while_copying(self, bundle):
        """Starts the host installing `bundle` and kills it once its staging copy has files in it."""
        host = subprocess.Popen(host_argv(self.root, install=bundle), stdin=subprocess.PIPE,
                                stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        try:
            deadline = time.monotonic() + 120
            while time.monotonic() < deadline and host.poll() is None:
                staging = [os.path.join(self.root, n) for n in self.staging_left()]
                if any(files for s in staging for _, _, files in os.walk(s)):
                    break
                time.sleep(0.005)
            self.assertIsNone(host.poll(), "the host ended before its copy was seen")
        finally:
            host.kill()
            host.wait()
            host.stdin.close()
        self.assertNotEqual(self.staging_left(), [], "nothing of the copy was left to clean up")


def main(argv):
    parser = argparse.ArgumentParser()
    parser.add_argument("--host", required=True)
    parser.add_argument("--wine-run")
    args, rest = parser.parse_known_args(argv)
    Setup.host, Setup.wine_run = args.host, args.wine_run
    if "CORVENT_STANDIN_CONTROL" not in os.environ:
        print("run inside tests/standin-operator/with-standins", file=sys.stderr)
        return 2
    program = unittest.main(module="__main__", argv=[sys.argv[0]] + rest, exit=False)
    return 0 if program.result.wasSuccessful() else 1


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
