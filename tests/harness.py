"""Shared pieces of the black-box tests: start the built ziphost, speak raw HTTP to it,
build zip fixtures. Standard library only; loopback only; every process started here is
stopped by its process id."""

import os
import random
import re
import shlex
import signal
import socket
import subprocess
import tempfile
import threading
import time
import unittest
import zipfile

# The command that starts ziphost; ZIPHOST_CMD (a shell-quoted command line) wins over
# ZIPHOST_BIN, so the same tests can drive another build.
ZIPHOST_CMD = shlex.split(os.environ.get("ZIPHOST_CMD", "")) or [
    os.environ.get("ZIPHOST_BIN",
                   os.path.join(os.path.dirname(__file__), "..", "build", "ziphost"))
]
PREFIX = re.compile(rb"^\d{4}/\d{2}/\d{2} \d{2}:\d{2}:\d{2} ", re.M)

# The Windows build runs under Wine. Windows has no SIGTERM (Wine ends the process at
# once on it), so there the graceful stop from outside is the page's stop request. A file
# that cannot hold under Wine at all carries the label posix (tests/CMakeLists.txt); a
# single case of a file that runs there says so with skip_under_wine and its reason.
UNDER_WINE = os.path.basename(ZIPHOST_CMD[0]) in ("wine", "wine64")
# A sanitizer build of ziphost (tests/CMakeLists.txt sets it).
SANITIZED = os.environ.get("ZIPHOST_SANITIZED") == "1"


def skip_under_wine(reason):
    return unittest.skipIf(UNDER_WINE, "under Wine: " + reason)


def windows_path(path):
    """The Windows name of a Linux path under Wine's drive Z:."""
    return "Z:" + os.path.abspath(path).replace("/", "\\")


# Windows' console control events, as tests/win32/console_event.cc sends them.
CTRL_C, CTRL_BREAK, CTRL_CLOSE, CTRL_LOGOFF, CTRL_SHUTDOWN = 0, 1, 2, 5, 6


def console_event_command(event):
    """Under Wine: the command that starts ziphost through the console_event helper, which
    sends it `event` once a line is written to the helper's standard input."""
    return [ZIPHOST_CMD[0], os.environ["ZIPHOST_CONSOLE_EVENT"], str(event),
            windows_path(ZIPHOST_CMD[-1])]
# What a sanitizer build of ziphost writes when it finds a fault: any of these in its
# standard error fails the test, however the process ended.
SANITIZER_REPORT = re.compile(
    rb"==\d+==ERROR: \w+Sanitizer|WARNING: ThreadSanitizer|runtime error: |SUMMARY: \w+Sanitizer")


def check_no_sanitizer_report(stderr):
    match = SANITIZER_REPORT.search(stderr)
    if match:
        start = max(0, match.start() - 200)
        raise AssertionError("sanitizer report from ziphost:\n"
                             + stderr[start:start + 6000].decode(errors="replace"))


def wait_until(check, timeout, interval=0.01):
    """Calls `check` until it gives a true value or `timeout` seconds pass; gives its last value."""
    deadline = time.monotonic() + timeout
    while True:
        value = check()
        if value or time.monotonic() >= deadline:
            return value
        time.sleep(interval)


def names_left_in(folder):
    """The names in `folder` once an ended ziphost's files are closed. Wine closes a
    process's handles, and removes the files marked to go with them, only after the Unix
    process has ended: there this waits, bounded, for the folder to empty."""
    if UNDER_WINE:
        wait_until(lambda: not os.listdir(folder), 10, 0.05)
    return os.listdir(folder)


def accepts(port):
    try:
        socket.create_connection(("127.0.0.1", port), timeout=1).close()
        return True
    except OSError:
        return False


def wait_listening(port, timeout=10):
    """The start line comes before the listener is up; this waits for the listener."""
    if not wait_until(lambda: accepts(port), timeout):
        raise AssertionError("ziphost is not listening on %d" % port)


# Tests run side by side: port 0 handed two of them the same port, which one ziphost then
# listened on and the other's test talked to. Ports picked at random below the range the
# kernel hands out (32768 and up, for port 0 and for clients) rarely meet.
_ports = random.Random(os.getpid() ^ time.time_ns())


def free_port():
    for _ in range(200):
        port = _ports.randrange(20000, 32768)
        with socket.socket() as s:
            try:
                s.bind(("127.0.0.1", port))
                return port
            except OSError:
                continue
    raise AssertionError("no free port between 20000 and 32767")


