#!/usr/bin/env python3
"""What broken, idle and greedy peers cost: the stop's time beside them, ziphost's memory
under many of them, and a new GET's time when they have taken every descriptor.

Usage: peers_bench.py ZIPHOST_BINARY WORK_DIR

1. Opens 1 and then 1,000 connections that each send the first bytes of a head and then
   nothing more, sends SIGTERM, and prints the time from the signal to ziphost's exit.
2. Starts ziphost with a limit of 256 descriptors (soft and hard, `ulimit -n 256`), opens
   300 connections that are served once and then kept alive, idle, and prints the time of
   a GET on a new connection (the median and the slowest of ten, each on a connection of
   its own).
3. Opens 3,000 connections that each send 1,000,000 bytes of a head that never ends, then
   nothing; once ziphost has read what it takes and its RSS has settled, prints its RSS
   (VmRSS and VmHWM from /proc; goal: under 128 MiB) and how many of them it holds open.
4. For a cached entry of 1,000,000 bytes (just under 1 MiB: the cache sends it as one copy)
   and one of 1 MiB (the cache keeps it in pages): fetches it once to warm the cache, then
   opens 2,000 connections with a receive buffer of 64 KiB, so that the kernel's buffers do
   not hide the server's, that each send the GET and read nothing; prints ziphost's RSS once
   settled (goal: under 128 MiB), then reads every reply whole and checks it.
5. Opens, in turn, 16 silent readers of a 32 MiB deflated entry (larger than the cache
   keeps, so it streams) and 16 exports whose body stops (POST savejson, the head and 1,000
   of 1,000,000 bytes sent); prints how many replies have begun and how many exports have
   their temporary file, and whether a GET of an entry not read yet is answered beside them
   (within 5 s). Then sends SIGTERM and prints the time to ziphost's exit (goal: within
   10 s; waited for 30 s at most), its exit status and whether the stalled exports' files
   or a temporary file were left in its working directory.
6. At a limit of 256 descriptors, opens 300 connections that each send 30 bytes of a head
   and never finish it, then prints the time from the last of them to a GET answered on a
   new connection (waited for 30 s at most).

Every reply is checked: a figure from a peer that answered errors is none, and the section
says why instead. A missed goal is marked, the bench fails only when a measurement cannot
be made. ziphost and this client run on separate cores; this client raises its soft limit
of descriptors to the hard one. Every process started here is stopped by its pid.
"""

import http.client
import os
import resource
import select
import selectors
import shutil
import signal
import socket
import statistics
import subprocess
import sys
import tempfile
import time
import zipfile
from functools import partial

from export_bench import cores
from large_entry_bench import text_block
from ziphost_process import ZiphostProcess, settled

INDEX = b"<!doctype html><title>bench</title>"
GET = b"GET / HTTP/1.1\r\nHost: localhost\r\n\r\n"
TRICKLED = b"GET / HTTP/1.1\r\nHost: loc"
UNFINISHED = b"GET / HTTP/1.1\r\nHost: localhos"  # 30 bytes of a head
DESCRIPTORS = 256
IDLE = 300
NEW_GETS = 10
STALLED_HEADS = 300
FAT_HEADS = 3000
FAT_HEAD_BYTES = 1_000_000
SILENT_READERS = 2000
SMALL_RCVBUF = 64 << 10
PAGES_FROM = 1 << 20  # the cache keeps entries this large in pages, smaller ones as bytes
CACHED_SIZES = (1_000_000, PAGES_FROM)
LARGE_ENTRY_BYTES = 32 << 20  # over the cache's 16 MiB: streamed, inflated as it goes
STOP_READERS = 16
STOP_EXPORTS = 16
STALLED_EXPORT_BYTES = 1_000_000
STALLED_EXPORT_SENT = 1000
RSS_GOAL_MIB = 128
STOP_GOAL_S = 10
CAP_S = 30  # the longest any stop or GET is waited for
SEND_S = 120  # the longest the fat heads take to send
SETTLE_S = 20
MIB = 1 << 20


