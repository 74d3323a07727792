"""A download whose server falls silent fails once no byte has come for a minute. The
minute is the program's own, not shortened for the test: this file holds only this wait,
so that ctest runs it beside the other files."""

import os
import threading
import time
import unittest

from harness import PREFIX, ZiphostTest, wait_until
from test_download import Origin

STALL_SECONDS = 60


class StallTest(ZiphostTest):

    def setUp(self):
        super().setUp()
        self.release = threading.Event()  # lets the silent answers end with the test
        self.last_byte = {}  # path: when the server last sent ziphost something
        self.origin = Origin({"/silent-head": self.silent_head,
                              "/silent-body": self.silent_body})
        self.addCleanup(self.origin.close)
        self.addCleanup(self.release.set)

    def silent_head(self, handler):
        """Takes the request and never answers it."""
        self.last_byte[handler.path] = time.monotonic()
        self.release.wait(3 * STALL_SECONDS)
        handler.close_connection = True

    def silent_body(self, handler):
        """Sends 1 KiB of the 100,000 bytes it announces, then nothing more."""
        handler.send_response(200)
        handler.send_header("Content-Length", "100000")
        handler.end_headers()
        handler.wfile.write(b"PK" * 512)
        handler.wfile.flush()
        self.last_byte[handler.path] = time.monotonic()
        self.release.wait(3 * STALL_SECONDS)
        handler.close_connection = True

    def test_no_byte_for_a_minute_fails_the_download_and_leaves_nothing(self):
        cases = {
            "/silent-head": "Can not download masterpack zip from  %s",
            "/silent-body": "Problem copying from download",
        }
        runs = {}
        for path in cases:  # at once, so that the test waits the minute once
            os.mkdir(self.path(path[1:]))
            runs[path] = self.start("-tgtzip", self.path(path[1:], "app.zip"),
                                    "-srcurl", self.url(path), wait_start=False)
        ended = {}

        def all_ended():
            for path, z in runs.items():
                if path not in ended and z.proc.poll() is not None:
                    ended[path] = time.monotonic()
            return len(ended) == len(runs)

        wait_until(all_ended, 3 * STALL_SECONDS, interval=0.1)
        for path, headline in cases.items():
            with self.subTest(path=path):
                z = runs[path]
                self.assertEqual(z.wait(timeout=1), 1, z.log())
                lines = PREFIX.sub(b"", z.log()).decode().splitlines()
                self.assertEqual(lines, [headline.replace("%s", self.url(path)),
                                         'Get "%s": no data received for %d seconds'
                                         % (self.url(path), STALL_SECONDS)])
                self.assertEqual(os.listdir(self.path(path[1:])), [])
                # A stall is a whole minute of silence, not any shorter wait.
                self.assertGreaterEqual(ended[path] - self.last_byte[path], STALL_SECONDS - 1)

    def url(self, path):
        return "http://127.0.0.1:%d%s" % (self.origin.port, path)


if __name__ == "__main__":
    unittest.main()