def make_zip(path, entries, method=zipfile.ZIP_DEFLATED):
    """entries: (name, bytes) pairs, or (name, bytes, method); duplicates allowed."""
    import warnings
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")  # duplicate names are a fixture, not a mistake
        with zipfile.ZipFile(path, "w") as z:
            for e in entries:
                name, data = e[0], e[1]
                info = zipfile.ZipInfo(name, date_time=(2024, 3, 3, 14, 5, 9))
                info.compress_type = e[2] if len(e) > 2 else method
                info.external_attr = 0o644 << 16
                z.writestr(info, data)
    return path


class Ziphost:
    """One running ziphost. Its standard error is collected as it comes; `command` starts
    it in place of ZIPHOST_CMD, and `popen` are more options for Popen (the user it runs
    as)."""

    def __init__(self, args, cwd, stdin=subprocess.DEVNULL, env=None, wait_start=True,
                 port=None, command=ZIPHOST_CMD, **popen):
        self.port = port
        cmd = list(command) + list(args)
        self.proc = subprocess.Popen(cmd, cwd=cwd, stdin=stdin, stdout=subprocess.PIPE,
                                     stderr=subprocess.PIPE, env=env,
                                     start_new_session=True, **popen)
        self._err = bytearray()
        self._lock = threading.Lock()
        self._reader = threading.Thread(target=self._read, daemon=True)
        self._reader.start()
        if wait_start:
            self.wait_for_log(rb"Starting  ")
            if self.port:
                self.wait_listening()

    def _read(self):
        for chunk in iter(lambda: self.proc.stderr.read1(65536), b""):
            with self._lock:
                self._err += chunk

    def log(self):
        """Standard error so far."""
        with self._lock:
            return bytes(self._err)

    def entries(self):
        """Log entries without their date-and-time prefix."""
        return PREFIX.sub(b"", self.log()).decode("utf-8", "replace").splitlines()

    def wait_for_log(self, pattern, timeout=10):
        def logged_or_ended():
            return re.search(pattern, self.log()) or self.proc.poll() is not None

        wait_until(logged_or_ended, timeout)
        ended = self.proc.poll() is not None
        if ended:
            self._reader.join(2)  # the last lines may still be on their way
        if re.search(pattern, self.log()):
            return
        if ended:
            raise AssertionError(f"ziphost ended ({self.proc.returncode}) before "
                                 f"{pattern!r}; log:\n{self.log().decode(errors='replace')}")
        raise AssertionError(f"no {pattern!r} in log:\n{self.log().decode(errors='replace')}")

    def wait_listening(self, timeout=10):
        wait_listening(self.port, timeout)

    def wait(self, timeout=10):
        """Exit status; the process is killed if it does not end in time."""
        try:
            code = self.proc.wait(timeout)
        except subprocess.TimeoutExpired:
            self.kill()
            raise AssertionError("ziphost did not end within %s s; log:\n%s"
                                 % (timeout, self.log().decode(errors="replace")))
        self._reader.join(2)
        return code

    def terminate(self):
        """Asks for the graceful stop: SIGTERM, or under Wine the page's stop request."""
        if self.proc.poll() is not None:
            return
        if not UNDER_WINE:
            os.kill(self.proc.pid, signal.SIGTERM)
            return
        stop = (b"POST /offlinehandler HTTP/1.1\r\nHost: localhost\r\nX-Action: stop\r\n"
                b"Content-Length: 0\r\n\r\n")
        # The reply comes once the shutdown has begun; nobody needs to wait for it here.
        try:
            sock = socket.create_connection(("127.0.0.1", self.port), timeout=10)
            self._stop_sock = sock
            sock.sendall(stop)
        except ConnectionError:
            return  # refused or reset: the listener is closing, a stop is under way already

    def kill(self):
        if self.proc.poll() is None:
            os.kill(self.proc.pid, signal.SIGKILL)
            self.proc.wait(5)

    def close(self):
        self.kill()
        if getattr(self, "_stop_sock", None):
            self._stop_sock.close()
        self._reader.join(2)
        pipes = [self.proc.stdin, self.proc.stdout]
        # A program the process started may still hold standard error open (Wine's own
        # services, when the first program of a fresh Wine starts them): the reader then
        # waits on, and closing its pipe would wait for the reader.
        if not self._reader.is_alive():
            pipes.append(self.proc.stderr)
        for f in pipes:
            if f:
                f.close()
        check_no_sanitizer_report(self.log())


