"""A ziphost started for a benchmark: on processors of its own, its output dropped, its
peak RSS read from /proc, stopped by its pid."""

import os
import signal
import socket
import subprocess
import sys
import time


def settled(read, seconds):
    """What `read` returns once it has held still for a second, or after `seconds`."""
    deadline, last, since = time.monotonic() + seconds, None, time.monotonic()
    while time.monotonic() < deadline:
        now = read()
        if now != last:
            last, since = now, time.monotonic()
        elif time.monotonic() - since >= 1:
            break
        time.sleep(0.1)
    return last


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


class ZiphostProcess:
    # `preexec_fn` runs in the child before ziphost starts (to set its limits).
    def __init__(self, binary, archive, cores, cwd=None, preexec_fn=None):
        self.port = free_port()
        cmd = ["taskset", "-c", ",".join(map(str, cores)), binary, "-browse=false",
               "-port", str(self.port), "-tgtzip", archive]
        self.proc = subprocess.Popen(cmd, cwd=cwd, stdin=subprocess.DEVNULL,
                                     stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                                     preexec_fn=preexec_fn)
        deadline = time.monotonic() + 10
        while time.monotonic() < deadline:
            try:
                socket.create_connection(("127.0.0.1", self.port), timeout=1).close()
                return
            except OSError:
                time.sleep(0.05)
        self.stop()
        sys.exit("%s: ziphost did not start" % os.path.basename(sys.argv[0]))

    def peak_rss_mib(self):
        with open("/proc/%d/status" % self.proc.pid) as f:
            for line in f:
                if line.startswith("VmHWM:"):
                    return int(line.split()[1]) / 1024
        return 0.0

    def stop(self):
        if self.proc.poll() is None:
            os.kill(self.proc.pid, signal.SIGKILL)
            self.proc.wait(10)
