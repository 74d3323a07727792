#!/usr/bin/env python3
"""ziphost against nginx and h2o on the same three files, on loopback, with a client that is
not the limit.

Usage: compare.py ZIPHOST_BINARY WORK_DIR [BASELINE_BINARY]

ZIPHOST_BENCH_FILES (say "big.bin") and ZIPHOST_BENCH_CLIENTS (say "6,64"), comma-separated,
limit the run to those files and numbers of clients: a short, focused run on a busy machine.
Unset, every file and number of clients is measured. ZIPHOST_BENCH_SERVER_PROCESSORS (say "2")
gives the servers that many of their half's processors, and so that many loops or workers.

Beside the peers runs a floor: bench/floor_server.cc, built as floor_server beside
ZIPHOST_BINARY (`make bench` builds it), the least a server can do per request here (each
file from memory, one writev per batch of replies). ziphost's ratios to it show how close each
row comes to this machine's limit; no goal counts against it.

Builds the fixtures in WORK_DIR (an index page, jquery.min.js as app.js, an 8 MiB file
that deflates to about 76 %), zips them deflated below zul-master/ (once alone, once among
100,000 small entries) and unpacks the same files for each peer into a scratch folder of its
own that every user may read: the peers' workers run as another user, who may not enter
WORK_DIR.

The processors are split in two halves: wrk runs on the first with one thread per processor,
the servers on the second (nginx with one worker process per processor, h2o and the floor with
one thread per processor), so that the client and the server never take time from each other. Each file
is loaded at 1, 6 (a browser's connections), 64 and 256 clients on every server in turn,
three rounds (eight shorter ones at one client), the order reversed in every other round so
that a busy moment of a shared machine falls on all servers alike; of each figure the best
round counts. Each server serves each file unmeasured first. Per row: requests/s, p50, p99,
the server's processor time per request (user and system time of all its processes and
threads over the run, from /proc), the client's (wrk's own user and system time), every
processor's busy time per request (the kernel's own threads included), how busy wrk's
threads were and how many of the server's threads were busy (a few connections served by
fewer loops wake them less often, which costs less time per request: read the CPU columns with
it). A row where wrk was busy on all its threads is decided by the client, not the
server: it is marked, and its requests/s are not counted against the goals. Then the ratios
ziphost/nginx and ziphost/h2o, the best peer of each row named, the rows for the large
archive against the small one, then a second ziphost on the small archive against the first
(two equal servers: the spread this run's machine alone puts between any two rows), the
large archive's start-up time and ziphost's peak RSS. Every server must answer each file
whole with 200 before it is measured, and any other answer during a run ends the bench with
the reason: a figure from a server that answered errors is no figure. With BASELINE_BINARY
(another build of ziphost, say the one before a change), it serves the small archive too, and
a last table gives the ratios ziphost/baseline from the same run. Every process started here
is stopped by its pid.
"""

import http.client
import os
import random
import re
import resource
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import time
import zipfile

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
JQUERY = os.path.join(ROOT, "node_modules", "jquery", "dist", "jquery.min.js")


def chosen(variable, everything, parse=str):
    """The items of `everything` that the environment's `variable` names, or all of them."""
    named = [parse(item) for item in os.environ.get(variable, "").split(",") if item.strip()]
    unknown = [item for item in named if item not in everything]
    if unknown:
        sys.exit(f"bench: {variable}: unknown {', '.join(map(str, unknown))}")
    return [item for item in everything if item in named] if named else everything


FILES = chosen("ZIPHOST_BENCH_FILES", ["index.html", "app.js", "big.bin"])
# 6: the connections a browser opens to one server
CLIENTS = chosen("ZIPHOST_BENCH_CLIENTS", [1, 6, 64, 256], int)
SECONDS = 5  # of each wrk run
ROUNDS = 3
# A row at one client is decided by how fast a sleeping thread wakes, which on a shared
# virtual machine swings from one second to the next for any server (two ziphost processes
# on the same archive came out 15 % apart in requests/s at 8 MiB, best of eight rounds):
# more rounds, shorter ones, so that every server meets the machine's quiet moments.
ONE_CLIENT_SECONDS = 4
ONE_CLIENT_ROUNDS = 8
WARM_UP_SECONDS = 1
# wrk's threads busy this share of the run: the client, not the server, set the pace.
CLIENT_BOUND = 0.9
PADDING_ENTRIES = 100_000
TICKS = os.sysconf("SC_CLK_TCK")