class FakeBrowser:
    """A fake xdg-open, first on PATH in `env`, that records the addresses it is given.
    Under Wine, explorer hands an address on to it too."""

    SCRIPT = "#!/bin/sh\nprintf '%%s\\n' \"$@\" >> '%s'\n"

    def __init__(self, folder):
        self.bin = os.path.join(folder, "bin")
        os.mkdir(self.bin)
        self.record = os.path.join(folder, "browser-calls")
        program = os.path.join(self.bin, "xdg-open")
        with open(program, "w") as f:
            f.write(self.SCRIPT % self.record)
        os.chmod(program, 0o755)
        self.env = dict(os.environ, PATH=self.bin + os.pathsep + os.environ.get("PATH", ""))

    def calls(self):
        try:
            with open(self.record) as f:
                calls = f.read().splitlines()
        except FileNotFoundError:
            return []
        # Wine's explorer hands an address on with a "/" for its empty path.
        return [c[:-1] if UNDER_WINE and c.count("/") == 3 and c.endswith("/") else c
                for c in calls]

    # Under Wine, explorer took up to about 15 s to hand an address on while the other
    # black-box tests ran their own Wine programs beside it.
    def wait_for_calls(self, count, timeout=40 if UNDER_WINE else 10):
        wait_until(lambda: len(self.calls()) >= count, timeout, 0.05)
        return self.calls()


class Response:
    def __init__(self, status, reason, headers, body, raw_head):
        self.status, self.reason, self.headers, self.body = status, reason, headers, body
        self.raw_head = raw_head

    def header(self, name, default=None):
        for k, v in self.headers:
            if k.lower() == name.lower():
                return v
        return default

    def has(self, name):
        return any(k.lower() == name.lower() for k, _ in self.headers)


class Connection:
    """A raw HTTP/1.x connection: send bytes, read exactly one framed response."""

    def __init__(self, port, host="127.0.0.1", timeout=10):
        self.sock = socket.create_connection((host, port), timeout=timeout)
        self.buf = b""

    def send(self, data):
        self.sock.sendall(data)

    def _fill(self):
        chunk = self.sock.recv(1 << 20)
        if not chunk:
            return False
        self.buf += chunk
        return True

    def _take(self, n):
        while len(self.buf) < n:
            if not self._fill():
                raise ConnectionError("closed after %d of %d bytes" % (len(self.buf), n))
        out, self.buf = self.buf[:n], self.buf[n:]
        return out

    def _line(self):
        while b"\r\n" not in self.buf:
            if not self._fill():
                raise ConnectionError("closed in the middle of a line")
        line, self.buf = self.buf.split(b"\r\n", 1)
        return line

    def read_response(self, head_only=False):
        while b"\r\n\r\n" not in self.buf:
            if not self._fill():
                raise ConnectionError("closed before a whole head: %r" % self.buf)
        head, self.buf = self.buf.split(b"\r\n\r\n", 1)
        lines = head.split(b"\r\n")
        _, code, *reason = lines[0].decode().split(" ", 2)
        headers = [tuple(x.strip() for x in l.decode().split(":", 1)) for l in lines[1:]]
        r = Response(int(code), reason[0] if reason else "", headers, b"", head)
        if head_only or r.status in (100, 204, 304):
            return r
        if (r.header("Transfer-Encoding") or "").lower() == "chunked":
            body = b""
            while True:
                size = int(self._line().split(b";")[0], 16)
                if size == 0:
                    while self._line():
                        pass
                    break
                body += self._take(size)
                self._line()
            r.body = body
        elif r.has("Content-Length"):
            r.body = self._take(int(r.header("Content-Length")))
        else:
            while self._fill():
                pass
            r.body, self.buf = self.buf, b""
        return r

    def close(self):
        self.sock.close()


def request(port, method="GET", target="/", headers=(), body=None, version="HTTP/1.1",
            host="localhost"):
    """One request on a fresh connection; returns the Response."""
    lines = ["%s %s %s" % (method, target, version)]
    if host is not None:
        lines.append("Host: %s" % host)
    lines += ["%s: %s" % kv for kv in headers]
    if body is not None:
        lines.append("Content-Length: %d" % len(body))
    data = ("\r\n".join(lines) + "\r\n\r\n").encode("latin-1") + (body or b"")
    c = Connection(port)
    try:
        c.send(data)
        return c.read_response(head_only=(method == "HEAD"))
    finally:
        c.close()


