#!/usr/bin/env python3
"""What broken and idle peers cost: the stop's time beside trickling clients, and a new
GET's time when idle connections have taken every descriptor.

Usage: peers_bench.py ZIPHOST_BINARY WORK_DIR

1. Opens 1 and then 1,000 connections that each send the first bytes of a head and then
   nothing more, sends SIGTERM, and prints the time from the signal to ziphost's exit.
2. Starts ziphost with a limit of 256 descriptors (soft and hard, `ulimit -n 256`), opens
   300 connections that are served once and then kept alive, idle, and prints the time of
   a GET on a new connection (the median and the slowest of ten, each on a connection of
   its own). Every reply is checked: a figure from a peer that answered errors is none.

ziphost and this client run on separate cores. Every process started here is stopped by
its pid.
"""

import os
import resource
import signal
import socket
import statistics
import subprocess
import sys
import time
import zipfile

from export_bench import cores
from ziphost_process import ZiphostProcess

INDEX = b"<!doctype html><title>bench</title>"
GET = b"GET / HTTP/1.1\r\nHost: localhost\r\n\r\n"
TRICKLED = b"GET / HTTP/1.1\r\nHost: loc"
DESCRIPTORS = 256
IDLE = 300
NEW_GETS = 10


def fail(server, why):
    server.stop()
    sys.exit("peers_bench: " + why)


class Ziphost(ZiphostProcess):
    def __init__(self, binary, work, server_cores, descriptors=None):
        app = os.path.join(work, "app.zip")
        with zipfile.ZipFile(app, "w") as z:
            z.writestr("zul-master/index.html", INDEX)
        limit = (descriptors, descriptors)
        super().__init__(binary, app, server_cores, cwd=work,
                         preexec_fn=(lambda: resource.setrlimit(resource.RLIMIT_NOFILE, limit))
                         if descriptors else None)

    def connect(self):
        return socket.create_connection(("127.0.0.1", self.port), timeout=30)

    def get(self, sock):
        """Sends GET / on `sock` and checks the reply, which must be the index, whole."""
        sock.sendall(GET)
        reply = b""
        while not reply.endswith(INDEX):
            chunk = sock.recv(65536)
            if not chunk:
                fail(self, "connection closed before the reply: %r" % reply)
            reply += chunk
        if not reply.startswith(b"HTTP/1.1 200 OK\r\n"):
            fail(self, "answered %r" % reply[:100])


def stop_time(binary, work, server_cores, clients):
    server = Ziphost(binary, work, server_cores)
    try:
        measure_stop(server, clients)
    finally:
        server.stop()


def measure_stop(server, clients):
    trickling = []
    for _ in range(clients):
        sock = server.connect()
        sock.sendall(TRICKLED)
        trickling.append(sock)
    with server.connect() as last:
        server.get(last)  # connections are accepted in order: all the others are in
    started = time.monotonic()
    os.kill(server.proc.pid, signal.SIGTERM)
    try:
        status = server.proc.wait(60)
    except subprocess.TimeoutExpired:
        fail(server, "ziphost still running 60 s after SIGTERM beside %d clients" % clients)
    elapsed = time.monotonic() - started
    for sock in trickling:
        sock.close()
    if status != 0:
        sys.exit("peers_bench: ziphost ended with status %d" % status)
    print("stop beside %5d trickling clients: %.2f s from SIGTERM to exit" % (clients, elapsed))


def new_get_time(binary, work, server_cores):
    server = Ziphost(binary, work, server_cores, DESCRIPTORS)
    try:
        measure_new_get(server)
    finally:
        server.stop()


def measure_new_get(server):
    idle = []
    for _ in range(IDLE):
        sock = server.connect()
        server.get(sock)
        idle.append(sock)
    times = []
    for _ in range(NEW_GETS):
        started = time.monotonic()
        with server.connect() as sock:
            server.get(sock)
        times.append(time.monotonic() - started)
    closed = sum(1 for sock in idle if closed_by_server(sock))
    for sock in idle:
        sock.close()
    print("new GET at %d descriptors beside %d idle connections: median %.1f ms, slowest "
          "%.1f ms (%d of the idle ones closed to make room)"
          % (DESCRIPTORS, IDLE, statistics.median(times) * 1000, max(times) * 1000, closed))


def closed_by_server(sock):
    sock.settimeout(0.01)
    try:
        return sock.recv(1) == b""
    except TimeoutError:
        return False
    except OSError:
        return True


def main():
    if len(sys.argv) != 3:
        sys.exit(__doc__)
    binary, work = os.path.abspath(sys.argv[1]), sys.argv[2]
    os.makedirs(work, exist_ok=True)
    server_cores, client_cores = cores()
    os.sched_setaffinity(0, client_cores)
    soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
    resource.setrlimit(resource.RLIMIT_NOFILE, (max(soft, min(hard, 4096)), hard))
    for clients in (1, 1000):
        stop_time(binary, work, server_cores, clients)
    new_get_time(binary, work, server_cores)


if __name__ == "__main__":
    main()
