#!/usr/bin/env python3
"""End-to-end subscription links and sources: the command host imports,
refreshes, adds, switches, renames, lists and removes sources served by the
stand-in subscription server, with the stand-in core as the profile check."""

import json
import sys
import urllib.parse

sys.dont_write_bytecode = True

from host_driver import HostTestCase, control, main, results, run_host  # noqa: E402

SUBS = "https://subs.test"


def profile(*names):
    proxies = "".join(f"  - {{name: {n}, type: ss, server: 127.0.0.1, port: 8388, cipher: aes-128-gcm, "
                      f"password: p}}\n" for n in names)
    return (f"proxies:\n{proxies}proxy-groups:\n  - {{name: Pick, type: select, proxies: [{', '.join(names)}]}}\n"
            "rules:\n  - MATCH,Pick\n")


def command(cmd, **request):
    return {"cmd": cmd, "args": {"request": request} if request else {}}


class Subscriptions(HostTestCase):
    def setUp(self):
        super().setUp()
        control("POST", "/__subs", {
            "alpha": {"body": profile("A1"), "etag": "\"a-1\"", "userinfo": "upload=1; download=2; total=30",
                      "disposition": "attachment; filename=Alpha.yaml"},
            "beta": {"body": profile("B1", "B2"), "etag": "\"b-1\""},
        })

    def host(self, *commands):
        return results(run_host(self.folder, list(commands)))

    def generation(self):
        with open(self.path("profiles", "current.json"), encoding="utf-8") as f:
            return json.load(f)["generation"]

    def test_import_then_refresh_keeps_or_moves_the_generation(self):
        imported, = self.host(command("subscription_import", requestId="i-1", sourceInput=SUBS + "/s/alpha"))
        self.assertEqual(imported["result"]["profile"]["nodeCount"], 1, imported)
        self.assertEqual(imported["result"]["subscription"]["name"], "Alpha")
        self.assertTrue(imported["result"]["session"]["proxyOnly"])
        first = self.generation()

        unchanged, = self.host(command("subscription_refresh", requestId="r-1"))
        self.assertTrue(unchanged["result"]["notModified"], unchanged)
        self.assertEqual(self.generation(), first)

        control("POST", "/__subs", {"alpha": {"body": profile("A1", "A2", "A3"), "etag": "\"a-2\""}})
        changed, = self.host(command("subscription_refresh", requestId="r-2"))
        self.assertFalse(changed["result"]["notModified"], changed)
        self.assertEqual(changed["result"]["profile"]["nodeCount"], 3)
        self.assertNotEqual(self.generation(), first)

    def test_sources_are_added_switched_renamed_listed_and_removed(self):
        self.host(command("subscription_import", requestId="i-1", sourceInput=SUBS + "/s/alpha"))
        added, listed = self.host(command("source_add", requestId="a-1", sourceInput=SUBS + "/s/beta"),
                                 command("source_list"))
        self.assertEqual(added["result"]["profile"]["nodeCount"], 2, added)
        self.assertEqual([v["active"] for v in listed["result"]], [False, True], listed)
        alpha, beta = listed["result"]
        self.assertEqual(alpha["host"], "subs.test")

        renamed, switched, after = self.host(command("source_rename", id=beta["id"], name="Work"),
                                            command("source_switch", requestId="s-1", id=alpha["id"]),
                                            command("source_list"))
        self.assertIsNone(renamed["result"], renamed)
        self.assertEqual(switched["result"]["profile"]["nodeCount"], 1, switched)
        # The switch names the item after the subscription it downloaded; the user's own name stays.
        self.assertEqual([(v["name"], v["active"]) for v in after["result"]], [("Alpha", True), ("Work", False)])

        removed, final = self.host(command("source_remove", id=beta["id"]), command("source_list"))
        self.assertIsNone(removed["result"], removed)
        self.assertEqual([v["id"] for v in final["result"]], [alpha["id"]])

    def test_a_redirect_to_the_users_own_machine_is_refused_without_contacting_it(self):
        for target in ("https://127.0.0.10/x", "https://2130706442/x", "https://0x7f00000a/x",
                       "https://127.10/x", "https://127.0.0.10./x"):
            link = SUBS + "/to?status=302&url=" + urllib.parse.quote(target, safe="")
            refused, = self.host(command("subscription_import", requestId="i-1", sourceInput=link))
            self.assertEqual(refused.get("error"), "network", (target, refused))
        trap = [e for e in control("GET", "/__log")["entries"] if e["listener"].startswith("trap:")]
        self.assertEqual(trap, [])


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
