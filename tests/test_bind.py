"""-bind beyond loopback: the warning at start, and the Host guard on every interface."""

import os
import unittest

from harness import EVERY_INTERFACE_WARNING, ZiphostTest, make_zip, request


class BindTest(ZiphostTest):

    def setUp(self):
        super().setUp()
        self.zip = make_zip(self.path("app.zip"), [("zul-master/index.html", b"<p>hi</p>\n")])

    def serve(self, *bind):
        return self.start("-tgtzip", self.zip, *bind)

    def entries_after_start(self, z):
        """The log entries after the start line, once ziphost has stopped."""
        z.terminate()
        self.assertEqual(z.wait(), 0)
        entries = z.entries()
        start = next(i for i, e in enumerate(entries) if e.startswith("Starting  "))
        return entries[start + 1:]

    def test_the_start_warns_when_not_on_loopback_only(self):
        cases = [
            (("-bind=",), [EVERY_INTERFACE_WARNING]),
            ((), []),
            (("-bind=127.0.0.1",), []),
        ]
        for bind, warnings in cases:
            with self.subTest(bind=bind):
                z = self.serve(*bind)
                entries = self.entries_after_start(z)
                self.assertEqual(entries[:len(warnings)], warnings)
                self.assertFalse(any(e.startswith("Warning") for e in entries[len(warnings):]),
                                 entries)

    def test_every_interface_still_refuses_dns_names(self):
        z = self.serve("-bind=")
        cases = [
            ("evil.example:%d" % z.port, 403, b"Forbidden host"),
            ("myhost.lan", 403, b"Forbidden host"),
            ("127.0.0.1:%d" % z.port, 200, b"ip.csv"),
            ("localhost:%d" % z.port, 200, b"local.csv"),
        ]
        for host, status, reply in cases:
            with self.subTest(host=host):
                name = reply.decode() if status == 200 else "refused.csv"
                r = request(z.port, "POST", "/offlinehandler",
                            [("X-Action", "savecsv"), ("X-Savefile", name)], b"x", host=host)
                self.assertEqual((r.status, r.body), (status, reply))
        self.assertFalse(os.path.exists(self.path("refused.csv")))
        self.assertTrue(os.path.exists(self.path("ip.csv")))
        # The files of the archive stay reachable under any name.
        self.assertEqual(request(z.port, host="evil.example").body, b"<p>hi</p>\n")


if __name__ == "__main__":
    unittest.main()
