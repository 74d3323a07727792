#!/usr/bin/env python3
"""What serving a 4 GiB entry costs: two clients at once, ziphost's peak RSS and MiB/s,
against the cached path.

Usage: large_entry_bench.py ZIPHOST_BINARY WORK_DIR

Builds one archive in WORK_DIR in seconds: a 4 GiB stored entry of zeros (a hole in a
sparse file, read once before the rows so that it is in the page cache like the cached
entry is in memory), 4 GiB of zeros deflated (about 4 MB: a deflate bomb, zlib's slowest
case), 4 GiB of text deflated (a 1 MiB block repeated, compressed once: after a full flush
every copy compresses to the same bytes) and an 8 MiB stored entry, which the cache keeps.
Each row starts a fresh ziphost on two cores of its own and two curl clients on one core
each, every one pinned apart, so the clients are not what limits; both fetch at once, the
4 GiB entries once each, the 8 MiB one 512 times each over a kept-alive connection (4 GiB
too, after one unmeasured fetch that fills the cache).
A row counts only when every reply was 200 with every byte. Per row: MiB/s of both
clients together, ziphost's peak RSS (VmHWM; goal: under 64 MiB for the 4 GiB entries),
and MiB/s against the cached row. Every process started here is stopped by its pid.
"""

import os
import subprocess
import sys
import time
import zlib

from ziphost_process import ZiphostProcess

GIB4 = 4 << 30
BLOCK = 1 << 20
CACHED = 8 << 20
CACHED_REPEATS = GIB4 // CACHED
RSS_GOAL_MIB = 64
STAMP = 0x58636C00  # a DOS date and time


def le(*fields):
    """Little-endian fields, each a (value, bytes) pair."""
    return b"".join(v.to_bytes(n, "little") for v, n in fields)


def text_block():
    words = [b"serve", b"the", b"archive", b"entry", b"piece", b"by", b"reply", b"zip"]
    out, x = bytearray(), 1
    while len(out) < BLOCK:
        x = x * 1103515245 + 12345 & 0x7FFFFFFF
        out += words[x >> 16 & 7] + (b"\n" if x & 15 == 0 else b" ")
    return bytes(out[:BLOCK])


