"""The browser-runtime vendor's stand-ins: where the short link leads, what
the installer address serves, and the control's refusals."""

from standin_session import StandinTestCase, by_name, control, control_ok, exchange, log_entries

LINK = "/fwlink/p/?LinkId=2124703"


class VendorStandinTest(StandinTestCase):
    def test_the_link_leads_where_the_ending_says(self):
        cases = (  # ending, Location
            ("vendor", "https://dl.vendor.test/installer.exe"),
            ("http", "http://dl.vendor.test/installer.exe"),
            ("evil", "https://evilvendor.test/installer.exe"),
        )
        for listener in ("go.vendor.test:443", "go.vendor.test:80"):
            for ending, location in cases:
                with self.subTest(listener=listener, ending=ending):
                    control_ok("POST", "/__vendor", {"ending": ending})
                    status, headers, _ = exchange(by_name(listener), "GET", LINK)
                    self.assertEqual((status, headers["Location"]), (302, location))

    def test_other_links_are_not_found(self):
        for target in ("/fwlink/p/?LinkId=1", "/fwlink/p/", "/fwlink/?LinkId=2124703"):
            with self.subTest(target=target):
                status, _, _ = exchange(by_name("go.vendor.test:443"), "GET", target)
                self.assertEqual(status, 404)

    def test_every_installer_host_serves_the_body_as_set(self):
        cases = (  # settings, status, size, first two bytes
            ({}, 200, 131072, b"MZ"),
            ({"size": 65535}, 200, 65535, b"MZ"),
            ({"size": 16777217}, 200, 16777217, b"MZ"),
            ({"mz": False}, 200, 131072, b"01"),
            ({"status": 404}, 404, 131072, b"MZ"),
        )
        for name in ("dl.vendor.test:443", "dl.vendor.test:80", "evilvendor.test:443", "evilvendor.test:80"):
            for settings, status, size, start in cases:
                with self.subTest(listener=name, settings=settings):
                    control_ok("POST", "/__reset")
                    control_ok("POST", "/__vendor", settings)
                    got, headers, body = exchange(by_name(name), "GET", "/installer.exe", timeout=30)
                    self.assertEqual((got, len(body), body[:2]), (status, size, start))
                    self.assertEqual(headers["Content-Length"], str(size))

    def test_requests_are_logged(self):
        exchange(by_name("go.vendor.test:443"), "GET", LINK)
        entries = [(e["listener"], e["target"]) for e in log_entries()]
        self.assertIn(("go.vendor.test:443", LINK), entries)

    def test_the_control_refuses_bad_settings(self):
        for settings in ({"ending": "elsewhere"}, {"status": 99}, {"size": -1}, {"size": "1"}, {"mz": 1},
                         {"colour": "red"}, []):
            with self.subTest(settings=settings):
                self.assertEqual(control("POST", "/__vendor", settings)[0], 400)

    def test_reset_puts_the_defaults_back(self):
        control_ok("POST", "/__vendor", {"ending": "evil", "status": 500, "size": 1, "mz": False})
        control_ok("POST", "/__reset")
        self.assertEqual(control_ok("GET", "/__vendor"),
                         {"ending": "vendor", "status": 200, "size": 131072, "mz": True})
