#!/usr/bin/env python3
"""ziphost against nginx on the same three files, one server at a time, on loopback.

Usage: compare.py ZIPHOST_BINARY WORK_DIR

Builds the fixtures in WORK_DIR (an index page, jquery.min.js as app.js, an 8 MiB file
that deflates to about 76 %), zips them deflated below zul-master/ (once alone, once among
100,000 small entries), unpacks the same files for nginx, and loads each server with wrk,
one server at a time, three times (the best run counts: a shared machine has slow moments).
Prints one table of requests/s, MiB/s, p50 and p99 per file, load and server, the ratio
ziphost/nginx, then the rows for the large archive, its start-up time and ziphost's peak
RSS. Every process started here is stopped by its pid.
"""

import os
import random
import re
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
LOADS = [("64 clients", ["-t4", "-c64", "-d10s"]), ("1 client", ["-t1", "-c1", "-d5s"])]
FILES = ["index.html", "app.js", "big.bin"]
PADDING_ENTRIES = 100_000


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
    docroot = os.path.join(work, "www")
    os.makedirs(docroot, exist_ok=True)
    for name, data in contents.items():
        with open(os.path.join(docroot, name), "wb") as f:
            f.write(data)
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
    return docroot, small, large, {n: len(d) for n, d in contents.items()}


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


