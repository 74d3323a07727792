"""Load with faults: 256 keep-alive clients load pages and post exports for 20 s while
other clients misbehave; afterwards every reply must have been right, every export file
one whole body posted for its name, and ziphost's threads and descriptors back where they
started. Then a stop under load: exports under way finish and ziphost exits 0.
Loopback only; every phase is bounded in time."""

import hashlib
import math
import os
import random
import socket
import struct
import sys
import threading
import time
import unittest

import harness

LOAD_SECONDS = 20
CLIENTS = 256
MISBEHAVING = 16
BIG_SIZE = 8 << 20
# At most this many 8 MiB-class exchanges at once, so that the memory of both sides
# stays bounded while every client keeps going.
BIG_AT_ONCE = threading.BoundedSemaphore(16)
SHARED_SMALL = ["shared-0.csv", "shared-1.csv", "shared-0.json", "shared-1.json"]
SHARED_BIG = ["big-0.csv", "big-1.json"]
HEAD_LIMIT = 1 << 20

INDEX = b"<!doctype html><title>load</title>" + b"<p>row</p>\n" * 300
ENGINE = b"var isOffline = false;\n" + b"function f(x) { return x * 2; }\n" * 400
BIG = random.Random(7).randbytes(BIG_SIZE)


class Client:
    """One keep-alive HTTP/1.1 connection; reads bodies straight into their buffer."""

    def __init__(self, port, timeout=60):
        self.sock = socket.create_connection(("127.0.0.1", port), timeout=timeout)
        self.sock.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        self.buf = bytearray()

    def _fill(self):
        chunk = self.sock.recv(1 << 20)
        if not chunk:
            raise ConnectionError("closed by ziphost")
        self.buf += chunk

    def _line(self):
        while (end := self.buf.find(b"\r\n")) < 0:
            self._fill()
        line = bytes(self.buf[:end])
        del self.buf[:end + 2]
        return line

    def _take(self, n):
        out = bytearray(n)
        have = min(n, len(self.buf))
        out[:have] = self.buf[:have]
        del self.buf[:have]
        view = memoryview(out)
        while have < n:
            got = self.sock.recv_into(view[have:])
            if not got:
                raise ConnectionError("closed after %d of %d body bytes" % (have, n))
            have += got
        return out

    def response(self):
        """(status, headers with lower-case names, body)."""
        while (end := self.buf.find(b"\r\n\r\n")) < 0:
            self._fill()
        lines = bytes(self.buf[:end]).split(b"\r\n")
        del self.buf[:end + 4]
        status = int(lines[0].split(b" ")[1])
        headers = {}
        for line in lines[1:]:
            name, _, value = line.partition(b":")
            headers[name.strip().lower().decode()] = value.strip().decode()
        if headers.get("transfer-encoding", "").lower() == "chunked":
            parts = []
            while (size := int(self._line().split(b";")[0], 16)) > 0:
                parts.append(self._take(size))
                self._line()
            while self._line():
                pass
            body = b"".join(parts)
        elif "content-length" in headers:
            body = bytes(self._take(int(headers["content-length"])))
        else:
            body = b""
        return status, headers, body

    def send(self, data):
        self.sock.sendall(data)

    def request(self, method, target, headers=(), body=None):
        self.send(head(method, target, headers, body) + (body or b""))
        return self.response()

    def reset(self):
        """Closes with a TCP reset instead of an orderly end."""
        self.sock.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
        self.sock.close()

    def close(self):
        self.sock.close()


def head(method, target, headers=(), body=None):
    lines = ["%s %s HTTP/1.1" % (method, target), "Host: localhost"]
    lines += ["%s: %s" % kv for kv in headers]
    if body is not None:
        lines.append("Content-Length: %d" % len(body))
    return ("\r\n".join(lines) + "\r\n\r\n").encode()