class ZiphostTest(unittest.TestCase):
    """A test case with a temporary working directory and ziphosts stopped at the end."""

    scratch_parent = None  # the folder it is made in; None is the system's temporary one

    def setUp(self):
        self.tmp = tempfile.TemporaryDirectory(dir=self.scratch_parent)
        self.dir = self.tmp.name
        self.addCleanup(self.tmp.cleanup)

    def path(self, *parts):
        return os.path.join(self.dir, *parts)

    def start(self, *args, cwd=None, **kw):
        """Starts ziphost on a free port with -browse=false; extra args come last."""
        port = kw.pop("port", None) or free_port()
        z = Ziphost(["-browse=false", "-port", str(port)] + list(args),
                    cwd=cwd or self.dir, port=port, **kw)
        self.addCleanup(z.close)
        return z

    def run_ziphost(self, *args, timeout=10, **kw):
        """Runs ziphost to its end; returns (status, stderr bytes)."""
        p = subprocess.run(list(ZIPHOST_CMD) + list(args), cwd=kw.pop("cwd", self.dir),
                           stdin=subprocess.DEVNULL, capture_output=True, timeout=timeout,
                           **kw)
        check_no_sanitizer_report(p.stderr)
        return p.returncode, p.stderr


class SharedZiphostTest(unittest.TestCase):
    """One ziphost for the whole class, on the archive app.zip that `make_archive(path)`
    writes, for tests that only read: `cls.port`, `cls.zip`, `cls.z`."""

    @classmethod
    def make_archive(cls, path):
        raise NotImplementedError

    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.TemporaryDirectory()
        cls.zip = os.path.join(cls.tmp.name, "app.zip")
        cls.make_archive(cls.zip)
        cls.port = free_port()
        cls.z = Ziphost(["-browse=false", "-port", str(cls.port), "-tgtzip", cls.zip],
                        cwd=cls.tmp.name, port=cls.port)

    @classmethod
    def tearDownClass(cls):
        cls.z.close()
        cls.tmp.cleanup()


# Logged after the start line by a ziphost that listens on every interface (-bind=).
EVERY_INTERFACE_WARNING = (
    "Warning: listening on every interface, not loopback only: every machine that reaches "
    "it can store exports, run the post-export script and stop ziphost")


# The source tree, for files the tests compare against (the add-on script).
SOURCE_DIR = os.path.abspath(os.path.join(os.path.dirname(__file__), ".."))


def jsaddon_bytes():
    """The add-on exactly as the build embeds it."""
    with open(os.path.join(SOURCE_DIR, "src", "ziphandler", "jsaddon.js"), "rb") as f:
        return f.read()


def demo_bytes(name):
    """A file of the bundled demo page, as the demo archive holds it below zul-master/."""
    with open(os.path.join(SOURCE_DIR, "demo", "site", name), "rb") as f:
        return f.read()


def _headers_of(data, name):
    """(central record offset, local header offset) of every entry called `name`."""
    import struct
    eocd = data.rfind(b"PK\x05\x06")
    count, _, cd_offset = struct.unpack_from("<HII", data, eocd + 10)
    found, pos = [], cd_offset
    for _ in range(count):
        name_len, extra_len, comment_len = struct.unpack_from("<HHH", data, pos + 28)
        local = struct.unpack_from("<I", data, pos + 42)[0]
        if data[pos + 46:pos + 46 + name_len] == name.encode():
            found.append((pos, local))
        pos += 46 + name_len + extra_len + comment_len
    if not found:
        raise KeyError(name)
    return found


def patch_zip(path, name, method=None, crc=None, first_data_byte=None):
    """Damages the entries called `name` in a written zip: a compression method or a
    CRC-32 in both their headers, or the first byte of their stored data."""
    import struct
    with open(path, "rb") as f:
        data = bytearray(f.read())
    for central, local in _headers_of(bytes(data), name):
        if method is not None:
            struct.pack_into("<H", data, central + 10, method)
            struct.pack_into("<H", data, local + 8, method)
        if crc is not None:
            struct.pack_into("<I", data, central + 16, crc)
            struct.pack_into("<I", data, local + 14, crc)
        if first_data_byte is not None:
            name_len, extra_len = struct.unpack_from("<HH", data, local + 26)
            data[local + 30 + name_len + extra_len] = first_data_byte
    with open(path, "wb") as f:
        f.write(data)
    return path
