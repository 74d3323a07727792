"""The offline action endpoint, black-box: exports stored, stop from the page, the Host guard."""

import os
import re
import socket
import threading
import time
import unittest

from harness import Connection, ZiphostTest, make_zip, request

INDEX = b"<!DOCTYPE html><title>zul</title>\n"
DEFAULT_NAME = re.compile(r"^\d{4}-\d{2}-\d{2}-\d{2}-\d{2}-\d{2}\.(csv|json)$")


class EndpointCase(ZiphostTest):
    """A ziphost serving a one-file archive, and requests to its endpoint."""

    def setUp(self):
        super().setUp()
        self.zip = make_zip(self.path("app.zip"), [("zul-master/index.html", INDEX)])

    def serve(self, *args, **kw):
        return self.start("-tgtzip", self.zip, *args, **kw)

    def offline(self, z, action=None, savefile=None, body=None, method="POST", extra=(),
                target="/offlinehandler", host="localhost", version="HTTP/1.1"):
        headers = []
        if action is not None:
            headers.append(("X-Action", action))
        if savefile is not None:
            headers.append(("X-Savefile", savefile))
        return request(z.port, method, target, headers + list(extra), body, version, host)

    def after_start(self, z, last=None):
        """Log entries after the start line, once `last` (a regex) has been logged: the
        log arrives through a pipe of its own, after the reply may have."""
        if last is not None:
            z.wait_for_log(last.encode())
        entries = z.entries()
        start = next(i for i, e in enumerate(entries) if e.startswith("Starting  "))
        return entries[start + 1:]

    def read(self, name):
        with open(self.path(name), "rb") as f:
            return f.read()


class EndpointTest(EndpointCase):

    def test_actions_without_a_body(self):
        z = self.serve()
        cases = [
            (None, b"no action defined"),
            ("", b""),
            ("STOP", b""),
            ("SaveJson", b""),
            ("save", b""),
        ]
        for action, reply in cases:
            with self.subTest(action=action):
                r = self.offline(z, action, savefile="never.csv", body=b"ignored")
                self.assertEqual(r.status, 200)
                self.assertEqual(r.body, reply)
        # Two X-Action headers: only the first counts, so this is no stop.
        r = self.offline(z, extra=[("X-Action", "nothing"), ("x-action", "stop")])
        self.assertEqual(r.body, b"")
        self.assertIsNone(z.proc.poll())
        self.assertEqual(self.after_start(z), [])
        self.assertFalse(os.path.exists(self.path("never.csv")))

    def test_save_actions_store_the_body_byte_for_byte(self):
        z = self.serve(umask=0o022)  # the usual one, whatever the test runner's is
        body = b"caf\xe9,\xff\xfe\r\nline two\r\n\x00end"
        # Header names in any case, PUT like POST, and a query does not matter.
        r = self.offline(z, method="PUT", target="/offlinehandler?x=1",
                         extra=[("x-action", "savecsv"), ("X-SAVEFILE", "out.csv")], body=body)
        self.assertEqual((r.status, r.body), (200, b"out.csv"))
        self.assertEqual(self.read("out.csv"), body)

        r = self.offline(z, "savejson", "out.json", b'{"a": 1}')
        self.assertEqual(r.body, b"out.json")
        self.assertEqual(self.read("out.json"), b'{"a": 1}')
        self.assertEqual(os.stat(self.path("out.json")).st_mode & 0o777, 0o644)
        self.assertEqual(self.after_start(z, "Outputing to out.json"), [
            "Outputing to out.csv", "No postscript given", "Outputing to out.json"])

    def test_existing_file_is_replaced_whole_and_an_empty_body_truncates(self):
        with open(self.path("old.csv"), "wb") as f:
            f.write(b"a long old content that must go entirely")
        z = self.serve()
        self.assertEqual(self.offline(z, "savecsv", "old.csv", b"new").body, b"old.csv")
        self.assertEqual(self.read("old.csv"), b"new")
        self.assertEqual(self.offline(z, "savecsv", "old.csv", b"").body, b"old.csv")
        self.assertEqual(self.read("old.csv"), b"")

    def test_default_names(self):
        z = self.serve()
        for action, length in (("savecsv", 23), ("savejson", 24)):
            with self.subTest(action=action):
                # No X-Savefile, or an empty first one whatever follows it: the default.
                r = self.offline(z, action, body=b"x")
                r2 = self.offline(z, action, savefile="", body=b"y",
                                  extra=[("X-Savefile", "later.txt")])
                for reply in (r, r2):
                    name = reply.body.decode()
                    self.assertRegex(name, DEFAULT_NAME)
                    self.assertEqual(len(name), length)
                    self.assertTrue(os.path.exists(self.path(name)))
                last = "Outputing to " + r2.body.decode()
                self.assertIn(last, self.after_start(z, re.escape(last)))
        self.assertFalse(os.path.exists(self.path("later.txt")))

    def test_relative_name_reaches_the_script_as_an_absolute_path(self):
        os.mkdir(self.path("sub"))
        script = self.path("seen.sh")
        with open(script, "w") as f:
            f.write('#!/bin/sh\nprintf "%s" "$1" > "$1.seen"\n')
        os.chmod(script, 0o755)
        z = self.serve("-postscript", script)
        r = self.offline(z, "savejson", "sub/../sub/x.json", b"{}")
        self.assertEqual(r.body, b"sub/../sub/x.json")
        abspath = os.path.join(os.path.realpath(self.dir), "sub", "x.json")
        self.assertEqual(self.read("sub/x.json.seen").decode(), abspath)
        self.assertEqual(self.after_start(z, "Outputing to "), [
            "Running script  %s %s" % (script, abspath), "Outputing to sub/../sub/x.json"])

    def test_missing_directory_fails_and_runs_no_script(self):
        script = self.path("never.sh")
        with open(script, "w") as f:
            f.write("#!/bin/sh\ntouch \"$0.ran\"\n")
        os.chmod(script, 0o755)
        z = self.serve("-postscript", script)
        for action in ("savecsv", "savejson"):
            with self.subTest(action=action):
                r = self.offline(z, action, "no/such/dir.out", b"{}")
                self.assertEqual((r.status, r.body), (500, b"Something went wrong"))
        entries = self.after_start(z, "(?s)no/such/dir.out.*no/such/dir.out")
        self.assertEqual(len(entries), 2)
        for entry in entries:
            self.assertIn("no/such/dir.out", entry)
            self.assertIn("No such file or directory", entry)
        self.assertFalse(os.path.exists(script + ".ran"))
        self.assertEqual(sorted(os.listdir(self.dir)), ["app.zip", "never.sh"])

    def test_only_the_exact_path_is_the_endpoint(self):
        z = self.serve()
        for target in ("/offlinehandler/", "/OfflineHandler"):
            with self.subTest(target=target):
                r = self.offline(z, "savecsv", "wrong.csv", b"x", target=target)
                self.assertNotEqual(r.body, b"wrong.csv")
        self.assertFalse(os.path.exists(self.path("wrong.csv")))

    def test_stop_with_get(self):
        z = self.serve()
        r = self.offline(z, "stop", method="GET")
        self.assertEqual((r.status, r.body), (200, b"Quiting"))
        self.assertEqual(z.wait(), 0)
        self.assertEqual(self.after_start(z), ["Shutting down gracefully"])

    def test_two_stops_at_once(self):
        z = self.serve()
        conns = [Connection(z.port) for _ in range(2)]
        replies = [None, None]

        def stop(i):
            conns[i].send(b"GET /offlinehandler HTTP/1.1\r\nHost: localhost\r\n"
                          b"X-Action: stop\r\n\r\n")
            try:
                replies[i] = conns[i].read_response().body
            except (ConnectionError, OSError):
                replies[i] = "closed"

        threads = [threading.Thread(target=stop, args=(i,)) for i in range(2)]
        for t in threads:
            t.start()
        self.assertEqual(z.wait(5), 0)
        for t in threads:
            t.join(5)
        for c in conns:
            c.close()
        self.assertIn(b"Quiting", replies)
        self.assertEqual(self.after_start(z), ["Shutting down gracefully"])


