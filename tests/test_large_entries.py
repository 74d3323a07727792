"""Entries too large to be held whole for a reply, black-box: they stream, a fault found
at their end cuts the reply, and two requests at once cost no more than a buffer each."""

import hashlib
import http.client
import random
import socket
import threading
import unittest
import zipfile

from harness import SharedZiphostTest, make_zip, patch_zip, skip_under_wine

LARGE = (17 << 20) + 3  # past the 16 MiB that replies hold whole
ZEROS = 128 << 20       # deflates to about 128 KiB
STORED, DEFLATED = zipfile.ZIP_STORED, zipfile.ZIP_DEFLATED


def large_bytes():
    rng = random.Random(36)
    words = [bytes(rng.choice(b"abcdefghij ") for _ in range(rng.randrange(2, 9)))
             for _ in range(500)]
    text = b" ".join(rng.choice(words) for _ in range(LARGE // 4))
    return (text * 2)[:LARGE]


DATA = large_bytes()
ENTRIES = [("large.bin", STORED), ("large.txt", DEFLATED),
           ("bad-crc.bin", STORED), ("bad-crc.txt", DEFLATED)]


def add_zeros(path, name, size):
    """A deflated entry of zeros, written as it is compressed."""
    with zipfile.ZipFile(path, "a", compression=DEFLATED, compresslevel=9) as z:
        with z.open(zipfile.ZipInfo(name, date_time=(2024, 3, 3, 14, 5, 9)), "w",
                    force_zip64=True) as f:
            block = bytes(1 << 20)
            for _ in range(size // len(block)):
                f.write(block)


def read_until_closed(sock):
    """Everything the peer sends until it closes; and whether it reset the connection."""
    got = bytearray()
    while True:
        try:
            chunk = sock.recv(1 << 20)
        except ConnectionResetError:
            return bytes(got), True
        if not chunk:
            return bytes(got), False
        got += chunk


def dechunk(body):
    """The data of a chunked body, as far as it came; and whether its last chunk came."""
    data, pos = bytearray(), 0
    while (end := body.find(b"\r\n", pos)) >= 0:
        size = int(body[pos:end].split(b";")[0], 16)
        if size == 0:
            return bytes(data), True
        data += body[end + 2:end + 2 + size]
        pos = end + 2 + size + 2
    return bytes(data), False


def peak_rss_kib(pid):
    with open("/proc/%d/status" % pid) as f:
        for line in f:
            if line.startswith("VmHWM:"):
                return int(line.split()[1])
    raise AssertionError("no VmHWM for %d" % pid)


class LargeEntriesTest(SharedZiphostTest):

    @classmethod
    def make_archive(cls, path):
        make_zip(path, [("zul-master/" + name, DATA, method) for name, method in ENTRIES])
        for name in ("bad-crc.bin", "bad-crc.txt"):
            patch_zip(path, "zul-master/" + name, crc=0x12345678)
        add_zeros(path, "zul-master/zeros.bin", ZEROS)

    def send(self, target, version):
        sock = socket.create_connection(("127.0.0.1", self.port), timeout=60)
        sock.sendall(("GET %s %s\r\nHost: localhost\r\nConnection: close\r\n\r\n"
                      % (target, version)).encode())
        return sock

    def test_large_stored_and_deflated_entries_are_served_whole(self):
        for name in ("large.bin", "large.txt"):
            with self.subTest(name):
                conn = http.client.HTTPConnection("127.0.0.1", self.port, timeout=60)
                conn.request("GET", "/" + name)
                r = conn.getresponse()
                self.assertEqual(r.status, 200)
                self.assertEqual(r.getheader("Transfer-Encoding"), "chunked")
                self.assertEqual(hashlib.sha256(r.read()).hexdigest(),
                                 hashlib.sha256(DATA).hexdigest())
                conn.close()
        # HTTP/1.0: the body ends with the connection, which then closes in good order.
        sock = self.send("/large.bin", "HTTP/1.0")
        raw, reset = read_until_closed(sock)
        sock.close()
        self.assertFalse(reset)
        self.assertTrue(raw.endswith(b"\r\n\r\n" + DATA))

    def test_crc_mismatch_found_at_the_end_cuts_the_reply_and_is_logged(self):
        for name in ("bad-crc.bin", "bad-crc.txt"):
            jpath = "zul-master/" + name
            for version in ("HTTP/1.1", "HTTP/1.0"):
                with self.subTest(name=name, version=version):
                    before = sum(jpath in e for e in self.z.entries())
                    sock = self.send("/" + name, version)
                    raw, reset = read_until_closed(sock)
                    sock.close()
                    self.assertTrue(raw.startswith(b"HTTP/1.1 200 OK\r\n"), raw[:200])
                    body = raw.partition(b"\r\n\r\n")[2]
                    if version == "HTTP/1.1":
                        body, ended = dechunk(body)
                        self.assertFalse(ended, "the last chunk came")
                    self.assertLess(len(body), len(DATA), "the whole entry came as if good")
                    self.assertEqual(body, DATA[:len(body)])
                    self.assertTrue(reset, "the end of the connection passes for the body's")
                    self.z.wait_for_log(("(?s)(%s.*){%d}" % (jpath, before + 1)).encode())
                    lines = [e for e in self.z.entries() if jpath in e]
                    self.assertIn("CRC-32", lines[-1])
                    self.assertIn("cut", lines[-1])

    @skip_under_wine("the peak RSS is read from /proc for the ziphost process itself")
    def test_two_requests_for_a_large_entry_hold_a_bounded_buffer_each(self):
        idle = peak_rss_kib(self.z.proc.pid)
        sizes = [None, None]

        def fetch(i):
            conn = http.client.HTTPConnection("127.0.0.1", self.port, timeout=120)
            conn.request("GET", "/zeros.bin")
            r = conn.getresponse()
            n = 0
            while piece := r.read(1 << 20):
                n += len(piece)
            sizes[i] = n
            conn.close()

        clients = [threading.Thread(target=fetch, args=(i,)) for i in range(2)]
        for c in clients:
            c.start()
        for c in clients:
            c.join(240)
        self.assertEqual(sizes, [ZEROS, ZEROS])
        grown_mib = (peak_rss_kib(self.z.proc.pid) - idle) / 1024
        # Held whole, the two replies would take 256 MiB; streamed, a few buffers.
        self.assertLess(grown_mib, 64, "peak RSS grew by %.0f MiB" % grown_mib)


if __name__ == "__main__":
    unittest.main()
