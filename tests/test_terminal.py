"""ziphost at a real terminal, through tmux: "quit" typed at the keyboard, and the download's
progress display that only a terminal gets."""

import os
import random
import shlex
import shutil
import signal
import subprocess
import threading
import unittest
import zipfile

from harness import (UNDER_WINE, ZIPHOST_CMD, ZiphostTest, free_port, make_zip, request,
                     wait_listening, wait_until)
from test_download import Origin

INDEX = b"<!DOCTYPE html><title>zul</title>\n"
# Wine in a new terminal can take well over 15 s to show anything when the other tests
# load the machine; a wait ends as soon as the screen shows what it waits for.
SCREEN_TIMEOUT = 60 if UNDER_WINE else 15


@unittest.skipUnless(shutil.which("tmux"), "needs tmux")
class TerminalTest(ZiphostTest):

    def setUp(self):
        super().setUp()
        self.socket = "ziphost-test-%d-%d" % (os.getpid(), random.randrange(1 << 30))
        self.port = free_port()

    def tmux(self, *args):
        return subprocess.run(["tmux", "-L", self.socket, "-f", "/dev/null"] + list(args),
                              check=True, capture_output=True, timeout=10).stdout.decode()

    def run_in_terminal(self, *args):
        """Starts ziphost in a tmux pane of its own; its exit status is printed after it."""
        command = " ".join(shlex.quote(a) for a in
                           list(ZIPHOST_CMD) + ["-browse=false", "-port", str(self.port)] +
                           list(args))
        self.tmux("new-session", "-d", "-s", "t", "-x", "160", "-y", "40", "-c", self.dir,
                  command + '; echo "exit status $?"; sleep 600')
        server = int(self.tmux("display-message", "-p", "#{pid}").strip())
        self.addCleanup(self.stop_tmux, server)

    def stop_tmux(self, pid):
        try:
            os.kill(pid, signal.SIGTERM)
        except ProcessLookupError:
            pass

    def screen(self):
        return self.tmux("capture-pane", "-p", "-t", "t")

    def wait_for_screen(self, text, timeout=SCREEN_TIMEOUT):
        def showing():
            shown = self.screen()
            return shown if text in shown else None

        shown = wait_until(showing, timeout, 0.05)
        if shown is None:
            self.fail("no %r on the screen:\n%s" % (text, self.screen()))
        return shown

    def type_line(self, line):
        """Types `line` and Enter. Wine's console takes the terminal out of line mode when it
        starts reading; a line typed before that is cooked by the terminal, and its Enter
        reaches the console as a bare ^J that ends no line."""
        if UNDER_WINE:
            tty = self.tmux("display-message", "-p", "-t", "t", "#{pane_tty}").strip()
            def raw():
                return "-icanon" in subprocess.run(["stty", "-F", tty, "-a"], capture_output=True,
                                                   text=True, timeout=10).stdout

            if not wait_until(raw, SCREEN_TIMEOUT, 0.05):
                self.fail("Wine's console never took the terminal out of line mode")
        self.tmux("send-keys", "-t", "t", line, "Enter")

    def test_quit_typed_at_the_terminal(self):
        app = make_zip(self.path("app.zip"), [("zul-master/index.html", INDEX)])
        self.run_in_terminal("-tgtzip", app)
        self.wait_for_screen("Starting  localhost:%d" % self.port)
        self.type_line("quit")
        shown = self.wait_for_screen("exit status ")
        self.assertIn("exit status 0", shown)
        self.assertIn("Shutting down gracefully", shown)

    def test_progress_shows_during_a_slow_download_and_is_gone_after_it(self):
        source = make_zip(self.path("source.zip"),
                          [("zul-master/index.html", INDEX),
                           ("zul-master/big.bin", os.urandom(1 << 20), zipfile.ZIP_STORED)])
        with open(source, "rb") as f:
            data = f.read()
        go_on = threading.Event()
        self.addCleanup(go_on.set)

        def slowly(handler):
            handler.send_response(200)
            handler.send_header("Content-Length", str(len(data)))
            handler.end_headers()
            half = len(data) // 2
            handler.wfile.write(data[:half])
            handler.wfile.flush()
            go_on.wait(30)  # held until the test has seen the display
            handler.wfile.write(data[half:])

        origin = Origin({"/app.zip": slowly})
        self.addCleanup(origin.close)
        self.run_in_terminal("-tgtzip", self.path("app.zip"), "-srcurl",
                             "http://127.0.0.1:%d/app.zip" % origin.port)
        shown = self.wait_for_screen("Downloading ")
        self.assertRegex(shown, r"Downloading [\d.]+ (B|KiB) of 1\.0 MiB, [\d.]+ (B|KiB|MiB)/s")
        go_on.set()
        shown = self.wait_for_screen("Starting  localhost:%d" % self.port)
        self.assertNotIn("Downloading", shown)
        wait_listening(self.port)
        self.assertEqual(request(self.port).body, INDEX)
        self.type_line("quit")
        self.assertIn("exit status 0", self.wait_for_screen("exit status "))


if __name__ == "__main__":
    unittest.main()
