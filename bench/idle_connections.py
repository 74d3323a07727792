#!/usr/bin/env python3
"""ziphost holding many idle keep-alive connections, as a browser's tabs leave them.

Usage: idle_connections.py ZIPHOST_BINARY WORK_DIR

Starts ziphost on the small archive of compare.py (its fixtures in WORK_DIR) with a soft
limit of open files that fits the connections, on the second half of the processors; this
client runs on the first. It opens up to 10,000 connections, each of which asks for
index.html once, reads the reply whole and then stays open and silent. With none held and
with them held it reads ziphost's RSS and thread count from /proc and times new GETs, each
on a connection of its own; it checks that the held connections are still open and that a
sample of them answers again. The figures are printed beside their goals, a miss marked: the
bench reports and fails only when ziphost answers a GET with anything but the file, or a
measurement cannot be made.

Where ziphost gives each connection a thread of its own, the connections take as many
threads: the machine's room for threads (the system's and the cgroup's limits, and the user's
unless root) is read first and again while opening, and opening stops while a reserve is
left for the machine's other programs. Opening stops too when ziphost closes a connection (it
had no thread or descriptor to give) or when the time allowed runs out; the bench says which
and goes on with the connections it holds. Every process started here is stopped by its pid.
"""

import http.client
import os
import resource
import select
import statistics
import sys
import time

import compare
from ziphost_process import settled

CONNECTIONS = 10_000
GOAL_RSS_MIB = 64
GOAL_GET_MS = 5
# Threads left to the rest of the machine, whatever ziphost takes: other programs must still
# be able to start.
THREAD_RESERVE = 4096
DESCRIPTOR_MARGIN = 256  # files of ziphost's own and of this script beside the connections
OPEN_SECONDS = 120
CHECK_EVERY = 250  # connections opened between two looks at the room for threads
SETTLE_SECONDS = 10
GETS = 20
SAMPLE = 100  # held connections asked again at the end
# A timed or sampled GET unanswered by then has missed its goal by far; after this many such
# the rest are not tried, so that a server that has stopped answering does not hold the bench.
GIVE_UP_SECONDS = 2
GIVE_UP_AFTER = 3


def read_int(path):
    with open(path) as f:
        return int(f.read().split()[0])


def threads_of_user(uid):
    total = 0
    for entry in os.listdir("/proc"):
        try:
            with open(f"/proc/{entry}/status") as f:
                fields = dict(line.split(":", 1) for line in f if ":" in line)
        except OSError:
            continue  # not a process, or ended since it was listed
        if int(fields["Uid"].split()[0]) == uid:
            total += int(fields["Threads"])
    return total


def cgroup_pids_rooms():
    """The room under the pids limit of this process's cgroup, in either layout."""
    rooms = {}
    with open("/proc/self/cgroup") as f:
        for line in f:
            _, controllers, path = line.rstrip("\n").split(":", 2)
            if controllers not in ("pids", ""):
                continue
            folder = os.path.join("/sys/fs/cgroup", "pids" if controllers else "", path.lstrip("/"))
            try:
                with open(os.path.join(folder, "pids.max")) as limit:
                    bound = limit.read().strip()
                if bound != "max":
                    rooms["the cgroup's pids.max"] = int(bound) - read_int(
                        os.path.join(folder, "pids.current"))
            except OSError:
                pass  # no limit kept there
    return rooms


def thread_room():
    """How many more threads may start on this machine, and the limit that says so."""
    with open("/proc/loadavg") as f:
        in_use = int(f.read().split()[3].split("/")[1])
    rooms = {"kernel.threads-max": read_int("/proc/sys/kernel/threads-max") - in_use,
             "kernel.pid_max": read_int("/proc/sys/kernel/pid_max") - in_use,
             **cgroup_pids_rooms()}
    soft, _ = resource.getrlimit(resource.RLIMIT_NPROC)
    if os.geteuid() != 0 and soft != resource.RLIM_INFINITY:  # root is not held to it
        rooms["ulimit -u"] = soft - threads_of_user(os.getuid())
    limit = min(rooms, key=rooms.get)
    return rooms[limit], limit