def export_body(token, size):
    """`size` bytes that tell this body from every other one at every offset."""
    line = b"%s,%d,row\n" % (token.encode(), size)
    return (line * (size // len(line) + 1))[:size]


def export_headers(name):
    action = "savejson" if name.endswith(".json") else "savecsv"
    return [("X-Action", action), ("X-Savefile", name)]


class Tally:
    """What the clients saw, shared by all of them."""

    def __init__(self):
        self.lock = threading.Lock()
        self.counts = {}
        self.errors = []          # wrong or missing answers to well-formed requests
        self.posted = {}          # export name -> digests of the whole bodies sent for it
        self.acknowledged = set()  # export names whose reply came back

    def count(self, what, n=1):
        with self.lock:
            self.counts[what] = self.counts.get(what, 0) + n

    def error(self, what):
        with self.lock:
            self.errors.append(what)

    def posting(self, name, body):
        with self.lock:
            self.posted.setdefault(name, set()).add(hashlib.sha256(body).digest())

    def acknowledge(self, name):
        with self.lock:
            self.acknowledged.add(name)


class Monitor(threading.Thread):
    """Samples ziphost's thread and descriptor counts, and its peak RSS, until stopped or
    until the process is gone."""

    def __init__(self, pid):
        super().__init__(daemon=True)
        self.pid, self.peak_threads, self.peak_fds, self.peak_rss_mib = pid, 0, 0, 0.0
        self.halt = threading.Event()

    def run(self):
        while not self.halt.wait(0.05):
            try:
                threads, fds = counts(self.pid)
                self.peak_rss_mib = max(self.peak_rss_mib, peak_rss_mib(self.pid))
            except OSError:
                return
            self.peak_threads = max(self.peak_threads, threads)
            self.peak_fds = max(self.peak_fds, fds)


def counts(pid):
    return (len(os.listdir("/proc/%d/task" % pid)), len(os.listdir("/proc/%d/fd" % pid)))


def peak_rss_mib(pid):
    with open("/proc/%d/status" % pid) as f:
        for line in f:
            if line.startswith("VmHWM:"):
                return int(line.split()[1]) / 1024
    return 0


class WellFormed:
    """A client that loads pages and posts exports on one keep-alive connection."""

    def __init__(self, port, number, tally, until, errors_allowed_after=None):
        self.port, self.number, self.tally, self.until = port, number, tally, until
        self.rng = random.Random(number)
        self.seq = 0
        # Set once a stop has been asked for: failures after it are the shutdown's.
        self.errors_allowed_after = errors_allowed_after

    def run(self):
        client = None
        try:
            client = Client(self.port)
            while time.monotonic() < self.until:
                self.one(client)
        except Exception as e:  # a reply that does not parse is as wrong as a wrong one
            self.failed("%s: %s" % (type(e).__name__, e))
        finally:
            if client:
                client.close()

    def failed(self, what):
        stopping = self.errors_allowed_after
        if stopping is not None and stopping.is_set():
            self.tally.count("cut short by the stop")
        else:
            self.tally.error("client %d: %s" % (self.number, what))

    def one(self, client):
        r = self.rng.random()
        if r < 0.35:
            self.expect(client.request("GET", "/"), INDEX, "index")
        elif r < 0.60:
            self.expect(client.request("GET", "/pureengine.js"), ENGINE + harness.jsaddon_bytes(),
                        "add-on host")
        elif r < 0.70:
            with BIG_AT_ONCE:
                self.expect(client.request("GET", "/big.bin"), BIG, "8 MiB entry")
        else:
            self.export(client)

    def expect(self, reply, body, what):
        status, _, got = reply
        if status != 200 or got != body:
            self.failed("%s: status %d, %d bytes instead of %d" % (what, status, len(got),
                                                                   len(body)))
        else:
            self.tally.count(what)

    def export(self, client):
        self.seq += 1
        size = int(math.exp(self.rng.uniform(math.log(1024), math.log(BIG_SIZE))))
        ext = self.rng.choice(["csv", "json"])
        if size > (1 << 20):
            name = self.rng.choice(SHARED_BIG)
        elif self.rng.random() < 0.3:
            name = self.rng.choice(SHARED_SMALL)
        else:
            name = "c%d-%d.%s" % (self.number, self.seq % 2, ext)
        body = export_body("c%d-%d" % (self.number, self.seq), size)
        self.tally.posting(name, body)
        if size > (1 << 20):
            with BIG_AT_ONCE:
                reply = client.request("POST", "/offlinehandler", export_headers(name), body)
        else:
            reply = client.request("POST", "/offlinehandler", export_headers(name), body)
        status, _, got = reply
        if status != 200 or got != name.encode():
            self.failed("export %s: status %d, reply %r" % (name, status, got[:80]))
        else:
            self.tally.acknowledge(name)
            self.tally.count("export")
            self.tally.count("export bytes", size)


class Misbehaving:
    """A client that takes turns at the faults a server meets on a network."""

    KINDS = ["trickled head", "cut body", "reset mid-reply", "pipelined garbage",
             "head over the limit", "silent connection"]

    def __init__(self, port, number, tally, until):
        self.port, self.number, self.tally, self.until = port, number, tally, until
        self.rng = random.Random(1000 + number)
        self.seq = 0

    def run(self):
        turn = self.number
        while time.monotonic() < self.until:
            kind = self.KINDS[turn % len(self.KINDS)]
            turn += 1
            self.seq += 1
            try:
                getattr(self, kind.replace(" ", "_").replace("-", "_"))()
                self.tally.count(kind)
            except (OSError, ConnectionError) as e:
                # The connection ending early is the expected answer to most faults.
                self.tally.count("%s: ended by ziphost (%s)" % (kind, type(e).__name__))
            except Exception as e:  # bytes from ziphost that are no HTTP reply
                self.tally.error("%s: %s: %s" % (kind, type(e).__name__, e))

    def trickled_head(self):
        c = Client(self.port)
        try:
            for byte in head("GET", "/"):
                c.send(bytes([byte]))
                time.sleep(0.002)
            status, _, body = c.response()
            if status != 200 or body != INDEX:
                self.tally.error("trickled head: status %d, %d bytes" % (status, len(body)))
        finally:
            c.close()

    def cut_body(self):
        size = self.rng.randrange(10_000, 2 << 20)
        if self.rng.random() < 0.5:
            name = "cut-%d-%d.csv" % (self.number, self.seq)
        else:
            name = self.rng.choice(SHARED_SMALL)
        body = export_body("cut-%d-%d" % (self.number, self.seq), size)
        c = Client(self.port)
        c.send(head("POST", "/offlinehandler", export_headers(name), body) + body[:size // 2])
        time.sleep(0.01)
        if self.seq % 2:
            c.reset()
        else:
            c.close()

    def reset_mid_reply(self):
        c = Client(self.port)
        c.send(head("GET", "/big.bin"))
        got = 0
        while got < 65536:
            chunk = c.sock.recv(65536)
            if not chunk:
                break
            got += len(chunk)
        c.reset()

    def pipelined_garbage(self):
        c = Client(self.port)
        try:
            c.send(head("GET", "/") + b"\x16\x03\x01\x00\xff\x01 not a request\r\n\r\n")
            status, _, body = c.response()
            if status != 200 or body != INDEX:
                self.tally.error("before the garbage: status %d, %d bytes" % (status, len(body)))
            status, _, _ = c.response()
            self.tally.count("pipelined garbage: answered %d" % status)
        finally:
            c.close()

    def head_over_the_limit(self):
        c = Client(self.port)
        try:
            line = b"X-Fill: " + b"a" * 1000 + b"\r\n"
            c.send(b"GET / HTTP/1.1\r\nHost: localhost\r\n" + line * (HEAD_LIMIT // len(line) + 64)
                   + b"\r\n")
            status, _, _ = c.response()
            self.tally.count("head over the limit: answered %d" % status)
        finally:
            c.close()

    def silent_connection(self):
        c = Client(self.port)
        time.sleep(self.rng.uniform(0.2, 1.5))
        c.close()


def run_threads(workers):
    threads = [threading.Thread(target=w.run, daemon=True) for w in workers]
    for t in threads:
        t.start()
    return threads


def join_all(threads, deadline):
    for t in threads:
        t.join(max(0.1, deadline - time.monotonic()))
    return [t for t in threads if t.is_alive()]


def settle(pid, timeout=5):
    """The counts once two readings 200 ms apart agree."""
    deadline = time.monotonic() + timeout
    last = counts(pid)
    while time.monotonic() < deadline:
        time.sleep(0.2)
        now = counts(pid)
        if now == last:
            return now
        last = now
    return last


class LoadWithFaultsTest(harness.ZiphostTest):

    def setUp(self):
        super().setUp()
        self.zip = harness.make_zip(self.path("site.zip"), [
            ("zul-master/index.html", INDEX),
            ("zul-master/pureengine.js", ENGINE),
            ("zul-master/big.bin", BIG),
        ])
        self.exports = self.path("exports")
        os.mkdir(self.exports)

    def test_load_with_faults_then_stop_under_load(self):
        z = self.start("-tgtzip", self.zip, cwd=self.exports)
        pid = z.proc.pid
        warm = Client(z.port)
        self.assertEqual(warm.request("GET", "/")[2], INDEX)
        # The cache is filled before the baseline is taken, so that what it keeps is not
        # counted against the load.
        self.assertEqual(warm.request("GET", "/big.bin")[2], BIG)
        warm.close()
        baseline = settle(pid)
        monitor = Monitor(pid)
        monitor.start()

        tally = Tally()
        started = time.monotonic()
        until = started + LOAD_SECONDS
        threads = run_threads([WellFormed(z.port, n, tally, until) for n in range(CLIENTS)] +
                              [Misbehaving(z.port, n, tally, until) for n in range(MISBEHAVING)])
        stuck = join_all(threads, until + 120)
        elapsed = time.monotonic() - started
        self.assertEqual(stuck, [], "clients still waiting for ziphost after the load")
        self.assertEqual(tally.errors, [], "well-formed requests answered wrongly")

        after = self.wait_for_counts(pid, baseline)
        self.assertEqual(after, baseline, "threads and descriptors (before, after the load)")
        # Only now has every connection ended, and with it every cut body's temporary file.
        self.check_exports(tally)

        shutdown = self.stop_under_load(z, tally)
        monitor.halt.set()
        self.report(tally, elapsed, baseline, monitor, shutdown)

    def check_exports(self, tally):
        files = set(os.listdir(self.exports))
        self.assertEqual(files - set(tally.posted), set(),
                         "files that no complete export was posted for (cut bodies, temporaries)")
        self.assertEqual(tally.acknowledged - files, set(), "acknowledged exports missing")
        for name in files:
            with open(os.path.join(self.exports, name), "rb") as f:
                digest = hashlib.sha256(f.read()).digest()
            self.assertIn(digest, tally.posted[name],
                          "%s is not one whole body that was posted for it" % name)

    def wait_for_counts(self, pid, baseline, timeout=15):
        def back():
            now = counts(pid)
            return now if now == baseline else None

        return harness.wait_until(back, timeout, 0.1) or counts(pid)

    def stop_under_load(self, z, tally):
        """Exports half-sent when the stop arrives must finish; returns the seconds from
        the stop's reply to ziphost's exit."""
        stopping = threading.Event()
        until = time.monotonic() + 30
        background = run_threads(
            [WellFormed(z.port, CLIENTS + n, tally, until, errors_allowed_after=stopping)
             for n in range(64)])
        under_way = []
        for n in range(8):
            c = Client(z.port)
            name = "under-way-%d.%s" % (n, "json" if n % 2 else "csv")
            body = export_body(name, 1 << 20)
            c.send(head("POST", "/offlinehandler", export_headers(name), body) + body[:1000])
            under_way.append((c, name, body))
        time.sleep(1)  # the load runs on; the half-sent exports wait for their rest

        stopper = Client(z.port)
        stopping.set()
        self.assertEqual(stopper.request("GET", "/offlinehandler", [("X-Action", "stop")])[2],
                         b"Quiting")
        stopped_at = time.monotonic()
        for c, name, body in under_way:
            c.send(body[1000:])
        for c, name, body in under_way:
            status, _, reply = c.response()
            self.assertEqual((status, reply), (200, name.encode()), "export under way at the stop")
            c.close()
            with open(os.path.join(self.exports, name), "rb") as f:
                self.assertEqual(f.read(), body, name)
        self.assertEqual(z.wait(timeout=30), 0)
        exited_at = time.monotonic()
        stopper.close()
        self.assertEqual(join_all(background, time.monotonic() + 60), [])
        self.assertEqual(tally.errors, [], "well-formed requests answered wrongly before the stop")
        self.assertIn("Shutting down gracefully", z.entries())
        return exited_at - stopped_at

    def report(self, tally, elapsed, baseline, monitor, shutdown):
        c = dict(tally.counts)
        well_formed = {k: c.pop(k, 0) for k in ("index", "add-on host", "8 MiB entry", "export")}
        export_mib = c.pop("export bytes", 0) / (1 << 20)
        cut_by_stop = c.pop("cut short by the stop", 0)
        lines = ["load with faults: %d clients and %d misbehaving for %.1f s"
                 % (CLIENTS, MISBEHAVING, elapsed),
                 "  well-formed requests answered correctly: %d (%s), errors %d"
                 % (sum(well_formed.values()),
                    ", ".join("%s %d" % kv for kv in well_formed.items()), len(tally.errors)),
                 "  throughput %.0f well-formed requests/s, exports %.0f/s and %.1f MiB/s"
                 % (sum(well_formed.values()) / elapsed, well_formed["export"] / elapsed,
                    export_mib / elapsed),
                 "  misbehaving clients: " + ", ".join("%s %d" % kv for kv in sorted(c.items())),
                 "  %d export names, every file one whole body posted for it, no temporary file"
                 % len(tally.posted),
                 "  peak RSS %.0f MiB, peak threads %d (baseline %d), peak descriptors %d "
                 "(baseline %d), both back to baseline after the load"
                 % (monitor.peak_rss_mib, monitor.peak_threads, baseline[0], monitor.peak_fds,
                    baseline[1]),
                 "  stop under load: 8 exports under way completed, %d clients cut short, "
                 "exit 0 %.2f s after the stop's reply" % (cut_by_stop, shutdown)]
        print("\n".join(lines), file=sys.stderr)


if __name__ == "__main__":
    unittest.main()
