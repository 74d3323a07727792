"""The rules of HTTP/1.1 that ziphost enforces on a request head before any routing,
black-box: each case is raw bytes over a socket, followed by a second request that must
be answered after a head that was served, and never after one that was refused."""

import os
import re

from harness import Connection, ZiphostTest, make_zip

INDEX = b"<!DOCTYPE html><p>index</p>\n"
NEXT = b"the next request\n"
# Longer than the server holds back: its reply's head goes out before the handler ends.
BIG = b"big line\n" * 1000
FOLLOW_UP = b"GET /next.txt HTTP/1.1\r\nHost: localhost\r\n\r\n"
HOST = b"Host: localhost\r\n"
SAVE = (b"POST /offlinehandler HTTP/1.1\r\nX-Action: savecsv\r\nX-Savefile: %s\r\n"
        b"Content-Length: 3\r\n")

# (what the case is, the request's bytes, the status). Each is answered with "Connection:
# close", and the connection ends with nothing after that reply.
REFUSED = [
    ("HTTP/1.1 without Host", b"GET / HTTP/1.1\r\n\r\n", 400),
    ("the endpoint without Host", SAVE % b"nohost.csv" + b"\r\na,b", 400),
    ("two Host lines", b"GET / HTTP/1.1\r\n" + HOST + HOST + b"\r\n", 400),
    ("two Host lines in HTTP/1.0", b"GET / HTTP/1.0\r\n" + HOST + b"Host: other\r\n\r\n", 400),
    ("a Host that is no host[:port]", b"GET / HTTP/1.1\r\nHost: a b\r\n\r\n", 400),
    ("a Host with a path", SAVE % b"path.csv" + b"Host: localhost/x\r\n\r\na,b", 400),
    ("a Host with a bad port", b"GET / HTTP/1.1\r\nHost: localhost:x\r\n\r\n", 400),
    ("an unclosed IPv6 Host", b"GET / HTTP/1.1\r\nHost: [::1\r\n\r\n", 400),
    # What a body of these codings would hold goes unread: here a whole request.
    ("gzip alone", b"POST / HTTP/1.1\r\n" + HOST + b"Transfer-Encoding: gzip\r\n\r\n", 400),
    ("identity", b"POST / HTTP/1.1\r\n" + HOST + b"Transfer-Encoding: identity\r\n\r\n", 400),
    ("chunked before gzip",
     b"POST / HTTP/1.1\r\n" + HOST + b"Transfer-Encoding: chunked, gzip\r\n\r\n", 400),
    ("gzip over HTTP/1.0 with a length",
     b"POST / HTTP/1.0\r\nTransfer-Encoding: gzip\r\nContent-Length: 0\r\n\r\n", 400),
    ("gzip before chunked", b"POST / HTTP/1.1\r\n" + HOST +
     b"Transfer-Encoding: gzip, chunked\r\n\r\n3\r\nabc\r\n0\r\n\r\n", 501),
    ("an expectation other than 100-continue",
     b"GET / HTTP/1.1\r\n" + HOST + b"Expect: 200-ok\r\n\r\n", 417),
    # Served as HTTP/1.1 are the later HTTP/1 versions only.
    ("HTTP/2.0", b"GET / HTTP/2.0\r\n" + HOST + b"\r\n", 400),
    ("HTTP/1.10", b"GET / HTTP/1.10\r\n" + HOST + b"\r\n", 400),
    ("HTTP/0.9", b"GET / HTTP/0.9\r\n" + HOST + b"\r\n", 400),
]

# Heads whose last line end is CR LF LF, or whose every line ends in LF: sent alone, with
# the connection left open, they must still get their answer.
BARE_LINE_FEED = [
    ("CR LF LF", b"GET / HTTP/1.1\r\n" + HOST + b"\n"),
    ("LF only", b"GET / HTTP/1.1\nHost: localhost\n\n"),
    ("a bare LF inside", b"GET / HTTP/1.1\r\nHost: localhost\nX-A: b\r\n"),
]

# Neighbours that stay served, each followed on the same connection by FOLLOW_UP.
SERVED = [
    ("HTTP/1.0 without Host", b"GET / HTTP/1.0\r\nConnection: keep-alive\r\n\r\n", INDEX),
    ("a Host with a port", b"GET / HTTP/1.1\r\nHost: localhost:17132\r\n\r\n", INDEX),
    ("an IPv4 Host", b"GET / HTTP/1.1\r\nHost: 127.0.0.1:80\r\n\r\n", INDEX),
    ("an IPv6 Host", b"GET / HTTP/1.1\r\nHost: [::1]\r\n\r\n", INDEX),
    ("an IPv6 Host with a port", b"GET / HTTP/1.1\r\nHost: [::1]:17132\r\n\r\n", INDEX),
    ("an empty Host", b"GET / HTTP/1.1\r\nHost:\r\n\r\n", INDEX),
    ("chunked alone", b"POST / HTTP/1.1\r\n" + HOST +
     b"Transfer-Encoding: chunked\r\n\r\n3\r\nabc\r\n0\r\n\r\n", INDEX),
    ("Expect: 100-continue without a body",
     b"GET / HTTP/1.1\r\n" + HOST + b"Expect: 100-continue\r\n\r\n", INDEX),
    ("the endpoint with Host and port",
     SAVE % b"kept.csv" + b"Host: localhost:17132\r\n\r\na,b", b"kept.csv"),
    ("OPTIONS for the server as a whole", b"OPTIONS * HTTP/1.1\r\n" + HOST + b"\r\n", b""),
    ("OPTIONS * over HTTP/1.0", b"OPTIONS * HTTP/1.0\r\nConnection: keep-alive\r\n\r\n", b""),
    ("OPTIONS for a path", b"OPTIONS / HTTP/1.1\r\n" + HOST + b"\r\n", INDEX),
    ("HTTP/1.2", b"GET / HTTP/1.2\r\n" + HOST + b"\r\n", INDEX),
    ("HTTP/1.9 with a body",
     b"POST / HTTP/1.9\r\n" + HOST + b"Content-Length: 3\r\n\r\nabc", INDEX),
]