def raise_descriptor_limit():
    """The limit of open files for ziphost (the connections and a margin, within the hard
    limit), this process's own soft limit raised to it; and the connections that fit."""
    soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
    wanted = CONNECTIONS + DESCRIPTOR_MARGIN
    if hard != resource.RLIM_INFINITY:
        wanted = min(wanted, hard)
    if soft == resource.RLIM_INFINITY or soft < wanted:
        resource.setrlimit(resource.RLIMIT_NOFILE, (wanted, hard))
    return wanted, wanted - DESCRIPTOR_MARGIN


def ask(conn, expected):
    """One GET of index.html on `conn`; exits unless the answer is the file with 200."""
    conn.request("GET", "/index.html")
    reply = conn.getresponse()
    body = reply.read()
    if reply.status != 200 or body != expected:
        sys.exit(f"bench: ziphost /index.html: not 200 with the file's {len(expected)} bytes; "
                 f"it answers {reply.status} {reply.reason}, {len(body)} bytes: {body[:200]!r}")


def connect(port, timeout=10):
    return http.client.HTTPConnection("127.0.0.1", port, timeout=timeout)


def open_idle(port, count, expected):
    """Up to `count` connections, each idle after one answered GET, and why there are fewer."""
    held, deadline = [], time.monotonic() + OPEN_SECONDS
    while len(held) < count:
        if len(held) % CHECK_EVERY == 0:
            if time.monotonic() > deadline:
                return held, f"the {OPEN_SECONDS} s allowed for opening ran out"
            room, limit = thread_room()
            if room < THREAD_RESERVE:
                return held, (f"the machine has room for only {room:,} more threads ({limit}); "
                              f"{THREAD_RESERVE:,} are kept for its other programs")
        conn = connect(port)
        try:
            ask(conn, expected)
        except (OSError, http.client.HTTPException) as e:
            conn.close()
            return held, f"connection {len(held) + 1} got no answer: {e!r}"
        held.append(conn)
    return held, None


def time_new_gets(port, expected):
    """Milliseconds from connecting to the reply's last byte, each GET on a new connection;
    the reasons of those that got no answer."""
    times, failures = [], []
    while len(times) + len(failures) < GETS and len(failures) < GIVE_UP_AFTER:
        started = time.perf_counter()
        conn = connect(port, GIVE_UP_SECONDS)
        try:
            ask(conn, expected)
            times.append((time.perf_counter() - started) * 1000)
        except (OSError, http.client.HTTPException) as e:
            failures.append(repr(e))
        finally:
            conn.close()
        time.sleep(0.05)
    return times, failures


def settled_threads(server):
    """ziphost's thread count once it has stayed the same for a second (threads of connections
    just closed take a moment to end), or the last one after SETTLE_SECONDS."""
    return settled(lambda: server.status("Threads"), SETTLE_SECONDS)


