#!/usr/bin/env python3
"""What clients that do not read cost everyone else: the latency of other requests, the
threads and the memory of a ziphost beside them.

Usage: slow_peers_bench.py ZIPHOST_BINARY WORK_DIR

Builds one archive in WORK_DIR (kept for the next run): a 64 MiB entry deflated, past the
16 MiB the cache keeps, so that its replies stream; a small entry that is read once to warm
the cache; and 1,000 distinct small entries, each read only once, so that every request for
one is a cache miss.

ziphost runs pinned to 4 processors (4 loops, a pool of 8) and then to all the processors
but the two the load runs on. Against each, first quiet and then beside the held peers, 50
probes of each kind in turn, one at a time on a fresh connection: a GET of the cached entry,
a GET of a small entry not read before, a small JSON export. The held peers, 4 times the
pool's size of each kind, in a process of their own: paused readers of the 64 MiB entry
(they send the GET and read nothing), paused exports (the head and one byte of a longer
body, then nothing) and readers that take 4 KiB a second of the 64 MiB entry. Their receive
buffers are set small (64 KiB, 16 KiB for the slow readers), so that what the kernel holds
for them stays in bounds on loopback's large windows.

Per kind: the median and the 99th percentile (the slowest of 50) of the probes' latency,
quiet and beside the peers (goal: within 2x). A probe not answered within 10 s, or answered
wrongly, is a failure: it is counted and named, never a figure; a kind of probe stops after
45 s in a phase, and what it did not send is counted too. Then ziphost's threads (goal: the
same count) and RSS (goal: under 1 MiB a held peer, the kernel's socket buffers aside), and
how many peers had their reply begun. Every reply is checked; a peer answered with an error
makes the phase's figures none.

The load (this script's probes, and the peers' process) runs on the last two processors,
ziphost on others. Traffic on loopback only; every process started here is stopped by its
pid.
"""

import hashlib
import http.client
import math
import multiprocessing
import os
import resource
import shutil
import signal
import socket
import statistics
import sys
import time
import zipfile

from compare import big_file
from ziphost_process import ZiphostProcess

LARGE = 64 << 20
MISS_ENTRIES = 1000
PROBES = 50
PROBE_TIMEOUT = 10     # seconds; a probe not answered by then failed
KIND_CAP = 45          # seconds one kind of probe may take in a phase
SETTLE = 3             # seconds for the peers' requests to be taken in and their buffers filled
PEERS_LIFETIME = 600   # the peers' process ends by itself after this, whatever happens here
PAUSED_RCVBUF = 64 << 10
TRICKLE_RCVBUF = 16 << 10
TRICKLE = 4096         # bytes a second for each slow reader
LATENCY_GOAL = 2.0
RSS_GOAL_MIB = 1.0
ARCHIVE = "slow_peers.zip"


def miss_body(i):
    return (("small entry %04d, read once: " % i) * 160).encode()[:4096]


CACHED = b"<!doctype html><title>cached</title>" * 40