class NoFigure(Exception):
    """A measurement that cannot be made: ziphost answered an error, or did not answer."""


def cached_name(size):
    return "cached-%d.bin" % size


def write_archive(work):
    """The served archive: the index, the cached entries and the large streamed one."""
    path = os.path.join(work, "app.zip")
    block = text_block()
    large = block * (LARGE_ENTRY_BYTES // len(block))
    cached = {size: os.urandom(size) for size in CACHED_SIZES}
    with zipfile.ZipFile(path, "w") as z:
        z.writestr("zul-master/index.html", INDEX)
        for size, data in cached.items():
            z.writestr("zul-master/" + cached_name(size), data)
        z.writestr("zul-master/large.txt", large, compress_type=zipfile.ZIP_DEFLATED)
    return path, cached


class Ziphost(ZiphostProcess):
    def __init__(self, binary, archive, server_cores, cwd, descriptors=None):
        self.cwd = cwd  # where exports and their temporary files go
        limit = (descriptors, descriptors)
        super().__init__(binary, archive, server_cores, cwd=cwd,
                         preexec_fn=(lambda: resource.setrlimit(resource.RLIMIT_NOFILE, limit))
                         if descriptors else None)

    def connect(self, rcvbuf=None, timeout=30):
        """A connection; `rcvbuf` is set before connecting, so that the window fits it."""
        sock = socket.socket()
        if rcvbuf:
            sock.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, rcvbuf)
        sock.settimeout(timeout)
        sock.connect(("127.0.0.1", self.port))
        return sock

    def get(self, sock, path="/", expected=INDEX):
        """Sends GET `path` on `sock` and checks the reply: 200 with `expected`, whole."""
        sock.sendall(b"GET %s HTTP/1.1\r\nHost: localhost\r\n\r\n" % path.encode())
        check_reply(sock, expected)

    def status_mib(self, field):
        """A size from /proc/PID/status, in MiB: "VmRSS", "VmHWM"."""
        with open("/proc/%d/status" % self.proc.pid) as f:
            for line in f:
                if line.startswith(field + ":"):
                    return int(line.split()[1]) / 1024
        return 0.0

    def unread_bytes(self):
        """The bytes waiting in ziphost's connections that ziphost has not read yet."""
        total = 0
        with open("/proc/net/tcp") as f:
            for line in f.readlines()[1:]:
                fields = line.split()
                local_port = int(fields[1].split(":")[1], 16)
                if local_port == self.port and fields[3] == "01":  # established
                    total += int(fields[4].split(":")[1], 16)
        return total

    def settled_rss_mib(self):
        """VmRSS once it and the bytes ziphost has yet to read have held still."""
        return settled(lambda: (self.status_mib("VmRSS"), self.unread_bytes()), SETTLE_S)[0]

    def stop_time(self, cap=CAP_S):
        """SIGTERM, then the seconds to ziphost's exit and its status; (None, None) when it
        is still running after `cap` seconds, and it is killed."""
        started = time.monotonic()
        os.kill(self.proc.pid, signal.SIGTERM)
        try:
            status = self.proc.wait(cap)
        except subprocess.TimeoutExpired:
            self.stop()
            return None, None
        return time.monotonic() - started, status


def check_reply(sock, expected):
    """Reads one reply, whatever its framing; it must be 200 with `expected`."""
    reply = http.client.HTTPResponse(sock)
    try:
        reply.begin()
        body = reply.read()
    except TimeoutError:
        raise NoFigure("no reply within %s s" % sock.gettimeout())
    except (OSError, http.client.HTTPException) as e:
        raise NoFigure("no whole reply: %r" % e)
    finally:
        reply.close()
    if reply.status != 200:
        raise NoFigure("answered %d %s" % (reply.status, reply.reason))
    if body != expected:
        raise NoFigure("a reply of %d bytes, not the entry's %d" % (len(body), len(expected)))


