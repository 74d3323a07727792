#!/usr/bin/env python3
"""What storing an export costs: a 4 GiB export through ziphost, and a 64 MiB one against dd.

Usage: export_bench.py ZIPHOST_BINARY WORK_DIR

1. Posts a 4 GiB body, made as it is sent, to one ziphost and prints the time, ziphost's
   peak RSS (which must stay under 64 MiB: the body streams to the disk) and whether the
   stored file's SHA-256 equals the body's.
2. Stores a 64 MiB export and copies the same bytes with `dd bs=1M conv=fsync` into the
   same folder, alternately, ten times each; prints the best time of each and their ratio.
   Both end with the bytes on the disk: ziphost syncs the file and its directory.

ziphost and this client run on separate cores, so the client is not what limits. Files
are removed as soon as they have been measured; every process started here is stopped by
its pid.
"""

import hashlib
import os
import shutil
import socket
import subprocess
import sys
import tempfile
import time
import zipfile

from ziphost_process import ZiphostProcess

BIG = 4 << 30
MEDIUM = 64 << 20
BLOCK = 1 << 20
RUNS = 10
RSS_LIMIT_MIB = 64
RATIO_GOAL = 1.5


def cores():
    """Two cores for ziphost, another one for the client, when the machine has them."""
    available = sorted(os.sched_getaffinity(0))
    if len(available) < 3:
        return available, available
    return available[-3:-1], available[-1:]


def body_blocks(size):
    """`size` bytes in blocks of BLOCK: random bytes whose first 8 say the block's place,
    so that a block stored twice or out of place changes the digest."""
    base = bytearray(os.urandom(BLOCK))
    for i in range(0, size, BLOCK):
        base[:8] = i.to_bytes(8, "little")
        yield bytes(base[:min(BLOCK, size - i)])


class Ziphost(ZiphostProcess):
    def __init__(self, binary, work, exports, server_cores):
        app = os.path.join(work, "app.zip")
        with zipfile.ZipFile(app, "w") as z:
            z.writestr("zul-master/index.html", "<!doctype html><title>bench</title>")
        super().__init__(binary, app, server_cores, cwd=exports)

    def export(self, name, blocks, size, digest=None):
        """Posts the blocks as one export, each also to `digest` when given; returns the
        seconds from the first byte sent to the reply."""
        head = ("POST /offlinehandler HTTP/1.1\r\nHost: localhost\r\nX-Action: savecsv\r\n"
                "X-Savefile: %s\r\nContent-Length: %d\r\n\r\n" % (name, size)).encode()
        with socket.create_connection(("127.0.0.1", self.port), timeout=600) as s:
            started = time.monotonic()
            s.sendall(head)
            for block in blocks:
                s.sendall(block)
                if digest:
                    digest.update(block)
            reply = b""
            while not reply.endswith(name.encode()):
                chunk = s.recv(65536)
                if not chunk:
                    break
                reply += chunk
            elapsed = time.monotonic() - started
        if not reply.startswith(b"HTTP/1.1 200") or not reply.endswith(name.encode()):
            self.stop()
            sys.exit("export_bench: export %s failed: %r" % (name, reply[-200:]))
        return elapsed


def file_sha256(path):
    digest = hashlib.sha256()
    with open(path, "rb") as f:
        while block := f.read(BLOCK):
            digest.update(block)
    return digest.hexdigest()


def big_export(server, exports):
    path = os.path.join(exports, "big.csv")
    sent = hashlib.sha256()
    elapsed = server.export("big.csv", body_blocks(BIG), BIG, sent)
    rss = server.peak_rss_mib()
    stored = file_sha256(path)
    os.remove(path)
    print("4 GiB export: stored in %.1f s (%.0f MiB/s), ziphost peak RSS %.1f MiB (limit %d), "
          "SHA-256 of the file %s the body's"
          % (elapsed, BIG / elapsed / (1 << 20), rss, RSS_LIMIT_MIB,
             "equals" if stored == sent.hexdigest() else "DIFFERS FROM"))
    return rss < RSS_LIMIT_MIB and stored == sent.hexdigest()


def medium_against_dd(server, work, exports):
    source = os.path.join(work, "medium.bin")
    with open(source, "wb") as f:
        for block in body_blocks(MEDIUM):
            f.write(block)
    with open(source, "rb") as f:
        body = f.read()
    blocks = [body[i:i + BLOCK] for i in range(0, MEDIUM, BLOCK)]
    copy = os.path.join(exports, "dd.bin")
    ziphost_times, dd_times = [], []
    stored = os.path.join(exports, "medium.csv")
    for _ in range(RUNS):
        # Each writes a new file, neither frees the blocks of an old one while timed.
        elapsed = server.export("medium.csv", blocks, MEDIUM)
        ziphost_times.append(elapsed)
        os.remove(stored)
        started = time.monotonic()
        subprocess.run(["dd", "if=" + source, "of=" + copy, "bs=1M", "conv=fsync"],
                       check=True, stderr=subprocess.DEVNULL)
        dd_times.append(time.monotonic() - started)
        os.remove(copy)
    os.remove(source)
    best, best_dd = min(ziphost_times), min(dd_times)
    print("64 MiB export: ziphost %.3f s, dd bs=1M conv=fsync %.3f s (best of %d each), "
          "ratio %.2f (goal at most %.1f)" % (best, best_dd, RUNS, best / best_dd, RATIO_GOAL))


def main():
    if len(sys.argv) != 3:
        sys.exit(__doc__)
    binary, work = os.path.abspath(sys.argv[1]), os.path.abspath(sys.argv[2])
    os.makedirs(work, exist_ok=True)
    exports = tempfile.mkdtemp(prefix="exports-", dir=work)
    if shutil.disk_usage(exports).free < BIG + (1 << 30):
        sys.exit("export_bench: %s has less than 5 GiB free" % exports)
    server_cores, client_cores = cores()
    os.sched_setaffinity(0, client_cores)
    server = Ziphost(binary, work, exports, server_cores)
    try:
        ok = big_export(server, exports)
        medium_against_dd(server, work, exports)
    finally:
        server.stop()
        shutil.rmtree(exports, ignore_errors=True)
    if not ok:
        sys.exit("export_bench: the 4 GiB export was not stored whole in bounded memory")


if __name__ == "__main__":
    main()
