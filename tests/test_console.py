"""The console commands and the browser launch, black-box: standard input is a pipe and
a fake browser records the addresses it is given."""

import os
import subprocess
import time
import unittest

from harness import (EVERY_INTERFACE_WARNING, FakeBrowser, Ziphost, ZiphostTest, free_port,
                     make_zip, request, skip_under_wine)

HELP = "Supported commands : quit, open"
SHUTDOWN = "Shutting down gracefully"


class ConsoleTest(ZiphostTest):

    def setUp(self):
        super().setUp()
        self.zip = make_zip(self.path("app.zip"), [("zul-master/index.html", b"<p>hi</p>")])
        self.browser = FakeBrowser(self.dir)
        self.env = self.browser.env

    def console(self, *args, env=None):
        return self.start("-tgtzip", self.zip, *args, stdin=subprocess.PIPE,
                          env=env or self.env)

    def type(self, z, data):
        z.proc.stdin.write(data)
        z.proc.stdin.flush()

    def browser_calls(self):
        return self.browser.calls()

    def wait_for_calls(self, count):
        return self.browser.wait_for_calls(count)

    def test_quit_in_any_case(self):
        for line in (b"quit\n", b"QUIT\n", b"Quit\r\n", b"quit"):
            with self.subTest(line=line):
                z = self.console()
                self.type(z, line)
                if not line.endswith(b"\n"):
                    z.proc.stdin.close()  # the last line without its line end counts
                self.assertEqual(z.wait(), 0)
                self.assertEqual(z.entries(), ["Starting  localhost:%d" % z.port, SHUTDOWN])

    def test_anything_else_gives_the_help_line(self):
        z = self.console()
        self.type(z, b" open\nopen \nopen now\n\nquit\t\nexit\n")
        self.type(z, b"quit\n")
        self.assertEqual(z.wait(), 0)
        self.assertEqual(z.entries()[1:], [HELP] * 6 + [SHUTDOWN])

    def test_input_is_read_as_the_bytes_that_came(self):
        # Only the one carriage return right before the line feed goes, so "quit" + CR is
        # no command; and a Ctrl+Z byte in a pipe is a byte like any other, not its end.
        z = self.console()
        self.type(z, b"quit\r\r\n\x1a\nquit\r\n")
        self.assertEqual(z.wait(), 0)
        self.assertEqual(z.entries()[1:], [HELP, HELP, SHUTDOWN])

    def test_open_starts_the_browser_and_the_console_reads_on(self):
        z = self.console()
        self.type(z, b"open\nOPEN\n")
        self.assertEqual(self.wait_for_calls(2), ["http://localhost:%d" % z.port] * 2)
        self.type(z, b"quit\n")
        self.assertEqual(z.wait(), 0)
        self.assertEqual(z.entries()[1:], [SHUTDOWN])

    @skip_under_wine("explorer belongs to Wine's own Windows, is always found, and ends "
                     "with 1 when it did its work")
    def test_a_browser_that_cannot_be_opened_is_told_with_the_address(self):
        empty = self.path("empty")
        os.mkdir(empty)
        failing = self.path("failing")
        os.mkdir(failing)
        with open(os.path.join(failing, "xdg-open"), "w") as f:
            f.write("#!/bin/sh\necho 'xdg-open: no method available' >&2\nexit 3\n")
        os.chmod(os.path.join(failing, "xdg-open"), 0o755)
        for path, reason in ((empty, "no xdg-open on the search path"),
                             (failing + os.pathsep + os.environ["PATH"],
                              "xdg-open: exit status 3")):
            with self.subTest(reason=reason):
                z = self.console(env=dict(os.environ, PATH=path))
                self.type(z, b"open\n")
                z.wait_for_log(rb"Starting  .*\n.*\n")
                self.type(z, b"quit\n")
                self.assertEqual(z.wait(), 0)
                self.assertEqual(z.entries()[1:], [
                    "The browser could not be opened (%s): open http://localhost:%d/ in a "
                    "browser by hand" % (reason, z.port), SHUTDOWN])

    def test_every_interface_is_opened_as_localhost(self):
        port = free_port()
        z = Ziphost(["-tgtzip", self.zip, "-port", str(port), "-bind="], cwd=self.dir,
                    env=self.env, port=port, stdin=subprocess.PIPE)
        self.addCleanup(z.close)
        self.type(z, b"open\n")
        self.assertEqual(self.wait_for_calls(2), ["http://localhost:%d" % port] * 2)
        z.wait_for_log(rb"Warning")
        self.assertEqual(z.entries(), ["Starting  :%d" % port, EVERY_INTERFACE_WARNING])

    def test_end_of_input_ends_the_console_while_serving_goes_on(self):
        z = self.console()
        self.type(z, b"help\n")
        z.proc.stdin.close()
        z.wait_for_log(HELP.encode())
        self.assertEqual(request(z.port).body, b"<p>hi</p>")
        time.sleep(2.5)  # past the moment a browser launch would have come
        self.assertEqual(self.browser_calls(), [], "-browse=false started a browser")
        self.assertIsNone(z.proc.poll())
        z.terminate()
        self.assertEqual(z.wait(), 0)
        self.assertEqual(z.entries()[1:], [HELP, SHUTDOWN])

    def test_over_long_line_ends_the_console(self):
        longest = b"x" * 65535 + b"\n"  # with its line end, just within the limit
        z = self.console()
        self.type(z, longest)
        z.wait_for_log(HELP.encode())
        self.type(z, b"x" + longest + b"quit\n")
        time.sleep(1)
        self.assertIsNone(z.proc.poll(), "a line after the over-long one was acted on")
        self.assertEqual(request(z.port).body, b"<p>hi</p>")
        z.terminate()
        self.assertEqual(z.wait(), 0)
        self.assertEqual(z.entries()[1:], [HELP, SHUTDOWN])

    def test_browser_opens_two_seconds_after_the_start(self):
        port = free_port()
        z = Ziphost(["-tgtzip", self.zip, "-port", str(port)], cwd=self.dir, env=self.env,
                    port=port)
        self.addCleanup(z.close)
        time.sleep(1)
        self.assertEqual(self.browser_calls(), [], "started before its delay")
        self.assertEqual(self.wait_for_calls(1), ["http://localhost:%d" % port])
        self.assertEqual(z.entries(), ["Starting  localhost:%d" % port])


if __name__ == "__main__":
    unittest.main()
