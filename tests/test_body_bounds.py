"""Bounds on what a chunked request body may make ziphost hold: a chunk-size line (with its
extensions) longer than 4 KiB is refused with 400, trailers past the head's 1 MiB with
431, and the connection closes; an export with such a body is not stored and leaves no
temporary file behind. Loopback only; every wait is bounded."""

import os
import re
import select
import socket
import time

from harness import UNDER_WINE, Response, ZiphostTest, make_zip

INDEX = b"<!DOCTYPE html><title>bounds</title>\n"
CHUNKED = b"Transfer-Encoding: chunked\r\n\r\n"
EXPORT = (b"POST /offlinehandler HTTP/1.1\r\nHost: localhost\r\nX-Action: savecsv\r\n"
          b"X-Savefile: %s\r\n" + CHUNKED)
# What an unbounded read buffer would grow to, were the filler all taken in.
FILLER_LIMIT = 64 << 20


def rss_kib(pid, field):
    """VmRSS or VmHWM of process `pid`, in KiB."""
    with open("/proc/%d/status" % pid) as f:
        return int(re.search(r"^%s:\s+(\d+) kB" % field, f.read(), re.M).group(1))


def send_until_answered(port, start, filler, limit=FILLER_LIMIT, timeout=30):
    """Sends `start` whole, then `filler` over and over up to `limit` bytes, until ziphost
    answers; gives what it sent before it closes. Stops sending filler once the reply
    begins or ziphost stops reading."""
    sock = socket.create_connection(("127.0.0.1", port), timeout=timeout)
    sock.setblocking(False)
    pending, sent, reply, in_start = start, 0, b"", True
    deadline = time.monotonic() + timeout
    try:
        while time.monotonic() < deadline:
            writing = [sock] if in_start or (not reply and (pending or sent < limit)) else []
            readable, writable, _ = select.select([sock], writing, [], 1)
            if readable:
                try:
                    data = sock.recv(1 << 16)
                except (ConnectionResetError, BlockingIOError):
                    data = b""
                if not data:
                    return reply
                reply += data
            elif writable:
                if not pending:
                    pending = filler[:limit - sent]
                try:
                    n = sock.send(pending)
                except (BrokenPipeError, ConnectionResetError):
                    in_start, pending = False, b""
                    sent = limit  # the server closed: only its reply is left to read
                    continue
                pending = pending[n:]
                sent += n
                in_start = in_start and bool(pending)
        raise AssertionError("no close within %d s; reply so far: %r" % (timeout, reply[:200]))
    finally:
        sock.close()


def parse(reply):
    head, _, body = reply.partition(b"\r\n\r\n")
    lines = head.split(b"\r\n")
    status = int(lines[0].split(b" ")[1])
    headers = [tuple(x.strip() for x in l.decode().split(":", 1)) for l in lines[1:]]
    return Response(status, "", headers, body, head)


class BodyBoundsTest(ZiphostTest):

    def setUp(self):
        super().setUp()
        os.mkdir(self.path("site"))
        self.zip = make_zip(self.path("site", "app.zip"), [("zul-master/index.html", INDEX)])
        self.z = self.start("-tgtzip", self.zip)

    def assert_nothing_stored(self):
        self.assertEqual(os.listdir(self.dir), ["site"])

    def test_an_unbounded_chunk_line_or_trailers_are_refused(self):
        line = b"a" * 65536
        cases = [
            ("an endless chunk extension", b"1;", line, 400),
            ("an endless extension after a chunk of data", b"3\r\nabc\r\n1;", line, 400),
            ("an endless chunk-size line", b"", b"1" * 65536, 400),
            ("the last chunk's endless extension", b"0;", line, 400),
            ("endless trailers", b"3\r\nabc\r\n0\r\n", b"X-Trailer: t\r\n" * 4096, 431),
            ("an endless trailer line", b"3\r\nabc\r\n0\r\nX-Trailer: ", b"t" * 65536, 431),
            ("a chunk's data longer than its size", b"3\r\nabcdef\r\n0\r\n\r\n", b"", 400),
        ]
        measure = not UNDER_WINE and os.path.exists("/proc/self/status")
        before = rss_kib(self.z.proc.pid, "VmRSS") if measure else 0
        for case, body_start, filler, status in cases:
            with self.subTest(case):
                reply = parse(send_until_answered(self.z.port, EXPORT % b"refused.csv" + body_start,
                                                  filler, FILLER_LIMIT if filler else 0))
                self.assertEqual(reply.status, status, reply.raw_head)
                self.assertEqual(reply.header("Connection"), "close")
                self.assertTrue(reply.body.startswith(b"%d " % status), reply.body)
        if measure:
            grown = rss_kib(self.z.proc.pid, "VmHWM") - before
            self.assertLess(grown, 32 << 10, "KiB grown while %d MiB were offered"
                            % (FILLER_LIMIT >> 20))
        self.assert_nothing_stored()
        # Each refused export names its file in the log; the server goes on serving.
        self.z.wait_for_log(rb"store refused\.csv: .*bad chunk")
        refused = [e for e in self.z.entries() if e.startswith("store refused.csv: ")]
        self.assertEqual(len(refused), len(cases), self.z.entries())

    def test_a_file_asked_for_with_an_endless_body_is_answered_then_closed(self):
        # The reply goes out before the body is read: the body's first bytes, sent whole
        # whenever the reply comes, are already past the chunk line's bound.
        start = (b"GET /index.html HTTP/1.1\r\nHost: localhost\r\n" + CHUNKED
                 + b"1;" + b"a" * 8192)
        reply = parse(send_until_answered(self.z.port, start, b"a" * 65536))
        self.assertEqual((reply.status, reply.body), (200, INDEX))

    def test_a_bounded_chunk_line_and_trailers_are_stored(self):
        trailers = b"".join(b"X-Trailer-%d: %s\r\n" % (i, b"t" * 1000) for i in range(900))
        body = b"5;" + b"e" * 4000 + b"\r\nab,cd\r\n0\r\n" + trailers + b"\r\n"
        head = EXPORT.replace(CHUNKED, b"Connection: close\r\n" + CHUNKED) % b"kept.csv"
        reply = parse(send_until_answered(self.z.port, head + body, b"", limit=0))
        self.assertEqual((reply.status, reply.body), (200, b"kept.csv"))
        with open(self.path("kept.csv"), "rb") as f:
            self.assertEqual(f.read(), b"ab,cd")