def still_open(held, expected):
    """How many held connections the server has not closed, and how many of a sample of them
    answer again."""
    poller = select.poll()
    for conn in held:
        poller.register(conn.sock, select.POLLIN | select.POLLRDHUP)
    closed = {fd for fd, _ in poller.poll(0)}  # idle ones have nothing to read but an end
    answered = failed = 0
    for conn in held[::max(1, len(held) // SAMPLE)][:SAMPLE]:
        if failed == GIVE_UP_AFTER:
            break
        conn.sock.settimeout(GIVE_UP_SECONDS)
        try:
            ask(conn, expected)
            answered += 1
        except (OSError, http.client.HTTPException):
            failed += 1
    return len(held) - len(closed), answered, min(SAMPLE, len(held))


def measure_state(server, expected):
    """ziphost's threads and RSS (MiB) as they are, then the times of new GETs."""
    figures = {"threads": settled_threads(server), "rss": server.status("VmRSS") / 1024}
    figures["times"], figures["failures"] = time_new_gets(server.port, expected)
    return figures


def fmt_ms(times, pick):
    return f"{pick(times):.2f} ms" if times else "unanswered"


def report(none, held, n, why_fewer):
    """Prints the figures with none and with `n` connections held beside their goals; returns
    the goals missed."""
    median = statistics.median(held["times"]) if held["times"] else None
    rows = [  # what, with none, with them held, the goal, missed
        ("ziphost RSS (VmRSS)", f"{none['rss']:.1f} MiB", f"{held['rss']:.1f} MiB",
         f"under {GOAL_RSS_MIB} MiB", held["rss"] >= GOAL_RSS_MIB),
        (f"a new GET, median of {GETS}", fmt_ms(none["times"], statistics.median),
         fmt_ms(held["times"], statistics.median), f"under {GOAL_GET_MS} ms",
         median is None or median >= GOAL_GET_MS or bool(held["failures"])),
        (f"a new GET, slowest of {GETS}", fmt_ms(none["times"], max), fmt_ms(held["times"], max),
         "", False),
        ("ziphost threads", f"{none['threads']:,}", f"{held['threads']:,}",
         "the same as with none", held["threads"] != none["threads"]),
    ]
    print(f"{'':<30}{'none held':>12}{f'{n:,} held':>14}  goal")
    for what, with_none, with_held, goal, missed in rows:
        print(f"{what:<30}{with_none:>12}{with_held:>14}  {goal}{' *' if missed else ''}".rstrip())
    for state, figures in (("none held", none), ("held", held)):
        if figures["failures"]:
            print(f"unanswered new GETs, {state}: " + "; ".join(figures["failures"]))
    misses = [f"{what} {with_held} (with none: {with_none})"
              for what, with_none, with_held, _, missed in rows if missed]
    if n < CONNECTIONS:
        print(f"held {n:,} of {CONNECTIONS:,}: {why_fewer}")
        misses.insert(0, f"held {n:,} of {CONNECTIONS:,} connections")
    return misses


def measure_idle(server, expected, fit):
    """The figures with none held and with the idle connections held; the goals missed."""
    none = measure_state(server, expected)
    started = time.monotonic()
    held, why_fewer = open_idle(server.port, min(CONNECTIONS, fit), expected)
    try:
        if fit < CONNECTIONS and not why_fewer:
            why_fewer = f"the hard limit of open files leaves room for {fit:,}"
        opened_s = time.monotonic() - started
        with_held = measure_state(server, expected)
        open_now, answered, sampled = still_open(held, expected)
    finally:
        for conn in held:
            conn.close()
    print(f"opened {len(held):,} connections in {opened_s:.1f} s, each after one GET answered "
          f"whole; {open_now:,} still open after the measurements, {answered} of {sampled} "
          "sampled answered again")
    misses = report(none, with_held, len(held), why_fewer)
    if open_now < len(held) or answered < sampled:
        misses.append(f"{len(held) - open_now:,} held connections closed, "
                      f"{sampled - answered} of {sampled} sampled unanswered")
    return misses


def main():
    if len(sys.argv) != 3:
        sys.exit(__doc__)
    binary, work = os.path.abspath(sys.argv[1]), os.path.abspath(sys.argv[2])
    os.makedirs(work, exist_ok=True)
    client_cpus, server_cpus = compare.processor_halves()
    os.sched_setaffinity(0, client_cpus)
    small, _, contents = compare.make_fixtures(work)
    descriptors, fit = raise_descriptor_limit()
    room, limit = thread_room()
    print(f"idle keep-alive connections: ziphost on processors {server_cpus[0]}-{server_cpus[-1]}, "
          f"this client on {client_cpus[0]}-{client_cpus[-1]}; ziphost started with ulimit -n "
          f"{descriptors:,}; room for {room:,} more threads on the machine ({limit}), "
          f"{THREAD_RESERVE:,} of them kept for its other programs")
    server = compare.Ziphost("ziphost", binary, small, server_cpus, descriptors=descriptors)
    try:
        misses = measure_idle(server, contents["index.html"], fit)
    finally:
        server.close()
    print("*: misses its goal")
    print("goals missed: " + ("; ".join(misses) if misses else "none"))


if __name__ == "__main__":
    main()