# Answered, and then the connection ends, whatever follows. (case, request, status, body,
# the reply's Connection header)
CONTINUE = b"Expect: 100-continue\r\nContent-Length: 5\r\n\r\n"
CLOSED_AFTER = [
    ("a 100-continue body that a short reply refuses",
     b"POST / HTTP/1.1\r\n" + HOST + CONTINUE, 200, INDEX, "close"),
    ("a 100-continue body that a long reply refuses",
     b"PUT /big.txt HTTP/1.1\r\n" + HOST +
     b"Expect: 100-continue\r\nTransfer-Encoding: chunked\r\n\r\n", 200, BIG, "close"),
    ("a 100-continue body that a redirect refuses",
     b"POST /a/../index.html HTTP/1.1\r\n" + HOST + CONTINUE, 301, b"", "close"),
    ("an HTTP/1.0 chunked body", b"POST / HTTP/1.0\r\nConnection: keep-alive\r\n"
     b"Transfer-Encoding: chunked\r\n\r\n3\r\nabc\r\n0\r\n\r\n", 200, INDEX, None),
]

REASONS = {400: "Bad Request", 417: "Expectation Failed", 501: "Not Implemented"}


def rest_until_close(conn):
    """What the server still sends after the reply read last, until it closes."""
    try:
        while conn._fill():
            pass
    except ConnectionResetError:
        pass  # closed with bytes of ours unread: nothing more came
    return conn.buf


class RequestRulesTest(ZiphostTest):

    def setUp(self):
        super().setUp()
        os.mkdir(self.path("site"))
        make_zip(self.path("site", "app.zip"),
                 [("zul-master/index.html", INDEX), ("zul-master/next.txt", NEXT),
                  ("zul-master/big.txt", BIG)])
        self.z = self.start("-tgtzip", self.path("site", "app.zip"))
        self.started_log = len(self.z.entries())

    def connect(self):
        conn = Connection(self.z.port, timeout=5)
        self.addCleanup(conn.close)
        return conn

    def assertRefused(self, conn, status):
        r = conn.read_response()
        self.assertEqual((r.status, r.reason), (status, REASONS[status]))
        self.assertTrue(r.body.startswith(b"%d " % status), r.body)
        self.assertEqual(r.header("Connection"), "close")
        self.assertEqual(rest_until_close(conn), b"")

    def test_refused_heads_are_answered_and_what_follows_is_never_read(self):
        for case, data, status in REFUSED:
            with self.subTest(case):
                conn = self.connect()
                conn.send(data + FOLLOW_UP)
                self.assertRefused(conn, status)
        self.assertEqual(self.z.entries()[self.started_log:], [])
        self.assertEqual(os.listdir(self.dir), ["site"])  # no export stored

    def test_a_head_ended_by_a_bare_line_feed_is_answered_at_once(self):
        for case, data in BARE_LINE_FEED:
            with self.subTest(case):
                conn = self.connect()
                conn.send(data)
                self.assertRefused(conn, 400)

    def test_neighbours_stay_served(self):
        for case, data, body in SERVED:
            with self.subTest(case):
                conn = self.connect()
                conn.send(data + FOLLOW_UP)
                r = conn.read_response()
                self.assertEqual((r.status, r.body), (200, body))
                self.assertNotEqual(r.header("Connection"), "close")
                r = conn.read_response()
                self.assertEqual((r.status, r.body), (200, NEXT))
        self.z.wait_for_log(rb"Outputing to kept\.csv")
        self.assertEqual(self.z.entries()[self.started_log:], ["Outputing to kept.csv"])
        self.assertEqual(sorted(os.listdir(self.dir)), ["kept.csv", "site"])

    def test_served_then_closed(self):
        for case, data, status, body, connection in CLOSED_AFTER:
            with self.subTest(case):
                conn = self.connect()
                conn.send(data + FOLLOW_UP)
                r = conn.read_response()
                self.assertEqual((r.status, r.body), (status, body))
                self.assertEqual(r.header("Connection"), connection)
                self.assertEqual(rest_until_close(conn), b"")

    def test_later_http1_versions_are_answered_as_http11(self):
        def head_without_date(version):
            conn = self.connect()
            conn.send(b"GET / " + version + b"\r\n" + HOST + b"\r\n")
            return re.sub(rb"\r\nDate: [^\r]*", b"", conn.read_response().raw_head)

        expected = head_without_date(b"HTTP/1.1")
        for version in (b"HTTP/1.2", b"HTTP/1.9"):
            with self.subTest(version):
                self.assertEqual(head_without_date(version), expected)
