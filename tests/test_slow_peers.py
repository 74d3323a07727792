"""Clients that stop reading, black-box: more of them than the server has pool threads, and
a cache miss and an export of someone else are still answered."""

import os
import socket
import unittest

import harness

LARGE = 24 << 20  # past the 16 MiB the cache keeps: its replies stream
SMALL = b"a small entry that nobody has read yet\n" * 100
EXPORT = b'{"rows": [1, 2, 3]}'
# Small receive buffers keep what loopback's large windows let the kernel hold for each
# paused peer in bounds; the server still meets a client that takes nothing.
PEER_RCVBUF = 64 << 10


def held_count():
    """More peers of each kind than any pool ziphost starts here: two threads for each
    processor it may run on, at least 8. Under Wine it may see every processor of the
    machine, so the machine's count, not this process's share, bounds it."""
    return max(8, 2 * os.cpu_count()) + 1


def open_peer(port, first_bytes):
    sock = socket.socket()
    sock.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, PEER_RCVBUF)
    sock.settimeout(20)
    sock.connect(("127.0.0.1", port))
    sock.sendall(first_bytes)
    return sock


def has_reply(sock):
    """Whether the server began a reply, the bytes left unread."""
    sock.setblocking(False)
    try:
        return bool(sock.recv(1, socket.MSG_PEEK))
    except BlockingIOError:
        return False
    finally:
        sock.setblocking(True)


def export_head(name, length):
    return ("POST /offlinehandler HTTP/1.1\r\nHost: localhost\r\nX-Action: savejson\r\n"
            "X-Savefile: %s\r\nContent-Length: %d\r\n\r\n" % (name, length)).encode()


class SlowPeersTest(harness.ZiphostTest):

    def test_a_miss_and_an_export_are_answered_beside_more_paused_peers_than_threads(self):
        archive = harness.make_zip(self.path("site.zip"), [
            ("zul-master/large.bin", bytes(LARGE)),
            ("zul-master/small.txt", SMALL),
        ])
        exports = self.path("exports")
        os.mkdir(exports)
        z = self.start("-tgtzip", archive, cwd=exports)
        get_large = b"GET /large.bin HTTP/1.1\r\nHost: localhost\r\n\r\n"
        readers, writers = [], []
        for i in range(held_count()):
            readers.append(open_peer(z.port, get_large))
            writers.append(open_peer(z.port, export_head("paused-%d.json" % i, 1 << 20) + b"["))
        for sock in readers + writers:
            self.addCleanup(sock.close)
        # A server that serves them all begins every reader's reply at once; this only lets
        # it take every request in before the others come.
        harness.wait_until(lambda: all(has_reply(s) for s in readers), 5, 0.1)

        miss = harness.Connection(z.port, timeout=20)
        export = harness.Connection(z.port, timeout=20)
        self.addCleanup(miss.close)
        self.addCleanup(export.close)
        miss.send(b"GET /small.txt HTTP/1.1\r\nHost: localhost\r\n\r\n")
        export.send(export_head("answered.json", len(EXPORT)) + EXPORT)
        got = self.answer(miss, "the cache miss")
        self.assertEqual((got.status, got.body), (200, SMALL))
        stored = self.answer(export, "the export")
        self.assertEqual((stored.status, stored.body), (200, b"answered.json"))
        with open(os.path.join(exports, "answered.json"), "rb") as f:
            self.assertEqual(f.read(), EXPORT)

    def answer(self, conn, what):
        try:
            return conn.read_response()
        except TimeoutError:
            self.fail("%s got no answer within 20 s beside %d paused readers and as many "
                      "paused exports" % (what, held_count()))


if __name__ == "__main__":
    unittest.main()
