#!/usr/bin/env python3
"""Runs one scenario of scripts/isolated-probe and checks its report, its exit
status, that the report names no node, group, address or country, and that no
"quendara-isolated-*" work folder is left in the Wine prefix.

  check_scenario.py --build BUILD_DIR --scenario NAME
"""
import argparse
import glob
import json
import os
import subprocess
import sys

ROOT = os.path.abspath(os.path.join(os.path.dirname(__file__), "..", ".."))
NOT_READY = "core or node selection did not become ready"

# scenario -> (exit status, expected members of the report; None: no report at all)
SCENARIOS = {
    "healthy": (0, {"passed": True, "error": None, "coreReady": True, "explicitProxyRequest": True,
                    "negativeControlBlockedAfterShutdown": True, "trafficObservedInOwnedCore": True,
                    "routeModeReadbackVerified": True, "ownedCoreStopped": True}),
    "core-exits-at-start": (1, {"passed": False, "error": "core_start_failed", "coreReady": False,
                                "probeFailure": NOT_READY}),
    "node-not-in-group": (1, {"passed": False, "error": "proxy_probe_failed", "nodeSelectionApplied": False,
                              "selectedPathRequested": True, "probeFailure": NOT_READY}),
    "dead-saved-node": (0, {"passed": True, "error": None, "savedPathRequested": True, "savedPathChanged": True}),
    "healthy-saved-node": (1, {"passed": False, "error": "saved_path_not_rescued", "savedPathRequested": True,
                               "savedPathChanged": False, "explicitProxyRequest": True}),
    "oversized-profile": (1, {"error": "isolated_probe_setup_failed", "passed": False, "privateDataPrinted": False}),
    "group-without-node": (1, None),
}
PRIVATE = ("Proxy\"", "\"Proxy", "de-1", "de-2", "jp-1", "nowhere", "192.", "\"DE\"", "127.0.0.")


def work_folders():
    prefix = os.environ.get("CORVENT_WINEPREFIX") or os.path.expanduser("~/.cache/corvent/wineprefix")
    patterns = ["drive_c/users/*/Temp", "drive_c/users/*/AppData/Local/Temp", "drive_c/windows/temp"]
    found = set()
    for pattern in patterns:
        for folder in glob.glob(os.path.join(prefix, pattern)):
            found.update(glob.glob(os.path.join(folder, "quendara-isolated-*")))
    return found


def report_of(output):
    start = output.find("\n{")
    return json.loads(output[start + 1:]) if start >= 0 else None


def main(argv):
    parser = argparse.ArgumentParser()
    parser.add_argument("--build", required=True)
    parser.add_argument("--scenario", required=True, choices=sorted(SCENARIOS))
    args = parser.parse_args(argv)
    status, expected = SCENARIOS[args.scenario]
    before = work_folders()
    run = subprocess.run([os.path.join(ROOT, "scripts", "isolated-probe"), args.build, args.scenario],
                         stdout=subprocess.PIPE, text=True, check=False)
    print(run.stdout)
    failures = []
    if run.returncode != status:
        failures.append(f"exit status {run.returncode}, expected {status}")
    report = report_of(run.stdout)
    if expected is None and report is not None:
        failures.append("a report was written")
    if expected is not None:
        if report is None:
            failures.append("no report")
        else:
            failures += [f"{key}: {report.get(key)!r}, expected {value!r}" for key, value in expected.items()
                         if report.get(key, "<absent>") != value]
            if args.scenario == "oversized-profile" and set(report) != set(expected):
                failures.append(f"the short report has the keys {sorted(report)}")
            text = json.dumps(report)
            failures += [f"the report holds {word}" for word in PRIVATE if word in text]
    left = work_folders() - before
    if left:
        failures.append(f"work folders left behind: {sorted(left)}")
    for failure in failures:
        print(f"FAIL {args.scenario}: {failure}", file=sys.stderr)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
