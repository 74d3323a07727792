"""A second start on a port that is taken, black-box: a ziphost there that serves the same
page takes the user over (status 0, the browser opened on it); anything else on the port
is the failed start it always was (status 1), within the bound of the question."""

import http.server
import socket
import threading
import unittest

from harness import FakeBrowser, Ziphost, ZiphostTest, make_zip, request

INDEX = b"<!DOCTYPE html><title>zul</title>\n"
TAKEN_HINT = ("another program, perhaps a ziphost already running, holds the port, and -port "
              "picks another")


def handed_over(port, browse):
    return ("A ziphost already serves this application at http://localhost:%d/; %s. To stop "
            "that ziphost, type quit in its own window"
            % (port, "opening it in the browser" if browse else "open it in a browser"))


def answering(status, body):
    """A request handler class that answers every GET with `status` and `body`."""

    class Handler(http.server.BaseHTTPRequestHandler):
        def do_GET(self):
            self.send_response(status)
            self.send_header("Content-Length", str(len(body)))
            self.end_headers()
            self.wfile.write(body)

        def log_message(self, *args):
            pass

    return Handler


class SecondStartTest(ZiphostTest):

    def setUp(self):
        super().setUp()
        self.zip = make_zip(self.path("app.zip"), [("zul-master/index.html", INDEX)])
        self.browser = FakeBrowser(self.dir)

    def second(self, port, *args, browse=False):
        """A second ziphost on `port`, run to its end: (status, log entries)."""
        words = ["-tgtzip", self.zip, "-port", str(port)] + list(args)
        if not browse:
            words.insert(0, "-browse=false")
        z = Ziphost(words, cwd=self.dir, env=self.browser.env, wait_start=False)
        self.addCleanup(z.close)
        # The question gives up after 2 s; the rest is the start of a ziphost (under Wine,
        # of a Windows program).
        return z.wait(timeout=30), z.entries()

    def test_the_same_application_on_the_port_takes_the_user_over(self):
        first = self.start("-tgtzip", self.zip)
        status, entries = self.second(first.port)
        self.assertEqual(status, 0)
        self.assertEqual(entries, ["Starting  localhost:%d" % first.port,
                                   handed_over(first.port, browse=False)])
        self.assertEqual(request(first.port).body, INDEX, "the first one serves on")
        self.assertEqual(self.browser.calls(), [])

    def test_with_the_browser_it_is_opened_on_the_running_one(self):
        first = self.start("-tgtzip", self.zip)
        status, entries = self.second(first.port, browse=True)
        self.assertEqual(status, 0)
        self.assertEqual(entries, ["Starting  localhost:%d" % first.port,
                                   handed_over(first.port, browse=True)])
        self.assertEqual(self.browser.wait_for_calls(1), ["http://localhost:%d" % first.port])

    def test_another_ziphost_application_keeps_the_failure(self):
        first = self.start("-tgtzip", self.zip)
        other = make_zip(self.path("other.zip"), [("zul-master/index.html", INDEX + b"<p>")])
        status, entries = self.second(first.port, "-tgtzip", other)
        self.assertEqual(status, 1)
        self.assertEqual(len(entries), 2, entries)
        self.assertTrue(entries[1].endswith("; " + TAKEN_HINT), entries)

    def test_anything_else_on_the_port_keeps_the_failure(self):
        cases = [
            ("another application", answering(200, b"<p>another application</p>")),
            ("the page with another status", answering(404, INDEX)),
            ("the page with more after it", answering(200, INDEX + b"more")),
            ("the page cut short", answering(200, INDEX[:-1])),
        ]
        for name, handler in cases:
            with self.subTest(server=name):
                server = http.server.HTTPServer(("127.0.0.1", 0), handler)
                thread = threading.Thread(target=server.serve_forever, daemon=True)
                thread.start()
                try:
                    self.assertTakenPortFails(server.server_address[1])
                finally:
                    server.shutdown()
                    server.server_close()
                    thread.join(5)

    def test_a_server_that_never_answers_fails_within_the_bound(self):
        # Connections complete in the backlog, the request is taken, and nothing comes.
        with socket.socket() as silent:
            silent.bind(("127.0.0.1", 0))
            silent.listen()
            self.assertTakenPortFails(silent.getsockname()[1])

    def assertTakenPortFails(self, port):
        status, entries = self.second(port, "-bind", "127.0.0.1")
        self.assertEqual(status, 1)
        self.assertEqual(len(entries), 2, entries)
        self.assertEqual(entries[0], "Starting  127.0.0.1:%d" % port)
        self.assertTrue(entries[1].startswith("listen tcp 127.0.0.1:%d: " % port), entries)
        self.assertTrue(entries[1].endswith("; " + TAKEN_HINT), entries)


if __name__ == "__main__":
    unittest.main()
