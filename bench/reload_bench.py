#!/usr/bin/env python3
"""A page of 300 files in headless Chromium, first load and reload, ziphost against nginx on
the same files.

Usage: reload_bench.py ZIPHOST_BINARY WORK_DIR

The page is the browser tests' app of 100 scripts, 100 style sheets and 100 images (2.4 MB,
tests/browser/many_files_app.mjs), zipped deflated below zul-master/ for ziphost and
unpacked for nginx. The processors are split in two halves as in compare.py: the browser on
the first, the servers on the second. Each of RUNS runs opens the page in a fresh browser
context (an empty cache) and then reloads it, once on each server, the order reversed in
every other run; bench/reload_pages.mjs drives the browser and checks that every reply was
200 or 304 and the page whole. nginx's files are given the age of a deployed site's (a
day), on which a browser bases how long it may reuse them unasked. Printed per server:
the median and the best load time of each kind, how the browser had the files (fetched,
revalidated or cached), then the ratios of the medians, ziphost over each nginx. The second
nginx has every file revalidated (`Cache-Control: no-cache`), as ziphost does.
Every process started here is stopped by its pid.
"""

import json
import os
import statistics
import subprocess
import sys
import time
import zipfile

from compare import Nginx, Ziphost, check_answers, pinned_to, processor_halves


class RevalidatingNginx(Nginx):
    """nginx told to have every file revalidated, as ziphost does: what the browser's 300
    revalidations cost on the fastest server here."""
    name = "nginx-revalidating"
    extra_server_config = "\n        add_header Cache-Control no-cache;"


ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
APP_SCRIPT = os.path.join(ROOT, "tests", "browser", "many_files_app.mjs")
DRIVER = os.path.join(ROOT, "bench", "reload_pages.mjs")
RUNS = 10
FILE_AGE_SECONDS = 86400


def make_app(work):
    """The app's files by name, and the archive that holds them."""
    site = os.path.join(work, "reload-app")
    subprocess.run(["node", APP_SCRIPT, site, "1"], check=True)
    contents = {}
    for name in sorted(os.listdir(site)):
        with open(os.path.join(site, name), "rb") as f:
            contents[name] = f.read()
    archive = os.path.join(work, "reload-app.zip")
    with zipfile.ZipFile(archive + ".part", "w", zipfile.ZIP_DEFLATED) as z:
        for name, data in contents.items():
            z.writestr(f"zul-master/{name}", data)
    os.replace(archive + ".part", archive)
    return contents, archive


def browse(servers, cpus):
    """The driver's loads, one dict per load."""
    args = [f"{s.name}=http://127.0.0.1:{s.port}/" for s in servers]
    proc = subprocess.run(["node", DRIVER, str(RUNS), *args], capture_output=True, text=True,
                          timeout=600, preexec_fn=pinned_to(cpus), cwd=ROOT)
    if proc.returncode != 0:
        sys.exit(f"reload_bench: the browser's runs failed:\n{proc.stdout}{proc.stderr}")
    return [json.loads(line) for line in proc.stdout.splitlines() if line.startswith("{")]


def files_by_how(loads):
    """How the browser had the page's files, on average per load."""
    return ", ".join(f"{statistics.mean(l['how'][how] for l in loads):.0f} {how}"
                     for how in ("fetched", "revalidated", "cached"))


def age_files(docroot, seconds):
    """A deployed site's files are older than the visit: the browser bases how long it
    may reuse a file without asking on its age (Last-Modified), and files written a moment
    ago would have it change from run to run."""
    when = time.time() - seconds
    for name in os.listdir(docroot):
        os.utime(os.path.join(docroot, name), (when, when))


def main():
    if len(sys.argv) != 3:
        sys.exit(__doc__)
    binary, work = sys.argv[1], sys.argv[2]
    os.makedirs(work, exist_ok=True)
    client_cpus, server_cpus = processor_halves()
    contents, archive = make_app(work)
    servers = []
    try:
        servers.append(Ziphost("ziphost", binary, archive, server_cpus))
        for kind in (Nginx, RevalidatingNginx):
            servers.append(kind(work, contents, server_cpus))
            age_files(servers[-1].docroot, FILE_AGE_SECONDS)
        for server in servers:
            check_answers(server, contents)
        loads = browse(servers, client_cpus)
    finally:
        for server in servers:
            server.close()

    print(f"\nA page of {len(contents) - 1} files ({sum(map(len, contents.values())) / 1e6:.1f} MB) "
          f"in headless Chromium, {RUNS} runs, a fresh context each; browser on processors "
          f"{client_cpus[0]}-{client_cpus[-1]}, servers on {server_cpus[0]}-{server_cpus[-1]}")
    print(f"nginx's files are {FILE_AGE_SECONDS // 3600} hours old; files per load: fetched whole, "
          "revalidated (304), cached (not asked for)")
    print(f"{'server':<20}{'load':<8}{'median ms':>10}{'best ms':>9}  files per load")
    medians = {}
    for server in servers:
        for kind in ("first", "reload"):
            mine = [l for l in loads if l["server"] == server.name and l["kind"] == kind]
            times = [l["ms"] for l in mine]
            medians[server.name, kind] = statistics.median(times)
            print(f"{server.name:<20}{kind:<8}{statistics.median(times):>10.0f}{min(times):>9.0f}"
                  f"  {files_by_how(mine)}")
    for peer in ("nginx", RevalidatingNginx.name):
        for kind in ("first", "reload"):
            print(f"ziphost/{peer}, {kind} load (medians): "
                  f"{medians['ziphost', kind] / medians[peer, kind]:.2f}")


if __name__ == "__main__":
    main()