def make_archive(work):
    """The archive and the SHA-256 of its large entry."""
    path = os.path.join(work, ARCHIVE)
    if not os.path.exists(path):
        block = big_file()
        with zipfile.ZipFile(path + ".part", "w", zipfile.ZIP_DEFLATED) as z:
            z.writestr("zul-master/big.bin", block * (LARGE // len(block)))
            z.writestr("zul-master/cached.html", CACHED)
            for i in range(MISS_ENTRIES):
                z.writestr("zul-master/miss/%04d.txt" % i, miss_body(i))
        os.replace(path + ".part", path)
    with zipfile.ZipFile(path) as z, z.open("zul-master/big.bin") as f:
        digest = hashlib.sha256()
        while piece := f.read(1 << 20):
            digest.update(piece)
    with open(path, "rb") as f:  # into the page cache, as it is for every later run
        while f.read(1 << 20):
            pass
    return path, digest.hexdigest()


def pool_size(processors):
    """The pool ziphost starts on this many processors: two threads a loop, at least 8."""
    return max(8, 2 * processors)


def get_head(path):
    return ("GET /%s HTTP/1.1\r\nHost: localhost\r\n\r\n" % path).encode()


def export_head(name, length):
    return ("POST /offlinehandler HTTP/1.1\r\nHost: localhost\r\nX-Action: savejson\r\n"
            "X-Savefile: %s\r\nContent-Length: %d\r\n\r\n" % (name, length)).encode()


# The peers, in a process of their own on a processor of their own.

def open_peer(port, first_bytes, rcvbuf):
    sock = socket.socket()
    sock.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, rcvbuf)
    sock.settimeout(30)
    sock.connect(("127.0.0.1", port))
    sock.sendall(first_bytes)
    sock.setblocking(False)
    return sock


def peek(sock):
    """The first bytes of what the server sent, left unread; b"" when nothing came."""
    try:
        return sock.recv(16, socket.MSG_PEEK)
    except BlockingIOError:
        return b""
    except OSError:
        return b"(reset)"


class SlowReader:
    def __init__(self, sock):
        self.sock, self.first, self.taken, self.closed = sock, b"", 0, False

    def take(self, budget):
        while budget > 0 and not self.closed:
            try:
                piece = self.sock.recv(budget)
            except BlockingIOError:
                return
            except OSError:
                piece = b""
            if not piece:
                self.closed = True
                return
            if len(self.first) < 16:
                self.first += piece[:16 - len(self.first)]
            self.taken += len(piece)
            budget -= len(piece)


def answered(first_bytes):
    """'ok' for a reply begun with 200, 'none' for no reply yet, else 'error'."""
    if not first_bytes:
        return "none"
    return "ok" if first_bytes.startswith(b"HTTP/1.1 200 ") else "error"


def peers_report(paused, exports, slow):
    def tally(firsts):
        kinds = [answered(f) for f in firsts]
        return {k: kinds.count(k) for k in ("ok", "none", "error")}

    return {
        "begun": {"paused readers": tally(peek(s) for s in paused),
                  "paused exports": tally(peek(s) for s in exports),
                  "slow readers": tally(r.first for r in slow)},
        "slow bytes": sum(r.taken for r in slow),
        "slow closed": sum(r.closed for r in slow),
    }


def hold_peers(port, count, cpu, pipe):
    """Opens `count` peers of each kind, in turn, says "ready", then feeds the slow readers
    once a second; answers "report" with what the peers got, ends on "stop"."""
    os.sched_setaffinity(0, [cpu])
    paused, exports, slow = [], [], []
    for i in range(count):
        paused.append(open_peer(port, get_head("big.bin"), PAUSED_RCVBUF))
        exports.append(open_peer(port, export_head("paused-%03d.json" % i, 1 << 20) + b"[",
                                 PAUSED_RCVBUF))
        slow.append(SlowReader(open_peer(port, get_head("big.bin"), TRICKLE_RCVBUF)))
    pipe.send("ready")
    deadline = time.monotonic() + PEERS_LIFETIME
    tick = time.monotonic()
    while time.monotonic() < deadline:
        if pipe.poll(max(0.0, tick - time.monotonic())):
            if pipe.recv() == "stop":
                break
            pipe.send(peers_report(paused, exports, slow))
        if time.monotonic() >= tick:
            for reader in slow:
                reader.take(TRICKLE)
            tick += 1
    for sock in paused + exports + [r.sock for r in slow]:
        sock.close()


class Peers:
    def __init__(self, port, count, cpu):
        self.pipe, child = multiprocessing.Pipe()
        self.proc = multiprocessing.get_context("fork").Process(
            target=hold_peers, args=(port, count, cpu, child), daemon=True)
        self.proc.start()
        if not self.pipe.poll(60) or self.pipe.recv() != "ready":
            self.stop()
            sys.exit("slow_peers_bench: the peers did not connect within 60 s")

    def report(self):
        self.pipe.send("report")
        return self.pipe.recv() if self.pipe.poll(30) else None

    def stop(self):
        if self.proc.is_alive():
            self.pipe.send("stop")
            self.proc.join(30)
        if self.proc.is_alive():
            os.kill(self.proc.pid, signal.SIGKILL)
            self.proc.join(10)


# The probes.

class ProbeFailed(Exception):
    pass


def exchange(port, data, deadline):
    """Sends `data` on a fresh connection and reads one reply framed by Content-Length
    or chunks, all before `deadline`; the status and the body."""
    with socket.create_connection(("127.0.0.1", port), timeout=PROBE_TIMEOUT) as sock:
        sock.sendall(data)
        reply = Reply(sock, deadline)
        head = reply.until(b"\r\n\r\n").decode("latin-1").split("\r\n")
        status = int(head[0].split(" ")[1])
        headers = {k.strip().lower(): v.strip()
                   for k, _, v in (line.partition(":") for line in head[1:])}
        if "content-length" in headers:
            return status, reply.exactly(int(headers["content-length"]))
        if headers.get("transfer-encoding", "").lower() == "chunked":
            body = b""
            while size := int(reply.until(b"\r\n").split(b";")[0], 16):
                body += reply.exactly(size)
                reply.until(b"\r\n")
            return status, body
        raise ProbeFailed("a reply framed neither by length nor by chunks")


class Reply:
    def __init__(self, sock, deadline):
        self.sock, self.deadline, self.buf = sock, deadline, b""

    def fill(self):
        left = self.deadline - time.monotonic()
        if left <= 0:
            raise ProbeFailed("no answer within %d s" % PROBE_TIMEOUT)
        self.sock.settimeout(left)
        try:
            piece = self.sock.recv(65536)
        except TimeoutError:
            raise ProbeFailed("no answer within %d s" % PROBE_TIMEOUT)
        if not piece:
            raise ProbeFailed("closed in the middle of the reply")
        self.buf += piece

    def until(self, mark):
        while mark not in self.buf:
            self.fill()
        out, _, self.buf = self.buf.partition(mark)
        return out

    def exactly(self, n):
        while len(self.buf) < n:
            self.fill()
        out, self.buf = self.buf[:n], self.buf[n:]
        return out


class Probes:
    """The three kinds of probe against one ziphost; each small entry and export name is
    used once."""

    def __init__(self, server, exports):
        self.server, self.exports = server, exports
        self.next_miss = 0
        self.next_export = 0

    def cached(self, deadline):
        self.expect(exchange(self.server.port, get_head("cached.html"), deadline), CACHED)

    def miss(self, deadline):
        i = self.next_miss
        self.next_miss += 1
        if i >= MISS_ENTRIES:
            raise ProbeFailed("no small entry left that was not read")
        self.expect(exchange(self.server.port, get_head("miss/%04d.txt" % i), deadline),
                    miss_body(i))

    def export(self, deadline):
        i = self.next_export
        self.next_export += 1
        name = "probe-%04d.json" % i
        body = ('{"probe": %d, "rows": [%s]}' % (i, ",".join(["1.5"] * 100))).encode()
        reply = exchange(self.server.port, export_head(name, len(body)) + body, deadline)
        self.expect(reply, name.encode())
        with open(os.path.join(self.exports, name), "rb") as f:
            if f.read() != body:
                raise ProbeFailed("%s stored other bytes than sent" % name)

    @staticmethod
    def expect(reply, body):
        status, got = reply
        if status != 200 or got != body:
            raise ProbeFailed("answered %d with %d bytes, not 200 with the %d expected"
                              % (status, len(got), len(body)))

    def run(self, kind):
        """Up to PROBES of one kind in turn, for at most KIND_CAP seconds: the latencies of
        those answered, the reasons of those that failed, and how many were not sent."""
        probe = getattr(self, kind)
        times, failures = [], []
        cap = time.monotonic() + KIND_CAP
        for sent in range(PROBES):
            if time.monotonic() >= cap:
                return times, failures, PROBES - sent
            started = time.monotonic()
            try:
                probe(started + PROBE_TIMEOUT)
                times.append(time.monotonic() - started)
            except (ProbeFailed, OSError) as e:
                failures.append(str(e) or type(e).__name__)
        return times, failures, 0


KINDS = [("cached", "cached GET"), ("miss", "cache-miss GET"), ("export", "small export")]


def p99(times):
    """Nearest rank: of 50 the slowest."""
    return sorted(times)[math.ceil(0.99 * len(times)) - 1]


def status_field(pid, field):
    with open("/proc/%d/status" % pid) as f:
        for line in f:
            if line.startswith(field + ":"):
                return int(line.split()[1])
    return 0


def sample(server):
    """ziphost's threads and its RSS in KiB."""
    return {"threads": status_field(server.proc.pid, "Threads"),
            "rss": status_field(server.proc.pid, "VmRSS")}


def measure(binary, archive, digest, server_cpus, peer_cpu, work):
    """The probes quiet and beside the peers, against a fresh ziphost on `server_cpus`."""
    exports = os.path.join(work, "slow_peers_exports")
    shutil.rmtree(exports, ignore_errors=True)
    os.makedirs(exports)
    server = ZiphostProcess(binary, archive, server_cpus, cwd=exports)
    peers = None
    try:
        probes = Probes(server, exports)
        warm(server, probes, digest)
        quiet_sample = sample(server)
        quiet = {kind: probes.run(kind) for kind, _ in KINDS}
        peers = Peers(server.port, 4 * pool_size(len(server_cpus)), peer_cpu)
        time.sleep(SETTLE)
        samples = [sample(server)]
        loaded = {kind: probes.run(kind) for kind, _ in KINDS}
        samples.append(sample(server))
        report = peers.report()
        return quiet, loaded, quiet_sample, samples, report
    finally:
        if peers:
            peers.stop()
        server.stop()
        shutil.rmtree(exports, ignore_errors=True)


def warm(server, probes, digest):
    """The cached entry read once, and the large entry once whole: its reply must be right
    before slow readers of it count."""
    probes.cached(time.monotonic() + PROBE_TIMEOUT)
    conn = http.client.HTTPConnection("127.0.0.1", server.port, timeout=60)
    try:
        conn.request("GET", "/big.bin")
        reply = conn.getresponse()
        got = hashlib.sha256()
        while piece := reply.read(1 << 20):
            got.update(piece)
        if reply.status != 200 or got.hexdigest() != digest:
            server.stop()
            sys.exit("slow_peers_bench: big.bin answered %d, not 200 with its 64 MiB"
                     % reply.status)
    finally:
        conn.close()


def latency_cell(result):
    times, failures, unsent = result
    if failures or unsent:
        return "%d failed of %d sent" % (len(failures), len(failures) + len(times))
    return "%8.2f %8.2f" % (statistics.median(times) * 1000, p99(times) * 1000)


def ratio_cell(quiet, loaded, misses, label):
    if quiet[1] or quiet[2] or loaded[1] or loaded[2]:
        misses.append("%s: failures" % label)
        return "-"
    ratios = (statistics.median(loaded[0]) / statistics.median(quiet[0]),
              p99(loaded[0]) / p99(quiet[0]))
    if max(ratios) > LATENCY_GOAL:
        misses.append("%s: %.2fx" % (label, max(ratios)))
    return "%5.2f %5.2f" % ratios


def print_phase(title, processors, quiet, loaded, quiet_sample, samples, report, misses):
    pool = pool_size(processors)
    print("%s: %d loops, a pool of %d; held peers: %d paused readers, %d paused exports, "
          "%d readers at 4 KiB/s" % (title, processors, pool, 4 * pool, 4 * pool, 4 * pool))
    print_latencies(title, quiet, loaded, misses)
    print_resources(title, 3 * 4 * pool, quiet_sample, samples, misses)
    print_peers(title, report, misses)


def print_latencies(title, quiet, loaded, misses):
    print("%-16s%-22s%-22s%s" % ("probe (ms)", "quiet p50 p99", "beside peers p50 p99",
                                 "ratio p50 p99"))
    for kind, label in KINDS:
        print("%-16s%-22s%-22s%s" % (label, latency_cell(quiet[kind]),
                                     latency_cell(loaded[kind]),
                                     ratio_cell(quiet[kind], loaded[kind], misses,
                                                "%s %s" % (title, label))))
    for phase, results in (("quiet", quiet), ("beside peers", loaded)):
        for kind, label in KINDS:
            times, failures, unsent = results[kind]
            if failures or unsent:
                print("  %s %s: %d answered, %d failed (%s), %d not sent within the %d s cap"
                      % (label, phase, len(times), len(failures),
                         "; ".join(sorted(set(failures))), unsent, KIND_CAP))


def print_resources(title, held, quiet_sample, samples, misses):
    threads = max(s["threads"] for s in samples)
    rss = max(s["rss"] for s in samples)
    growth = (rss - quiet_sample["rss"]) / 1024 / held
    print("threads: %d quiet, %d beside peers (goal: the same)"
          % (quiet_sample["threads"], threads))
    print("RSS: %.1f MiB quiet, %.1f MiB beside peers: %+.3f MiB a held peer (%d held; goal: "
          "under %.0f MiB)" % (quiet_sample["rss"] / 1024, rss / 1024, growth, held,
                               RSS_GOAL_MIB))
    if threads != quiet_sample["threads"]:
        misses.append("%s: threads %d -> %d" % (title, quiet_sample["threads"], threads))
    if growth >= RSS_GOAL_MIB:
        misses.append("%s: RSS %.2f MiB a peer" % (title, growth))


def print_peers(title, report, misses):
    if report is None:
        print("peers: no report")
        misses.append("%s: the peers did not report" % title)
        return
    begun = report["begun"]
    print("replies begun (200 / none / error): " + ", ".join(
        "%s %d/%d/%d" % (k, v["ok"], v["none"], v["error"]) for k, v in begun.items())
        + "; slow readers took %.1f MiB, %d closed by ziphost"
        % (report["slow bytes"] / (1 << 20), report["slow closed"]))
    if any(v["error"] for v in begun.values()):
        misses.append("%s: a peer was answered with an error: no figures" % title)


def main():
    if len(sys.argv) != 3:
        sys.exit(__doc__)
    binary, work = os.path.abspath(sys.argv[1]), os.path.abspath(sys.argv[2])
    os.makedirs(work, exist_ok=True)
    cpus = sorted(os.sched_getaffinity(0))
    if len(cpus) < 6:
        sys.exit("slow_peers_bench: needs 6 processors: 4 for ziphost, 2 for the load")
    probe_cpu, peer_cpu = cpus[-2], cpus[-1]
    os.sched_setaffinity(0, [probe_cpu])
    soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
    resource.setrlimit(resource.RLIMIT_NOFILE, (max(soft, min(hard, 4096)), hard))
    archive, digest = make_archive(work)
    print("probes on processor %d, peers on %d; %d probes of each kind, one at a time; a "
          "probe fails after %d s; times in ms, p99 the slowest of %d\n"
          % (probe_cpu, peer_cpu, PROBES, PROBE_TIMEOUT, PROBES))
    misses = []
    for server_cpus in (cpus[:4], cpus[:-2]):
        title = "ziphost on %d processors (%d-%d)" % (len(server_cpus), server_cpus[0],
                                                     server_cpus[-1])
        print_phase(title, len(server_cpus),
                    *measure(binary, archive, digest, server_cpus, peer_cpu, work), misses)
        print()
    print("goals missed: " + ("; ".join(misses) if misses else "none"))


if __name__ == "__main__":
    main()