def repeated_deflated(block, size):
    """Raw deflate data of `block` repeated to `size` bytes: after a full flush every
    copy compresses to the same bytes, so one is made and repeated."""
    c = zlib.compressobj(9, zlib.DEFLATED, -15)
    first = c.compress(block) + c.flush(zlib.Z_FULL_FLUSH)
    repeat = c.compress(block) + c.flush(zlib.Z_FULL_FLUSH)
    last = c.compress(block) + c.flush(zlib.Z_FINISH)
    return first + repeat * (size // len(block) - 2) + last


def repeated_crc32(block, size):
    crc = 0
    for _ in range(size // len(block)):
        crc = zlib.crc32(block, crc)
    return crc


def write_archive(path):
    """The entries, every size and offset in zip64 fields."""
    zeros, text = bytes(BLOCK), text_block()
    zeros_crc = repeated_crc32(zeros, GIB4)
    entries = [("zul-master/stored.bin", 0, zeros_crc, GIB4, None),
               ("zul-master/bomb.bin", 8, zeros_crc, GIB4, repeated_deflated(zeros, GIB4)),
               ("zul-master/text.txt", 8, repeated_crc32(text, GIB4), GIB4,
                repeated_deflated(text, GIB4)),
               ("zul-master/cached.bin", 0, repeated_crc32(zeros, CACHED), CACHED, None)]
    directory = b""
    with open(path, "wb") as f:
        for name, method, crc, size, packed in entries:
            name = name.encode()
            packed_size = len(packed) if packed is not None else size
            offset = f.tell()
            extra = le((1, 2), (16, 2), (size, 8), (packed_size, 8))
            f.write(le((0x04034B50, 4), (45, 2), (0, 2), (method, 2), (STAMP, 4), (crc, 4),
                       (0xFFFFFFFF, 4), (0xFFFFFFFF, 4), (len(name), 2), (len(extra), 2)))
            f.write(name + extra)
            if packed is not None:
                f.write(packed)
            else:
                f.seek(size, os.SEEK_CUR)  # zeros: a hole, nothing written
            extra = le((1, 2), (24, 2), (size, 8), (packed_size, 8), (offset, 8))
            directory += le((0x02014B50, 4), (45, 2), (45, 2), (0, 2), (method, 2), (STAMP, 4),
                            (crc, 4), (0xFFFFFFFF, 4), (0xFFFFFFFF, 4), (len(name), 2),
                            (len(extra), 2), (0, 2), (0, 2), (0, 2), (0, 4),
                            (0xFFFFFFFF, 4)) + name + extra
        start = f.tell()
        f.write(directory)
        record = f.tell()
        n = len(entries)
        f.write(le((0x06064B50, 4), (44, 8), (45, 2), (45, 2), (0, 4), (0, 4), (n, 8), (n, 8),
                   (len(directory), 8), (start, 8)))
        f.write(le((0x07064B50, 4), (0, 4), (record, 8), (1, 4)))
        f.write(le((0x06054B50, 4), (0, 2), (0, 2), (0xFFFF, 2), (0xFFFF, 2),
                   (0xFFFFFFFF, 4), (0xFFFFFFFF, 4), (0, 2)))


def cores():
    """Two cores for ziphost and one for each client, the last four of this process's."""
    available = sorted(os.sched_getaffinity(0))
    if len(available) < 4:
        sys.exit("large_entry_bench: needs four cores, has %d" % len(available))
    return available[-4:-2], available[-2:]


def fetch(port, target, repeats, size, client_cores):
    """One curl on each core, all at once, each fetching `target` `repeats` times; the
    seconds they took, or None when a reply was not 200 with `size` bytes."""
    url = "http://127.0.0.1:%d/%s" % (port, target)
    if repeats > 1:
        url += "?[1-%d]" % repeats  # the query is not part of the path
    clients = []
    started = time.monotonic()
    for core in client_cores:
        cmd = ["taskset", "-c", str(core), "curl", "-s", "-w", "%{http_code} %{size_download}\\n", "-o", "/dev/null", url]
        clients.append(subprocess.Popen(cmd, stdout=subprocess.PIPE, text=True))
    outputs = [c.communicate(timeout=600)[0] for c in clients]
    elapsed = time.monotonic() - started
    for out in outputs:
        replies = out.split("\n")[:-1]
        if len(replies) != repeats or any(r != "200 %d" % size for r in replies):
            return None
    return elapsed


def read_through(path):
    """Puts the file into the page cache."""
    buffer = bytearray(BLOCK)
    with open(path, "rb", buffering=0) as f:
        while f.readinto(buffer):
            pass


def row(binary, archive, cores_of, label, target, repeats, size):
    server_cores, client_cores = cores_of
    server = ZiphostProcess(binary, archive, server_cores)
    try:
        if repeats > 1:
            fetch(server.port, target, 1, size, client_cores[:1])  # fills the cache
        elapsed = fetch(server.port, target, repeats, size, client_cores)
        rss = server.peak_rss_mib()
    finally:
        server.stop()
    if elapsed is None:
        sys.exit("large_entry_bench: %s: a reply was not 200 with every byte" % label)
    mibs = 2 * repeats * size / elapsed / (1 << 20)
    return label, mibs, rss


def main():
    if len(sys.argv) != 3:
        sys.exit(__doc__)
    binary, work = os.path.abspath(sys.argv[1]), os.path.abspath(sys.argv[2])
    os.makedirs(work, exist_ok=True)
    archive = os.path.join(work, "large-entries.zip")
    cores_of = cores()
    started = time.monotonic()
    write_archive(archive)
    print("large-entry archive built in %.1f s (%.0f MiB on the disk)"
          % (time.monotonic() - started, os.stat(archive).st_blocks * 512 / (1 << 20)))
    read_through(archive)
    try:
        rows = [row(binary, archive, cores_of, "8 MiB cached, 512 times", "cached.bin",
                    CACHED_REPEATS, CACHED),
                row(binary, archive, cores_of, "4 GiB stored", "stored.bin", 1, GIB4),
                row(binary, archive, cores_of, "4 GiB text deflated", "text.txt", 1, GIB4),
                row(binary, archive, cores_of, "4 GiB zeros deflated", "bomb.bin", 1, GIB4)]
    finally:
        os.remove(archive)
    cached_mibs = rows[0][1]
    ok = True
    print("two clients at once          MiB/s   peak RSS  vs cached")
    for label, mibs, rss in rows:
        print("%-26s %7.0f %7.1f MiB %8.2f" % (label, mibs, rss, mibs / cached_mibs))
        ok = ok and (label.startswith("8 MiB") or rss < RSS_GOAL_MIB)
    if not ok:
        sys.exit("large_entry_bench: a 4 GiB entry took %d MiB or more" % RSS_GOAL_MIB)


if __name__ == "__main__":
    main()