class HostGuardTest(EndpointCase):

    def test_foreign_host_is_refused_with_nothing_done(self):
        z = self.serve()
        for action in ("savecsv", "stop"):
            with self.subTest(action=action):
                r = self.offline(z, action, "evil.csv", b"x", host="evil.example:%d" % z.port)
                self.assertEqual((r.status, r.body), (403, b"Forbidden host"))
        self.assertFalse(os.path.exists(self.path("evil.csv")))
        self.assertIsNone(z.proc.poll())
        entries = self.after_start(z, "(?s)evil.example.*evil.example")
        self.assertEqual(len(entries), 2)
        self.assertTrue(all("evil.example" in e for e in entries), entries)
        # The files of the archive stay reachable under any name.
        self.assertEqual(request(z.port, host="evil.example").body, INDEX)

    def test_local_hosts_are_accepted(self):
        z = self.serve()
        hosts = ["localhost:%d" % z.port, "LOCALHOST", "127.0.0.1:%d" % z.port,
                 "[::1]:%d" % z.port, None]
        for i, host in enumerate(hosts):
            with self.subTest(host=host):
                # Without a Host header the request must be HTTP/1.0 to be well-formed.
                version = "HTTP/1.1" if host else "HTTP/1.0"
                r = self.offline(z, "savecsv", "ok%d.csv" % i, b"x", host=host, version=version)
                self.assertEqual((r.status, r.body), (200, b"ok%d.csv" % i))

    def test_the_bind_name_is_accepted(self):
        name = socket.gethostname()
        try:
            if socket.gethostbyname(name) != "127.0.0.1":
                self.skipTest("the host name is not a loopback name here")
        except OSError:
            self.skipTest("the host name does not resolve")
        z = self.serve("-bind", name)
        r = self.offline(z, "savecsv", "bound.csv", b"x", host="%s:%d" % (name.upper(), z.port))
        self.assertEqual(r.body, b"bound.csv")


if __name__ == "__main__":
    unittest.main()
