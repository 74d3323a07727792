#!/usr/bin/env python3
"""Where the servers' processors spend their time while ziphost and then the floor serve one
file: perf's top symbols of each, the kernel's included, in microseconds per reply.

Usage: profile_reply.py ZIPHOST_BINARY WORK_DIR [FILE [CLIENTS]]  (default: big.bin, 64)

The same fixtures, halves of the processors and servers as compare.py (the floor is the
floor_server beside ZIPHOST_BINARY). Each server alone under wrk; perf samples every
processor of the servers' half at a fixed rate for SECONDS, so that the softirq threads that
finish loopback traffic there count too, and so does anything else the machine runs there
then (its share is printed: on a shared machine, read the table with it). Idle time is left
out. The perf data stays in WORK_DIR/<server>.perf.data for `perf report -i`.
"""

import os
import re
import subprocess
import sys
import time

import compare

SECONDS = 8
HERTZ = 2000  # samples per second on each processor
TOP = 15
IDLE = re.compile(r"idle|halt|mwait|poll_idle")


def profile(server, path, clients, client_cpus, server_cpus, work):
    """Samples per symbol (idle left out), the replies served while sampling and the server's
    own processor seconds over that time."""
    compare.run_wrk(server, path, clients, client_cpus, 2)  # warm: caches, first faults
    threads = min(clients, len(client_cpus))
    wrk = subprocess.Popen(
        ["wrk", f"-t{threads}", f"-c{clients}", f"-d{SECONDS + 3}s",
         f"http://127.0.0.1:{server.port}/{path}"],
        stdout=subprocess.PIPE, text=True, preexec_fn=compare.pinned_to(client_cpus))
    time.sleep(1)
    data = os.path.join(work, f"{server.name.replace(' ', '_')}.perf.data")
    before = compare.processor_seconds(server.pids())
    subprocess.run(["perf", "record", "-q", "-e", "cpu-clock", "-F", str(HERTZ), "-g",
                    "-C", ",".join(map(str, server_cpus)), "-o", data, "--", "sleep",
                    str(SECONDS)], check=True, stdout=subprocess.DEVNULL)
    own = compare.processor_seconds(server.pids()) - before
    out = wrk.communicate(timeout=60)[0]
    if "Non-2xx" in out:
        compare.fail_on_answer(server, path, "answered errors under load")
    replies = float(re.search(r"Requests/sec:\s+([\d.]+)", out).group(1)) * SECONDS
    report = subprocess.run(
        ["perf", "report", "-i", data, "--stdio", "--no-children", "-g", "none",
         "--sort", "comm,sym", "-F", "sample,comm,sym"],
        check=True, capture_output=True, text=True).stdout
    samples = {}
    for line in report.splitlines():
        match = re.match(r"\s*(\d+)\s+(.+?)\s+\[([k.])\]\s+(\S.*)", line)
        if match and not IDLE.search(match.group(4)):
            count, comm, space, symbol = match.groups()
            key = (comm, f"{symbol} [{'kernel' if space == 'k' else 'user'}]")
            samples[key] = samples.get(key, 0) + int(count)
    return samples, replies, own


def print_profile(name, samples, replies, own):
    us = lambda count: count / HERTZ / replies * 1e6
    total = sum(samples.values())
    by_comm = {}
    for (comm, _), count in samples.items():
        by_comm[comm] = by_comm.get(comm, 0) + count
    print(f"{name}: {replies / SECONDS:.0f} replies/s; busy time on the servers' processors "
          f"{us(total):.0f} us per reply, the server's own (from /proc) "
          f"{own / replies * 1e6:.0f} us")
    print("  by thread name: " + ", ".join(
        f"{comm} {us(count):.0f} us" for comm, count in
        sorted(by_comm.items(), key=lambda item: -item[1])[:6]))
    by_symbol = {}
    for (_, symbol), count in samples.items():
        by_symbol[symbol] = by_symbol.get(symbol, 0) + count
    for symbol, count in sorted(by_symbol.items(), key=lambda item: -item[1])[:TOP]:
        print(f"  {us(count):>8.0f} us {count / total:>6.1%}  {symbol}")
    print()


def main():
    if len(sys.argv) not in (3, 4, 5):
        sys.exit(__doc__)
    binary, work = os.path.abspath(sys.argv[1]), os.path.abspath(sys.argv[2])
    path = sys.argv[3] if len(sys.argv) > 3 else "big.bin"
    clients = int(sys.argv[4]) if len(sys.argv) > 4 else 64
    floor = compare.floor_binary(binary)
    os.makedirs(work, exist_ok=True)
    client_cpus, server_cpus = compare.processor_halves()
    os.sched_setaffinity(0, client_cpus)
    small, _, contents = compare.make_fixtures(work)
    print(f"/{path} at {clients} clients; wrk on {client_cpus[0]}-{client_cpus[-1]}, servers "
          f"and perf on {server_cpus[0]}-{server_cpus[-1]}, {SECONDS} s each\n")
    for start in (lambda: compare.Ziphost("ziphost", binary, small, server_cpus),
                  lambda: compare.Floor(floor, work, contents, server_cpus)):
        server = start()
        try:
            compare.check_answers(server, contents)
            print_profile(server.name, *profile(server, path, clients, client_cpus,
                                                server_cpus, work))
        finally:
            server.close()


if __name__ == "__main__":
    main()