def closed_by_server(sock):
    sock.settimeout(0.01)
    try:
        return sock.recv(1) == b""
    except TimeoutError:
        return False
    except OSError:
        return True


def still_open(socks):
    """How many of `socks` ziphost has not closed: none of them was answered, so one that
    can be read has ended (or was answered to close it)."""
    return len(socks) - len(poll(socks, select.POLLIN | select.POLLRDHUP))


def poll(socks, events):
    """The (descriptor, event) pairs of `socks` ready for `events` now."""
    poller = select.poll()
    for sock in socks:
        poller.register(sock, events)
    return poller.poll(0)


def send_to_all(socks, data, seconds):
    """Sends `data` on every socket at once, as fast as ziphost takes it; returns the
    sockets ziphost closed before taking it all and those not sent whole in time."""
    selector, sent, closed = selectors.DefaultSelector(), {}, []
    for sock in socks:
        sock.setblocking(False)
        selector.register(sock, selectors.EVENT_WRITE)
        sent[sock] = 0
    view, deadline = memoryview(data), time.monotonic() + seconds
    while sent and time.monotonic() < deadline:
        for key, _ in selector.select(max(0, deadline - time.monotonic())):
            sock = key.fileobj
            try:
                sent[sock] += sock.send(view[sent[sock]:])
            except BlockingIOError:
                continue
            except OSError:
                closed.append(sock)
                sent[sock] = len(data)
            if sent[sock] == len(data):
                selector.unregister(sock)
                del sent[sock]
    selector.close()
    return closed, list(sent)


def goal(missed):
    return " *" if missed else ""


def stop_beside_trickling(server, clients):
    trickling = []
    try:
        for _ in range(clients):
            sock = server.connect()
            trickling.append(sock)
            sock.sendall(TRICKLED)
        with server.connect() as last:
            server.get(last)  # connections are accepted in order: all the others are in
        elapsed, status = server.stop_time()
    finally:
        close_all(trickling)
    if elapsed is None:
        print("stop beside %5d trickling clients: did not stop within %d s *" % (clients, CAP_S))
        return
    print("stop beside %5d trickling clients: %.2f s from SIGTERM to exit, status %d%s"
          % (clients, elapsed, status, goal(status != 0)))


def new_get_beside_idle(server):
    idle = []
    try:
        for _ in range(IDLE):
            sock = server.connect()
            idle.append(sock)
            server.get(sock)
        times = []
        for _ in range(NEW_GETS):
            started = time.monotonic()
            with server.connect() as sock:
                server.get(sock)
            times.append(time.monotonic() - started)
        closed = sum(1 for sock in idle if closed_by_server(sock))
    finally:
        close_all(idle)
    print("new GET at %d descriptors beside %d idle connections: median %.1f ms, slowest "
          "%.1f ms (%d of the idle ones closed to make room)"
          % (DESCRIPTORS, IDLE, statistics.median(times) * 1000, max(times) * 1000, closed))


def fat_heads(server):
    before = server.status_mib("VmRSS")
    heads = []
    try:
        for _ in range(FAT_HEADS):
            heads.append(server.connect())
        fields = GET[:-2] + b"X-Fill: "  # the head's end, the last CRLF, is never sent
        head = fields + b"a" * (FAT_HEAD_BYTES - len(fields))
        started = time.monotonic()
        closed, unsent = send_to_all(heads, head, SEND_S)
        sent_s = time.monotonic() - started
        rss = server.settled_rss_mib()
        peak = max(rss, server.status_mib("VmHWM"))  # the kernel updates VmHWM lazily
        held = still_open(list(set(heads) - set(closed)))
    finally:
        close_all(heads)
    print("%d unfinished heads of %d bytes: ziphost RSS %.1f MiB (%.1f MiB before, peak %.1f "
          "MiB; goal under %d MiB)%s; %d of them still open; sent in %.1f s, %d closed by "
          "ziphost while sending, %d not taken whole within %d s"
          % (FAT_HEADS, len(head), rss, before, peak, RSS_GOAL_MIB,
             goal(rss >= RSS_GOAL_MIB), held, sent_s, len(closed), len(unsent), SEND_S))


