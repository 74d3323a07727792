"""Descriptors: ziphost raises its soft limit on open descriptors to the hard one at the
start; when accepting fails for want of them, it logs the shortage once and closes the
connections that have waited longest between requests, never one with a request under
way, so that a new connection is served. POSIX only (labelled so in tests/CMakeLists.txt):
the limit is set for ziphost before it starts; Windows has none to set. Loopback only;
every wait is bounded."""

import os
import resource
import time
import unittest

import harness

INDEX = b"<!doctype html><title>descriptors</title>"
GET = b"GET / HTTP/1.1\r\nHost: localhost\r\n\r\n"
# Room for a few dozen connections beside what ziphost holds from its start: three
# descriptors for each event loop and one for each listener it accepts on (localhost may
# stand for two addresses), one loop for each processor it may run on.
LIMIT = 64 + 5 * len(os.sched_getaffinity(0))
SHORTAGE = "http: accepting a connection: Too many open files"


@unittest.skipUnless(os.path.exists("/proc/self/limits"), "reads the limits in /proc")
class DescriptorsTest(harness.ZiphostTest):

    def setUp(self):
        super().setUp()
        self.zip = harness.make_zip(self.path("site.zip"), [("zul-master/index.html", INDEX)])

    def start_limited(self, soft, hard):
        limit = (soft, hard)
        return self.start("-tgtzip", self.zip,
                          preexec_fn=lambda: resource.setrlimit(resource.RLIMIT_NOFILE, limit))

    def connect(self, port):
        c = harness.Connection(port, timeout=20)
        self.addCleanup(c.close)
        return c

    def test_soft_limit_is_raised_to_the_hard_one(self):
        z = self.start_limited(LIMIT, 4 * LIMIT)
        with open("/proc/%d/limits" % z.proc.pid) as f:
            line = [l for l in f if l.startswith("Max open files")][0]
        self.assertEqual(line.split()[3:5], [str(4 * LIMIT)] * 2, line)

    def test_connections_waiting_longest_make_room_for_a_new_one(self):
        z = self.start_limited(LIMIT, LIMIT)
        # The oldest connection has an export under way: it is never closed to make room.
        body = b"row,1\n" * 10_000
        export = self.connect(z.port)
        export.send(b"POST /offlinehandler HTTP/1.1\r\nHost: localhost\r\nX-Action: savecsv\r\n"
                    b"X-Savefile: kept.csv\r\nContent-Length: %d\r\n\r\n" % len(body)
                    + body[:1000])
        time.sleep(0.5)  # the export's file is open and its body being read
        # More connections than ziphost has descriptors, each served once and then kept
        # alive, waiting.
        waiting = []
        for _ in range(LIMIT + 16):
            c = self.connect(z.port)
            c.send(GET)
            self.assertEqual(c.read_response().body, INDEX)
            waiting.append(c)

        self.assertEqual(harness.request(z.port).body, INDEX)
        shortage = [e for e in z.entries() if e.startswith(SHORTAGE)]
        self.assertEqual(len(shortage), 1, "the shortage is logged once: %r" % z.entries())
        self.assertEqual(waiting[0].sock.recv(1), b"", "the longest waiting is closed")
        waiting[-1].send(GET)
        self.assertEqual(waiting[-1].read_response().body, INDEX, "the newest stays served")

        export.send(body[1000:])
        r = export.read_response()
        self.assertEqual((r.status, r.body), (200, b"kept.csv"))
        with open(self.path("kept.csv"), "rb") as f:
            self.assertEqual(f.read(), body)
        z.terminate()
        self.assertEqual(z.wait(timeout=20), 0)

    def test_unfinished_heads_that_stall_make_room_for_a_new_client(self):
        z = self.start_limited(256, 256)
        # More heads begun and left unfinished than ziphost has descriptors: those it has
        # not accepted wait in the listener's queue, before the new client.
        heads = []
        for _ in range(300):
            c = self.connect(z.port)
            c.send(b"GET / HTTP/1.1\r\nHost: localhost\r\nX-Pad: ")
            heads.append(c)
        late = self.connect(z.port)
        late.send(GET)
        self.assertEqual(late.read_response().body, INDEX)
        shortage = [e for e in z.entries() if e.startswith(SHORTAGE)]
        self.assertEqual(len(shortage), 1, "the shortage is logged once: %r" % shortage)
        z.terminate()
        self.assertEqual(z.wait(timeout=20), 0)


if __name__ == "__main__":
    unittest.main()