class Ziphost:
    def __init__(self, binary, archive):
        self.port = free_port()
        started = time.monotonic()
        self.proc = subprocess.Popen(
            [binary, "-browse=false", "-bind", "127.0.0.1", "-port", str(self.port),
             "-tgtzip", archive],
            stdin=subprocess.PIPE, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
        line = self.proc.stderr.readline()
        self.startup_ms = (time.monotonic() - started) * 1000
        if b"Starting" not in line:
            stop(self.proc)
            sys.exit(f"bench: ziphost did not start: {line!r}")
        wait_for_port(self.port, self.proc)

    def peak_rss_kib(self):
        with open(f"/proc/{self.proc.pid}/status") as f:
            for line in f:
                if line.startswith("VmHWM:"):
                    return int(line.split()[1])
        return 0

    def close(self):
        stop(self.proc)


class Nginx:
    def __init__(self, work, docroot):
        self.port = free_port()
        prefix = os.path.join(work, "nginx")
        os.makedirs(os.path.join(prefix, "logs"), exist_ok=True)
        conf = os.path.join(prefix, "nginx.conf")
        with open(conf, "w") as f:
            f.write(f"""worker_processes auto;
daemon off;
pid {prefix}/nginx.pid;
error_log {prefix}/logs/error.log;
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
        root {docroot};
    }}
}}
""")
        self.proc = subprocess.Popen(["nginx", "-p", prefix, "-c", conf, "-e", "stderr"],
                                     stdout=subprocess.DEVNULL)
        wait_for_port(self.port, self.proc)

    def close(self):
        stop(self.proc, signal.SIGQUIT)


def parse_duration_us(text):
    value, unit = re.fullmatch(r"([\d.]+)(us|ms|s|m)", text).groups()
    return float(value) * {"us": 1, "ms": 1e3, "s": 1e6, "m": 6e7}[unit]


def run_wrk(port, path, args):
    proc = subprocess.run(["wrk", *args, "--latency", f"http://127.0.0.1:{port}/{path}"],
                          capture_output=True, text=True, timeout=120)
    out = proc.stdout
    if proc.returncode != 0 or "Requests/sec" not in out:
        sys.exit(f"bench: wrk failed:\n{out}{proc.stderr}")
    for line in out.splitlines():
        if "Non-2xx" in line or "Socket errors" in line:
            print(f"bench: /{path} {' '.join(args)}: {line.strip()}", file=sys.stderr)
    rps = float(re.search(r"Requests/sec:\s+([\d.]+)", out).group(1))
    p50 = parse_duration_us(re.search(r"\s50%\s+(\S+)", out).group(1))
    p99 = parse_duration_us(re.search(r"\s99%\s+(\S+)", out).group(1))
    return {"rps": rps, "p50": p50, "p99": p99}


def fmt_us(us):
    return f"{us / 1000:.2f}ms" if us >= 1000 else f"{us:.0f}us"


def measure(servers, sizes, rounds=3):
    """Each file and load on every server in turn, the order reversed in every other round
    so that a busy moment of a shared machine falls on all servers alike; the best of the
    rounds counts."""
    results = [{} for _ in servers]
    for path in FILES:
        for load, args in LOADS:
            for round_ in range(rounds):
                order = list(zip(servers, results))
                for server, result in order if round_ % 2 == 0 else reversed(order):
                    r = run_wrk(server.port, path, args)
                    r["mibs"] = r["rps"] * sizes[path] / (1 << 20)
                    best = result.get((path, load))
                    if best is None or r["rps"] > best["rps"]:
                        result[(path, load)] = r
    return results


def print_rows(title, names, runs, compare_p99):
    """Prints one table; returns the rows that miss a goal (ratio below 1.0 for nginx,
    0.95 for the small archive, or a p99 above the baseline's)."""
    print(title)
    print(f"{'file':<11}{'load':<12}{'server':<14}{'req/s':>11}{'MiB/s':>10}{'p50':>10}"
          f"{'p99':>10}{'ratio':>8}" + (f"{'p99<=':>7}" if compare_p99 else ""))
    base, misses = runs[0], []
    for path in FILES:
        for load, _ in LOADS:
            for name, run in zip(names, runs):
                r = run[(path, load)]
                extra = ""
                if run is not base:
                    b = base[(path, load)]
                    ratio = r["rps"] / b["rps"]
                    extra = f"{ratio:>8.2f}"
                    if ratio < (1.0 if compare_p99 else 0.95):
                        misses.append(f"{path} {load} {name}: ratio {ratio:.3f}")
                    if compare_p99:
                        p99_ok = r["p99"] <= b["p99"]
                        extra += f"{'yes' if p99_ok else 'no':>7}"
                        if not p99_ok:
                            misses.append(f"{path} {load} {name}: p99 {fmt_us(r['p99'])} "
                                          f"above {fmt_us(b['p99'])}")
                print(f"{path:<11}{load:<12}{name:<14}{r['rps']:>11.0f}{r['mibs']:>10.1f}"
                      f"{fmt_us(r['p50']):>10}{fmt_us(r['p99']):>10}{extra}")
    print()
    return misses


def main():
    if len(sys.argv) != 3:
        sys.exit(__doc__)
    binary, work = os.path.abspath(sys.argv[1]), os.path.abspath(sys.argv[2])
    os.makedirs(work, exist_ok=True)
    os.environ["PATH"] += os.pathsep + "/usr/sbin"
    for tool in ("nginx", "wrk"):
        if not shutil.which(tool):
            sys.exit(f"bench: {tool} is missing; run bench/install-tools")
    docroot, small, large, sizes = make_fixtures(work)
    packed = zipfile.ZipFile(small).getinfo("zul-master/big.bin").compress_size
    print("files: " + ", ".join(f"{n} {s} bytes" for n, s in sizes.items()) +
          f"; big.bin deflates to {packed / sizes['big.bin']:.0%}\n")

    startups = []
    for _ in range(3):
        probe = Ziphost(binary, large)
        startups.append(probe.startup_ms)
        probe.close()

    servers = []
    try:
        servers.append(Nginx(work, docroot))
        servers.append(Ziphost(binary, small))
        servers.append(Ziphost(binary, large))
        nginx_runs, zh_runs, big_runs = measure(servers, sizes)
        peak = servers[1].peak_rss_kib()
    finally:
        for server in servers:
            server.close()

    misses = print_rows("small archive (3 entries); ratio is ziphost/nginx requests/s",
                        ["nginx", "ziphost"], [nginx_runs, zh_runs], True)
    misses += print_rows("large archive (100,003 entries); ratio is large/small requests/s",
                         ["ziphost small", "ziphost large"], [zh_runs, big_runs], False)

    print(f"start to start line, {PADDING_ENTRIES + 3}-entry archive: "
          + ", ".join(f"{s:.0f}" for s in startups) + " ms (goal: under 100 ms)")
    print(f"ziphost peak RSS (VmHWM) over the small-archive loads: {peak / 1024:.1f} MiB "
          "(goal: under 64 MiB + the 128 MiB cache bound)")
    if min(startups) >= 100:
        misses.append(f"start-up {min(startups):.0f} ms")
    if peak >= (64 + 128) * 1024:
        misses.append(f"peak RSS {peak / 1024:.1f} MiB")
    print("goals missed: " + ("; ".join(misses) if misses else "none"))


if __name__ == "__main__":
    main()