def silent_readers(server, size, data):
    path = "/" + cached_name(size)
    with server.connect() as warm:
        server.get(warm, path, data)
    before = server.status_mib("VmRSS")
    readers = []
    try:
        for _ in range(SILENT_READERS):
            sock = server.connect(SMALL_RCVBUF)
            readers.append(sock)
            sock.sendall(b"GET %s HTTP/1.1\r\nHost: localhost\r\n\r\n" % path.encode())
        rss = server.settled_rss_mib()
        begun = answered_heads(readers)
        for sock in readers:
            check_reply(sock, data)
    finally:
        close_all(readers)
    print("%d silent readers of a cached entry of %d bytes (%s): ziphost RSS %.1f MiB (%.1f "
          "MiB before; goal under %d MiB)%s; %d of the replies begun when measured, every "
          "one then read whole and checked"
          % (SILENT_READERS, size, "in pages" if size >= PAGES_FROM else "one copy", rss, before,
             RSS_GOAL_MIB, goal(rss >= RSS_GOAL_MIB), begun))


def stop_beside_stalled(server):
    peers, readers = [], []
    try:
        for i in range(max(STOP_READERS, STOP_EXPORTS)):  # in turn, both kinds under way
            if i < STOP_EXPORTS:
                peers.append(stalled_export(server, "stalled-%d.json" % i))
            if i < STOP_READERS:
                readers.append(server.connect(SMALL_RCVBUF))
                peers.append(readers[-1])
                readers[-1].sendall(b"GET /large.txt HTTP/1.1\r\nHost: localhost\r\n\r\n")
        under_way = settled(lambda: sum(map(is_temporary, os.listdir(server.cwd))), 5)
        answered = answered_heads(readers)
        new_get = first_get_time(server)
        elapsed, status = server.stop_time()
    finally:
        close_all(peers)
    names = os.listdir(server.cwd)
    stored = sum(1 for name in names if name.startswith("stalled-"))
    temporary = sum(1 for name in names if is_temporary(name))
    left = "%d of the stalled exports' files and %d temporary files left%s" % (
        stored, temporary, goal(stored or temporary))
    print("beside %d silent readers of a %d MiB streamed entry (%d of them answered) and %d "
          "stalled exports (%d temporary files open), a GET of an entry not read yet: %s"
          % (STOP_READERS, LARGE_ENTRY_BYTES // MIB, answered, STOP_EXPORTS, under_way, new_get))
    if elapsed is None:
        print("  then the stop: did not stop within %d s (goal within %d s) *; killed, then %s"
              % (CAP_S, STOP_GOAL_S, left))
        return
    print("  then the stop: %.2f s from SIGTERM to exit (goal within %d s)%s, status %d%s; %s"
          % (elapsed, STOP_GOAL_S, goal(elapsed > STOP_GOAL_S), status, goal(status != 0), left))


def stalled_export(server, name):
    """An export whose head and the start of its body are sent, and then nothing."""
    sock = server.connect()
    sock.sendall(b"POST /offlinehandler HTTP/1.1\r\nHost: localhost\r\nX-Action: savejson\r\n"
                 b"X-Savefile: %s\r\nContent-Length: %d\r\n\r\n"
                 % (name.encode(), STALLED_EXPORT_BYTES) + b"x" * STALLED_EXPORT_SENT)
    return sock


def is_temporary(name):
    return name.startswith(".ziphost-") and name.endswith(".tmp")


def first_get_time(server, cap=5):
    """The time of GET /index.html on a new connection, the first read of that entry."""
    started = time.monotonic()
    with server.connect(timeout=cap) as sock:
        try:
            server.get(sock, "/index.html")
        except (NoFigure, OSError) as e:
            return "not answered: %s *" % e
    return "answered in %.1f ms" % ((time.monotonic() - started) * 1000)


def answered_heads(readers):
    """How many of `readers` have the start of their reply, which must be 200; a peek, so
    that each stays a reader that has taken nothing."""
    waiting = {fd for fd, _ in poll(readers, select.POLLIN)}
    for sock in readers:
        if sock.fileno() in waiting:
            start = sock.recv(16, socket.MSG_PEEK)
            if not start.startswith(b"HTTP/1.1 200 "):
                raise NoFigure("answered %r" % start)
    return len(waiting)


def new_get_beside_unfinished(server):
    heads = []
    try:
        for _ in range(STALLED_HEADS):
            sock = server.connect(timeout=5)  # those beyond the limit wait in the backlog
            heads.append(sock)
            sock.sendall(UNFINISHED)
        started = time.monotonic()
        with server.connect(timeout=CAP_S) as sock:
            try:
                server.get(sock)
                answer = "answered in %.2f s" % (time.monotonic() - started)
            except (NoFigure, OSError) as e:
                answer = "not answered: %s *" % e
        closed = len(heads) - still_open(heads)
    finally:
        close_all(heads)
    print("new GET at %d descriptors beside %d unfinished heads of %d bytes: %s (%d of the "
          "heads closed to make room)"
          % (DESCRIPTORS, STALLED_HEADS, len(UNFINISHED), answer, closed))


def close_all(socks):
    for sock in socks:
        sock.close()


def raise_descriptor_limit():
    soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
    needed = FAT_HEADS + 256  # the heads and what this script and ziphost hold beside them
    if hard != resource.RLIM_INFINITY and hard < needed:
        sys.exit("peers_bench: needs %d descriptors, the hard limit is %d" % (needed, hard))
    resource.setrlimit(resource.RLIMIT_NOFILE, (hard, hard))  # ziphost inherits it too


def main():
    if len(sys.argv) != 3:
        sys.exit(__doc__)
    binary, work = os.path.abspath(sys.argv[1]), os.path.abspath(sys.argv[2])
    os.makedirs(work, exist_ok=True)
    server_cores, client_cores = cores()
    os.sched_setaffinity(0, client_cores)
    raise_descriptor_limit()
    archive, cached = write_archive(work)
    sections = [  # what, how it is measured, ziphost's limit of descriptors
        ("stop beside 1 trickling client", partial(stop_beside_trickling, clients=1), None),
        ("stop beside 1,000 trickling clients", partial(stop_beside_trickling, clients=1000),
         None),
        ("new GET beside idle connections", new_get_beside_idle, DESCRIPTORS),
        ("fat unfinished heads", fat_heads, None),
    ] + [("silent readers of %d bytes" % size,
          partial(silent_readers, size=size, data=cached[size]), None) for size in CACHED_SIZES
    ] + [
        ("stop beside stalled peers", stop_beside_stalled, None),
        ("new GET beside unfinished heads", new_get_beside_unfinished, DESCRIPTORS),
    ]
    failed = 0
    for name, measure, descriptors in sections:
        cwd = tempfile.mkdtemp(prefix="peers-", dir=work)
        server = Ziphost(binary, archive, server_cores, cwd, descriptors)
        try:
            measure(server)
        except (NoFigure, OSError) as e:
            print("%s: no figure: %s" % (name, e))
            failed += 1
        finally:
            server.stop()
            shutil.rmtree(cwd, ignore_errors=True)
    print("*: misses its goal")
    if failed:
        sys.exit("peers_bench: %d measurements could not be made" % failed)


if __name__ == "__main__":
    main()