def index_html():
    rows = "".join(f'    <li><a href="#s{i}">Section {i}</a> of the demo results</li>\n'
                   for i in range(24))
    page = ("<!DOCTYPE html>\n<html>\n<head>\n<meta charset=\"utf-8\">\n"
            "<title>Results</title>\n<script src=\"app.js\"></script>\n</head>\n<body>\n"
            f"<ul>\n{rows}</ul>\n</body>\n</html>\n")
    return page.encode()


def big_file(size=8 << 20):
    """Random runs among words: deflate leaves about 76 % of it."""
    rng = random.Random(6)
    words = [bytes(rng.choice(b"abcdefghijklmnopqrstuvwxyz") for _ in range(rng.randint(2, 9)))
             for _ in range(4000)]
    out = bytearray()
    while len(out) < size:
        if rng.random() < 0.45:
            out += rng.randbytes(64)
        else:
            out += b" ".join(rng.choice(words) for _ in range(12)) + b" "
    return bytes(out[:size])


def make_fixtures(work):
    if not os.path.exists(JQUERY):
        sys.exit(f"bench: {JQUERY} is missing; run scripts/install-deps first")
    with open(JQUERY, "rb") as f:
        contents = {"index.html": index_html(), "app.js": f.read(), "big.bin": big_file()}
    small = os.path.join(work, "small.zip")
    large = os.path.join(work, "large.zip")
    for path, padding in ((small, 0), (large, PADDING_ENTRIES)):
        if os.path.exists(path):
            continue
        with zipfile.ZipFile(path + ".part", "w", zipfile.ZIP_DEFLATED) as z:
            for i in range(padding // 2):
                z.writestr(f"zul-master/pad/{i:06d}.txt", f"entry {i}\n")
            for name, data in contents.items():
                z.writestr(f"zul-master/{name}", data)
            for i in range(padding // 2, padding):
                z.writestr(f"other/{i:06d}.txt", f"entry {i}\n")
        os.replace(path + ".part", path)
    return small, large, contents


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def wait_for_port(port, proc, deadline=10.0):
    end = time.monotonic() + deadline
    while time.monotonic() < end:
        if proc.poll() is not None:
            sys.exit(f"bench: server exited with status {proc.returncode}")
        try:
            socket.create_connection(("127.0.0.1", port), timeout=0.2).close()
            return
        except OSError:
            time.sleep(0.02)
    sys.exit(f"bench: nothing listens on port {port}")


def stop(proc, sig=signal.SIGTERM):
    if proc.poll() is None:
        os.kill(proc.pid, sig)
        try:
            proc.wait(timeout=10)
        except subprocess.TimeoutExpired:
            os.kill(proc.pid, signal.SIGKILL)
            proc.wait()


def answer(server, path):
    """One GET of `path`: the status line and the body."""
    conn = http.client.HTTPConnection("127.0.0.1", server.port, timeout=10)
    try:
        conn.request("GET", "/" + path)
        reply = conn.getresponse()
        return reply.status, reply.reason, reply.read()
    finally:
        conn.close()


def fail_on_answer(server, path, why):
    status, reason, body = answer(server, path)
    sys.exit(f"bench: {server.name} /{path}: {why}; it answers {status} {reason}, "
             f"{len(body)} bytes: {body[:200]!r}{server.diagnosis()}")


def check_answers(server, contents):
    """Every file whole, with 200: else its figures would be of another reply."""
    for path, data in contents.items():
        status, _, body = answer(server, path)
        if status != 200 or body != data:
            fail_on_answer(server, path, f"not 200 with the file's {len(data)} bytes")


def processor_halves():
    """The client's processors and the servers'."""
    cpus = sorted(os.sched_getaffinity(0))
    if len(cpus) < 2:
        sys.exit("bench: the client and the server need a processor each")
    return cpus[:len(cpus) // 2], cpus[len(cpus) // 2:]


def pinned_to(cpus):
    return lambda: os.sched_setaffinity(0, cpus)


def stat_ticks(path):
    """User and system ticks from a /proc stat file; 0 once its process or thread ended."""
    try:
        with open(path) as f:
            fields = f.read().rsplit(")", 1)[1].split()
    except OSError:
        return 0
    return int(fields[11]) + int(fields[12])  # utime, stime


def processor_seconds(pids):
    """User and system time of these processes, their threads included (ended ones too)."""
    return sum(stat_ticks(f"/proc/{pid}/stat") for pid in pids) / TICKS


def thread_ticks(pids):
    """User and system ticks of each live thread of these processes, by thread id."""
    ticks = {}
    for pid in pids:
        try:
            tids = os.listdir(f"/proc/{pid}/task")
        except OSError:
            continue  # ended since it was listed
        for tid in tids:
            ticks[tid] = stat_ticks(f"/proc/{pid}/task/{tid}/stat")
    return ticks


def machine_seconds():
    """Busy time of all processors: the servers', wrk's and the kernel's own threads', such as
    the softirq threads that finish loopback traffic left over by either side."""
    with open("/proc/stat") as f:
        fields = [int(v) for v in f.readline().split()[1:]]
    return (sum(fields[:8]) - fields[3] - fields[4]) / TICKS  # all but idle and iowait


def children_of(pid):
    found = []
    for entry in os.listdir("/proc"):
        if entry.isdigit():
            try:
                with open(f"/proc/{entry}/stat") as f:
                    if int(f.read().rsplit(")", 1)[1].split()[1]) == pid:
                        found.append(int(entry))
            except OSError:
                pass
    return found


class Ziphost:
    """`descriptors`, when given, is the soft limit of open files it starts with."""

    def __init__(self, name, binary, archive, cpus, descriptors=None):
        self.name = name
        self.port = free_port()
        command = [binary, "-browse=false", "-bind", "127.0.0.1", "-port", str(self.port),
                   "-tgtzip", archive]
        if descriptors:
            command = ["sh", "-c", 'ulimit -n "$0" && exec "$@"', str(descriptors), *command]
        started = time.monotonic()
        self.proc = subprocess.Popen(
            command,
            stdin=subprocess.PIPE, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE,
            preexec_fn=pinned_to(cpus))
        line = self.proc.stderr.readline()
        self.startup_ms = (time.monotonic() - started) * 1000
        if b"Starting" not in line:
            stop(self.proc)
            sys.exit(f"bench: ziphost did not start: {line!r}")
        wait_for_port(self.port, self.proc)

    def pids(self):
        return [self.proc.pid]

    def status(self, field):
        """A number from /proc/PID/status: "VmHWM" (peak RSS, KiB), "VmRSS", "Threads"."""
        with open(f"/proc/{self.proc.pid}/status") as f:
            for line in f:
                if line.startswith(field + ":"):
                    return int(line.split()[1])
        return 0

    def diagnosis(self):
        return ""

    def close(self):
        stop(self.proc)


def readable_copy(contents):
    """The files in a scratch folder of their own that every user may read: a peer's workers
    run as another user, who may not enter WORK_DIR."""
    docroot = tempfile.mkdtemp(prefix="ziphost-bench-www-")
    os.chmod(docroot, 0o755)
    for name, data in contents.items():
        path = os.path.join(docroot, name)
        with open(path, "wb") as f:
            f.write(data)
        os.chmod(path, 0o644)
    return docroot


class Peer:
    """Another static server on the same files, with one worker thread or process per
    processor of `cpus`, its configuration and error log below WORK_DIR/<name>. A peer
    writes its `config` and names its `command`."""
    stop_signal = signal.SIGTERM

    def __init__(self, work, contents, cpus):
        self.port = free_port()
        self.docroot = readable_copy(contents)
        prefix = self.prefix = os.path.join(work, self.name)
        os.makedirs(prefix, exist_ok=True)
        self.error_log = os.path.join(prefix, "error.log")
        open(self.error_log, "w").close()  # this run's alone
        conf = os.path.join(prefix, self.name + ".conf")
        with open(conf, "w") as f:
            f.write(self.config(len(cpus)))
        self.proc = subprocess.Popen(self.command(conf), stdout=subprocess.DEVNULL,
                                     preexec_fn=pinned_to(cpus))
        wait_for_port(self.port, self.proc)

    def pids(self):
        return [self.proc.pid, *children_of(self.proc.pid)]

    def diagnosis(self):
        """The end of the peer's error log, which says why a file was refused."""
        try:
            with open(self.error_log, errors="replace") as f:
                tail = f.read().splitlines()[-5:]
        except OSError:
            return ""
        return "".join("\n  " + line for line in tail)

    def close(self):
        stop(self.proc, self.stop_signal)
        shutil.rmtree(self.docroot)


class Nginx(Peer):
    name = "nginx"
    stop_signal = signal.SIGQUIT  # finishes the requests under way, then ends
    extra_server_config = ""

    def config(self, workers):
        prefix = self.prefix
        return f"""worker_processes {workers};
daemon off;
pid {prefix}/nginx.pid;
error_log {self.error_log};
events {{ worker_connections 1024; }}
http {{
    include /etc/nginx/mime.types;
    sendfile on;
    tcp_nopush off;
    access_log off;
    client_body_temp_path {prefix}/body;
    proxy_temp_path {prefix}/proxy;
    fastcgi_temp_path {prefix}/fastcgi;
    uwsgi_temp_path {prefix}/uwsgi;
    scgi_temp_path {prefix}/scgi;
    server {{
        listen 127.0.0.1:{self.port};
        root {self.docroot};{self.extra_server_config}
    }}
}}
"""

    def command(self, conf):
        return ["nginx", "-p", self.prefix, "-c", conf, "-e", "stderr"]


class H2o(Peer):
    """In the foreground, its event loops on `num-threads` threads of one process. It writes
    no access log unless told where."""
    name = "h2o"

    def config(self, threads):
        return f"""listen:
  host: 127.0.0.1
  port: {self.port}
num-threads: {threads}
error-log: {self.error_log}
hosts:
  default:
    paths:
      /:
        file.dir: {self.docroot}
"""

    def command(self, conf):
        return ["h2o", "-c", conf]


PEERS = [Nginx, H2o]


class Floor(Peer):
    """The floor server, its port and folder on its command line."""
    name = "floor"

    def __init__(self, binary, work, contents, cpus):
        self.binary = binary
        super().__init__(work, contents, cpus)

    def config(self, threads):
        return ""  # it takes one thread per processor it may run on

    def command(self, conf):
        return [self.binary, str(self.port), self.docroot]


def floor_binary(ziphost_binary):
    path = os.path.join(os.path.dirname(ziphost_binary), "floor_server")
    if not os.access(path, os.X_OK):
        sys.exit(f"bench: {path} is missing; build it with cmake --build "
                 f"{os.path.dirname(ziphost_binary)} --target floor_server")
    return path


def parse_duration_us(text):
    value, unit = re.fullmatch(r"([\d.]+)(us|ms|s|m)", text).groups()
    return float(value) * {"us": 1, "ms": 1e3, "s": 1e6, "m": 6e7}[unit]


def children_seconds():
    usage = resource.getrusage(resource.RUSAGE_CHILDREN)
    return usage.ru_utime + usage.ru_stime


def run_wrk(server, path, clients, cpus, seconds):
    """One run of wrk on `cpus` against `server`: its figures, the server's processor time
    per request, the share of wrk's threads' time that wrk was busy and how many of the
    server's threads were busy for a tenth of the run or more."""
    threads = min(clients, len(cpus))
    args = [f"-t{threads}", f"-c{clients}", f"-d{seconds}s", "--latency"]
    pids = server.pids()  # listed once: a peer's listing walks all of /proc
    ticks_before = thread_ticks(pids)
    server_before, client_before = processor_seconds(pids), children_seconds()
    machine_before = machine_seconds()
    started = time.monotonic()
    proc = subprocess.run(["wrk", *args, f"http://127.0.0.1:{server.port}/{path}"],
                          capture_output=True, text=True, timeout=seconds + 60,
                          preexec_fn=pinned_to(cpus))
    wall = time.monotonic() - started
    machine = machine_seconds() - machine_before  # first: the reads below are not the run's
    client = children_seconds() - client_before
    server_seconds = processor_seconds(pids) - server_before
    ticks_after = thread_ticks(pids)
    busy_threads = sum(1 for tid, t in ticks_after.items()
                       if t - ticks_before.get(tid, 0) >= wall * TICKS / 10)
    out = proc.stdout
    if proc.returncode != 0 or "Requests/sec" not in out:
        sys.exit(f"bench: wrk failed:\n{out}{proc.stderr}")
    for line in out.splitlines():
        if "Non-2xx" in line:
            fail_on_answer(server, path, f"{' '.join(args)}: {line.strip()}")
        if "Socket errors" in line:
            print(f"bench: {server.name} /{path} {' '.join(args)}: {line.strip()}",
                  file=sys.stderr)
    requests = int(re.search(r"(\d+) requests in", out).group(1))
    return {
        "rps": float(re.search(r"Requests/sec:\s+([\d.]+)", out).group(1)),
        "p50": parse_duration_us(re.search(r"\s50%\s+(\S+)", out).group(1)),
        "p99": parse_duration_us(re.search(r"\s99%\s+(\S+)", out).group(1)),
        "cpu": server_seconds * 1e6 / max(requests, 1),
        "client_cpu": client * 1e6 / max(requests, 1),
        "machine_cpu": machine * 1e6 / max(requests, 1),
        "busy": client / (wall * threads),
        "threads": busy_threads,
    }


def best(runs):
    """The best of each figure among the runs the client did not decide; a row all of whose
    runs it decided keeps their best, marked."""
    counted = [r for r in runs if r["busy"] < CLIENT_BOUND] or runs
    return {
        "rps": max(r["rps"] for r in counted),
        "p50": min(r["p50"] for r in counted),
        "p99": min(r["p99"] for r in counted),
        "cpu": min(r["cpu"] for r in counted),
        "client_cpu": min(r["client_cpu"] for r in counted),
        "both_cpu": min(r["cpu"] + r["client_cpu"] for r in counted),
        "machine_cpu": min(r["machine_cpu"] for r in counted),
        "busy": min(r["busy"] for r in counted),
        "threads": (min(r["threads"] for r in counted), max(r["threads"] for r in counted)),
        "client_bound": all(r["busy"] >= CLIENT_BOUND for r in runs),
    }


def measure(servers, cpus):
    """Each file and number of clients on every server in turn, in rounds; the order is
    reversed in every other round. Each server first serves each file for a moment unmeasured,
    so that no row counts ziphost's first inflating of an entry nor anybody's first faults."""
    runs = {}
    for path in FILES:
        for server in servers:
            run_wrk(server, path, 1, cpus, WARM_UP_SECONDS)
        for clients in CLIENTS:
            rounds, seconds = ((ONE_CLIENT_ROUNDS, ONE_CLIENT_SECONDS) if clients == 1
                               else (ROUNDS, SECONDS))
            for round_ in range(rounds):
                for server in servers if round_ % 2 == 0 else reversed(servers):
                    runs.setdefault((server.name, path, clients), []).append(
                        run_wrk(server, path, clients, cpus, seconds))
    return {key: best(value) for key, value in runs.items()}


def fmt_us(us):
    if us >= 1e6:
        return f"{us / 1e6:.2f}s"
    return f"{us / 1000:.2f}ms" if us >= 1000 else f"{us:.0f}us"


# Each ratio column: its figure, and whether the goal is a floor (req/s) or a ceiling. The
# last two, server and client together and the whole machine, show where a row's processor
# time moved: on loopback the kernel sends and acknowledges in whichever side's context is at
# hand, and leaves what is left over to its softirq threads.
RATIOS = [("rps", "req/s", True), ("p99", "p99", False), ("cpu", "CPU", False),
          ("both_cpu", "CPU+wrk", False), ("machine_cpu", "machine", False)]


def unless_client(bound):
    """A goal that counts on the rows the client did not decide."""
    return bound, lambda clients, decided_by_client: not decided_by_client


def threads_text(span):
    low, high = span
    return str(low) if low == high else f"{low}-{high}"


def figures_line(path, clients, name, r, size):
    return (f"{path:<11}{clients:>7} {name:<22}{r['rps']:>9.0f}{r['rps'] * size / (1 << 20):>9.1f}"
            f"{fmt_us(r['p50']):>9}{fmt_us(r['p99']):>9}{r['cpu']:>9.1f}{r['client_cpu']:>9.1f}"
            f"{r['machine_cpu']:>9.1f}{r['busy']:>6.0%}{threads_text(r['threads']):>8}")


def ratio_line(path, clients, label, o, b, goals, decided_by_client):
    """One row's ratios o/b, each that misses its goal marked; the line and the misses that
    count."""
    line, misses = f"{path:<11}{clients:>7} {label:<22}", []
    for key, name, floor in RATIOS:
        ratio = o[key] / b[key]
        bound, counts = goals.get(key, (None, None))
        missed = bound is not None and (ratio < bound if floor else ratio > bound)
        line += f"{ratio:>8.2f}{'*' if missed else ' '}"
        if missed and counts(clients, decided_by_client):
            misses.append(f"{path} {clients} {name} {ratio:.3f}")
    return line, misses


def print_rows(title, bases, other, results, sizes, goals, references=()):
    """Prints one table: for each file and number of clients the figures of every server of
    `bases`, of `references` and of `other`, then a line of ratios other/base for each base and
    reference. The best base of a row is the one with the most requests/s; `goals` maps a ratio
    to its bound against the best base and to the rows where a miss counts (never against a
    reference). Returns the misses that count, the rows the client decided and each row's best
    base."""
    print(title)
    print(f"{'file':<11}{'clients':>7} {'server':<22}{'req/s':>9}{'MiB/s':>9}{'p50':>9}{'p99':>9}"
          f"{'CPU us':>9}{'wrk us':>9}{'all us':>9}{'busy':>6}{'threads':>8}")
    print(f"{'':<19}{'ratio':<22}" + "".join(f"{label:>9}" for _, label, _ in RATIOS))
    misses, client_rows, best_bases = [], [], []
    for path in FILES:
        for clients in CLIENTS:
            row = {name: results[(name, path, clients)]
                   for name in (*bases, *references, other)}
            best_base = max(bases, key=lambda base: row[base]["rps"])
            best_bases.append(best_base)
            decided_by_client = row[best_base]["client_bound"] or row[other]["client_bound"]
            if decided_by_client:
                client_rows.append(f"{path} {clients}")
            for name, figures in row.items():
                print(figures_line(path, clients, name, figures, sizes[path]))
            for base in (*bases, *references):
                best = base == best_base
                line, missed = ratio_line(path, clients, f"{other}/{base}", row[other], row[base],
                                          goals if best else {}, decided_by_client)
                if best and len(bases) > 1:
                    line += "  best"
                    missed = [f"{miss} against {base}" for miss in missed]
                misses += missed
                print(line + ("  client" if decided_by_client else ""))
    print()
    return misses, client_rows, best_bases


def main():
    if len(sys.argv) not in (3, 4):
        sys.exit(__doc__)
    binary, work = os.path.abspath(sys.argv[1]), os.path.abspath(sys.argv[2])
    baseline = os.path.abspath(sys.argv[3]) if len(sys.argv) == 4 else None
    floor = floor_binary(binary)
    os.makedirs(work, exist_ok=True)
    os.environ["PATH"] += os.pathsep + "/usr/sbin"
    for tool in (*(peer.name for peer in PEERS), "wrk"):
        if not shutil.which(tool):
            sys.exit(f"bench: {tool} is missing; run bench/install-tools")
    client_cpus, server_cpus = processor_halves()
    limit = os.environ.get("ZIPHOST_BENCH_SERVER_PROCESSORS", "").strip()
    if limit:
        if not limit.isdigit() or int(limit) < 1:
            sys.exit(f"bench: ZIPHOST_BENCH_SERVER_PROCESSORS: {limit!r} is not a number of "
                     "processors (say 2)")
        server_cpus = server_cpus[:int(limit)]
    # This script waits on the client's side too, off the servers' processors.
    os.sched_setaffinity(0, client_cpus)
    small, large, contents = make_fixtures(work)
    sizes = {name: len(data) for name, data in contents.items()}
    packed = zipfile.ZipFile(small).getinfo("zul-master/big.bin").compress_size
    print("files: " + ", ".join(f"{n} {s} bytes" for n, s in sizes.items()) +
          f"; big.bin deflates to {packed / sizes['big.bin']:.0%}")
    print(f"wrk on processors {client_cpus[0]}-{client_cpus[-1]}, one thread each; servers on "
          f"{server_cpus[0]}-{server_cpus[-1]} (nginx: {len(server_cpus)} workers, h2o and "
          f"floor: {len(server_cpus)} threads); "
          f"best of {ROUNDS} rounds of {SECONDS} s (one client: {ONE_CLIENT_ROUNDS} of "
          f"{ONE_CLIENT_SECONDS} s)\n")

    startups = []
    for _ in range(3):
        probe = Ziphost("probe", binary, large, server_cpus)
        startups.append(probe.startup_ms)
        probe.close()

    servers = []
    try:
        servers += [peer(work, contents, server_cpus) for peer in PEERS]
        servers.append(Floor(floor, work, contents, server_cpus))
        ziphost = Ziphost("ziphost", binary, small, server_cpus)
        servers.append(ziphost)
        servers.append(Ziphost("ziphost large", binary, large, server_cpus))
        servers.append(Ziphost("ziphost again", binary, small, server_cpus))
        if baseline:
            servers.append(Ziphost("baseline", baseline, small, server_cpus))
        for server in servers:
            check_answers(server, contents)
        results = measure(servers, client_cpus)
        peak = ziphost.status("VmHWM")
    finally:
        for server in servers:
            server.close()

    print("CPU us: the server's processor time per request; wrk us: the client's; all us: "
          "every processor's busy time per request (the kernel counts it at its clock's "
          "ticks, so it reads low where processors often sleep: one client); busy: how "
          f"busy wrk's threads were (from {CLIENT_BOUND:.0%} the client decides the row: marked "
          "\"client\"); threads: how many of the server's threads were busy a tenth of a run "
          "or more (fewest-most over the rounds counted); best: the peer with the most requests/s in that row, against which "
          "the goals count; *: a ratio that misses its goal.\n")
    peers = [peer.name for peer in PEERS]
    misses, client_rows, best_peers = print_rows(
        "small archive (3 entries); ratios ziphost/peer (goals against the best peer: req/s "
        ">= 1 unless the client decides, p99 <= 1 at 64 and more clients, machine <= 1) and "
        "ziphost/floor (no goals: how close the row is to this machine's limit)",
        peers, "ziphost", results, sizes,
        {"rps": unless_client(1.0), "p99": (1.0, lambda clients, _: clients >= 64),
         "machine_cpu": (1.0, lambda clients, decided_by_client: True)}, references=["floor"])
    large_misses, large_client_rows, _ = print_rows(
        f"large archive ({PADDING_ENTRIES + 3:,} entries); ratios large/small "
        "(goals: req/s >= 0.95, p99 and CPU <= 1.05, unless the client decides)",
        ["ziphost"], "ziphost large", results, sizes,
        {"rps": unless_client(0.95), "p99": unless_client(1.05), "cpu": unless_client(1.05)})
    print_rows("the same ziphost twice, two processes on the small archive: how far apart this "
               "run's machine alone sets two equal servers (no goals)",
               ["ziphost"], "ziphost again", results, sizes, {})
    if baseline:
        print_rows(f"the baseline ({baseline}) against ziphost on the small archive; ratios "
                   "ziphost/baseline (no goals: compare with the two equal servers above)",
                   ["baseline"], "ziphost", results, sizes, {})
    misses += [f"large: {m}" for m in large_misses]
    client_rows += [f"large: {r}" for r in large_client_rows]

    print(f"start to start line, {PADDING_ENTRIES + 3}-entry archive: "
          + ", ".join(f"{s:.0f}" for s in startups) + " ms (goal: under 100 ms)")
    print(f"ziphost peak RSS (VmHWM) over the small-archive loads: {peak / 1024:.1f} MiB "
          "(goal: under 64 MiB + the 128 MiB cache bound)")
    if min(startups) >= 100:
        misses.append(f"start-up {min(startups):.0f} ms")
    if peak >= (64 + 128) * 1024:
        misses.append(f"peak RSS {peak / 1024:.1f} MiB")
    print("best peer by requests/s: " + ", ".join(
        f"{peer} on {best_peers.count(peer)} of {len(best_peers)} rows" for peer in peers))
    print("decided by the client: " + ("; ".join(client_rows) or "none"))
    print("goals missed: " + ("; ".join(misses) if misses else "none"))


if __name__ == "__main__":
    main()
