"""ziphost at a real terminal, through tmux: "quit", the end-of-input key and Ctrl+C typed
at the keyboard, names outside ASCII on the screen, and the download's progress display
that only a terminal gets. Under Wine the terminal is Wine's console."""

import os
import threading
import time
import unittest
import zipfile

from harness import (UNDER_WINE, ZIPHOST_CMD, make_zip, names_left_in, request,
                     wait_listening, windows_path)
from terminal import TerminalCase
from test_download import Origin, trickle
from test_names import export

INDEX = b"<!DOCTYPE html><title>zul</title>\n"


class TerminalTest(TerminalCase):

    def test_quit_typed_at_the_terminal(self):
        app = make_zip(self.path("app.zip"), [("zul-master/index.html", INDEX)])
        self.run_in_terminal("-tgtzip", app)
        self.wait_for_screen("Starting  localhost:%d" % self.port)
        self.type_line("quit")
        shown = self.wait_for_screen("exit status ")
        self.assertIn("exit status 0", shown)
        self.assertIn("Shutting down gracefully", shown)

    def test_a_failed_start_alone_in_its_window_waits_for_enter(self):
        # Wine gives ziphost.exe a console of its own, as Explorer does on Windows; a Unix
        # terminal is the shell's.
        self.run_in_terminal("-tgtzip", "missing-dir/app.zip")
        if not UNDER_WINE:
            shown = self.wait_for_screen("exit status ")
            self.assertIn("exit status 1", shown)
            self.assertNotIn("Press Enter", shown)
            return
        shown = self.wait_for_screen("Press Enter to close this window.")
        self.assertIn("Can not open target for zip location", shown)
        self.assertNotIn("exit status", shown)
        self.press("Enter")
        self.assertIn("exit status 1", self.wait_for_screen("exit status "))

    @unittest.skipUnless(UNDER_WINE, "the window of cmd")
    def test_a_failed_start_from_cmd_does_not_wait(self):
        self.run_in_terminal("-tgtzip", "missing-dir/app.zip",
                             ziphost=[ZIPHOST_CMD[0], "cmd", "/c", windows_path(ZIPHOST_CMD[-1])])
        shown = self.wait_for_screen("exit status ")
        self.assertIn("Can not open target for zip location", shown)
        self.assertIn("exit status 1", shown)
        self.assertNotIn("Press Enter", shown)

    def test_end_of_input_key_ends_the_console_and_ctrl_c_ends_ziphost(self):
        # The console's own end of input: Ctrl+Z and Enter on Windows, Ctrl+D on a Unix
        # terminal. Wine leaves the terminal's own Ctrl+Z on, which would suspend the
        # process; without it the key reaches Wine's console as on Windows.
        end_of_input = ["C-z", "Enter"] if UNDER_WINE else ["C-d"]
        app = make_zip(self.path("app.zip"), [("zul-master/index.html", INDEX)])
        self.run_in_terminal("-tgtzip", app, shell_first="stty susp undef; " if UNDER_WINE else "")
        self.wait_for_screen("Starting  localhost:%d" % self.port)
        self.press(*end_of_input)
        self.type_line("quit")
        time.sleep(1)  # past the moment a quit read would have stopped ziphost
        wait_listening(self.port)
        self.assertEqual(request(self.port).body, INDEX, "a quit after the end was acted on")
        self.assertNotIn("Supported commands", self.screen())
        self.assertNotIn("exit status", self.screen())
        self.press("C-c")
        shown = self.wait_for_screen("exit status ")
        self.assertIn("exit status 2", shown)
        self.assertNotIn("Shutting down", shown)

    def test_names_outside_ascii_show_as_themselves(self):
        os.mkdir(self.path("Données"))
        make_zip(self.path("Données", "app.zip"), [("zul-master/index.html", INDEX)])
        self.run_in_terminal("-verbose", "-tgtzip", "Données/app.zip")
        self.wait_for_screen("Starting  localhost:%d" % self.port)
        wait_listening(self.port)
        # Only characters of the 16-bit range: a console cell holds one UTF-16 unit, so
        # Wine's console (as the classic Windows one) cannot show the others.
        for name in ("Résumé 東京.csv", "naïve café.csv"):
            self.assertEqual(export(self.port, "savecsv", name, b"a;b\r\n"), name.encode())
            self.wait_for_screen("Outputing to " + name)
        self.assertIn("Données/app.zip", self.screen())
        self.press("C-c")
        self.assertIn("exit status 2", self.wait_for_screen("exit status "))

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

    def test_ctrl_c_during_the_download_ends_with_status_2_and_leaves_nothing(self):
        origin = Origin({"/app.zip": trickle})
        self.addCleanup(origin.close)
        os.mkdir(self.path("dl"))
        self.run_in_terminal("-tgtzip", self.path("dl", "app.zip"), "-srcurl",
                             "http://127.0.0.1:%d/app.zip" % origin.port)
        self.wait_for_screen("Downloading ")
        self.assertTrue(os.listdir(self.path("dl")), "no temporary file during the download")
        self.tmux("send-keys", "-t", "t", "C-c")
        self.assertIn("exit status 2", self.wait_for_screen("exit status "))
        self.assertEqual(names_left_in(self.path("dl")), [])


if __name__ == "__main__":
    unittest.main()
