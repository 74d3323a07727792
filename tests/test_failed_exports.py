"""Exports that cannot be stored: an error status with "Something went wrong", so that the
page tells them from a stored file's name, and one log entry that names the file."""

import os
import socket
import unittest

from harness import ZiphostTest, make_zip, request, skip_under_wine

INDEX = b"<!DOCTYPE html><title>zul</title>\n"


def default_name(suffix):
    """A pattern of the default name of an export of that kind, as an error names it."""
    return r"\b\d{4}(-\d{2}){5}\.%s: " % suffix


class FailedExportTest(ZiphostTest):

    def setUp(self):
        super().setUp()
        self.zip = make_zip(self.path("app.zip"), [("zul-master/index.html", INDEX)])

    def export(self, z, action, name=None, body=b"a,b\r\n"):
        headers = [("X-Action", action)] + ([("X-Savefile", name)] if name is not None else [])
        return request(z.port, "POST", "/offlinehandler", headers, body)

    def logged(self, z, last):
        """The log entries after the start line, once `last` (a regex) has been logged: the
        log arrives through a pipe of its own, after the reply may have."""
        z.wait_for_log(last.encode())
        entries = z.entries()
        start = next(i for i, e in enumerate(entries) if e.startswith("Starting  "))
        return entries[start + 1:]

    def assert_failed(self, reply):
        self.assertEqual((reply.status, reply.body), (500, b"Something went wrong"))

    def test_missing_folder(self):
        z = self.start("-tgtzip", self.zip)
        for action in ("savecsv", "savejson"):
            with self.subTest(action=action):
                self.assert_failed(self.export(z, action, "no/such/folder.out"))
        # The endpoint goes on serving: the next export is stored.
        ok = self.export(z, "savecsv", "after.csv")
        self.assertEqual((ok.status, ok.body), (200, b"after.csv"))
        entries = self.logged(z, "Outputing to after.csv")
        self.assertEqual(len(entries), 3, entries)
        for entry in entries[:2]:
            self.assertRegex(entry, r"no[/\\]such[/\\]folder\.out: ")
        self.assertEqual(entries[2], "Outputing to after.csv")
        self.assertEqual(sorted(os.listdir(self.dir)), ["after.csv", "app.zip"])

    def test_working_folder_gone_names_the_default_name(self):
        # Without a name sent, the bytes wait in the working folder until the default name is
        # formed, and a JSON export's absolute path is formed from that folder.
        work = self.path("work")
        os.mkdir(work)
        z = self.start("-tgtzip", self.zip, cwd=work)
        os.rmdir(work)
        for action in ("savecsv", "savejson"):
            with self.subTest(action=action):
                self.assert_failed(self.export(z, action))
        entries = self.logged(z, default_name("json"))
        self.assertEqual(len(entries), 2, entries)
        self.assertRegex(entries[0], default_name("csv"))
        self.assertRegex(entries[1], default_name("json"))

    def test_body_cut_off_names_the_file(self):
        z = self.start("-tgtzip", self.zip)
        for name in ("cut.csv", None):
            with self.subTest(name=name):
                head = "POST /offlinehandler HTTP/1.1\r\nHost: localhost\r\nX-Action: savecsv\r\n"
                if name:
                    head += "X-Savefile: %s\r\n" % name
                with socket.create_connection(("127.0.0.1", z.port), timeout=30) as s:
                    s.sendall((head + "Content-Length: 100\r\n\r\na,b").encode())
                    s.shutdown(socket.SHUT_WR)
                    reply = b""
                    while chunk := s.recv(4096):  # the reply, then the close
                        reply += chunk
                self.assertTrue(reply.startswith(b"HTTP/1.1 500 "), reply)
        entries = self.logged(z, default_name("csv") + "read body")
        self.assertEqual(len(entries), 2, entries)
        self.assertRegex(entries[0], r"^store cut\.csv: read body from 127\.0\.0\.1:\d+: ")
        self.assertRegex(entries[1], default_name("csv") + r"read body from 127\.0\.0\.1:\d+: ")
        self.assertEqual(sorted(os.listdir(self.dir)), ["app.zip"])

    @skip_under_wine("Windows has no /dev/full")
    def test_full_disk(self):
        z = self.start("-tgtzip", self.zip)
        self.assert_failed(self.export(z, "savecsv", "/dev/full"))
        self.assertEqual(self.logged(z, "/dev/full: "),
                         ["write /dev/full: No space left on device"])


if __name__ == "__main__":
    unittest.main()
