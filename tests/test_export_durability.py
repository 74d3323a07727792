"""Exports that last: the system calls that publish one reach the disk in the order that
survives a power cut (Linux, traced with strace), and ziphost killed with SIGKILL at any
point of a slow export leaves the name with the earlier export or the new one, whole."""

import os
import re
import shutil
import signal
import subprocess
import sys
import time
import unittest

from harness import ZIPHOST_CMD, Connection, ZiphostTest, make_zip, wait_until

INDEX = b"<!DOCTYPE html><title>zul</title>\n"
TRACED = "trace=fsync,fdatasync,rename,renameat,renameat2"
# "1234  fsync(5</dir/.ziphost-1234-0.tmp>) = 0", "1234  rename("a", "b") = 0"
SYNC = re.compile(r'^\d+\s+f(?:data)?sync\(\d+<(.*)>\)\s+= 0$')
RENAME = re.compile(r'^\d+\s+rename(?:at2?)?\((?:[^,]+, )?"(.*)", (?:[^,]+, )?"(.*)"(?:, \w+)?\)\s+= 0$')


def strace_works():
    if not sys.platform.startswith("linux") or not shutil.which("strace"):
        return False
    return subprocess.run(["strace", "-qq", "-o", os.devnull, "true"]).returncode == 0


def export_head(name, action, length):
    lines = ["POST /offlinehandler HTTP/1.1", "Host: localhost", "X-Action: " + action,
             "Content-Length: %d" % length]
    if name is not None:
        lines.append("X-Savefile: " + name)
    return ("\r\n".join(lines) + "\r\n\r\n").encode()


def post(port, name, action, body):
    c = Connection(port)
    try:
        c.send(export_head(name, action, len(body)) + body)
        return c.read_response().body.decode()
    finally:
        c.close()


class DurabilityCase(ZiphostTest):

    def setUp(self):
        super().setUp()
        self.zip = make_zip(self.path("app.zip"), [("zul-master/index.html", INDEX)])
        self.exports = os.path.realpath(self.path("exports"))
        os.mkdir(self.exports)


@unittest.skipUnless(strace_works(), "needs strace on Linux, allowed to trace")
class SyncOrderTest(DurabilityCase):

    def test_data_reaches_the_disk_before_the_rename_and_the_directory_after(self):
        os.mkdir(os.path.join(self.exports, "sub"))
        trace = self.path("trace.txt")
        strace = ["strace", "-f", "-qq", "-y", "-o", trace, "-e", TRACED]
        z = self.start("-tgtzip", self.zip, cwd=self.exports, command=strace + ZIPHOST_CMD)
        # A name in a directory of its own, and a default name, which is known only once
        # the body has arrived.
        named = post(z.port, "sub/out.csv", "savecsv", b"a,b\r\n" * 1000)
        default = post(z.port, None, "savejson", b"{}")
        self.assertEqual(named, "sub/out.csv")
        self.assertRegex(default, r"^\d{4}(-\d\d){5}\.json$")
        self.assertEqual(post(z.port, None, "stop", b""), "Quiting")
        self.assertEqual(z.wait(), 0)

        with open(trace) as f:
            lines = f.read().splitlines()
        for target in (named, default):
            with self.subTest(target=target):
                self.check_order(lines, target)

    def check_order(self, lines, target):
        path = os.path.join(self.exports, target)
        renames = [(i, m.group(1)) for i, m in enumerate(map(RENAME.match, lines))
                   if m and os.path.join(self.exports, m.group(2)) == path]
        self.assertEqual(len(renames), 1, "one rename onto %s in:\n%s" % (target, "\n".join(lines)))
        at, temporary = renames[0]
        self.assertRegex(os.path.basename(temporary), r"^\.ziphost-\d+-\d+\.tmp$")
        synced = [(i, m.group(1)) for i, m in enumerate(map(SYNC.match, lines)) if m]
        temporary = os.path.join(self.exports, temporary)
        directory = os.path.dirname(path)
        self.assertIn(temporary, [path for i, path in synced if i < at],
                      "the temporary file is synced before the rename:\n" + "\n".join(lines))
        self.assertIn(directory, [path for i, path in synced if i > at],
                      "the directory is synced after the rename:\n" + "\n".join(lines))


class KilledMidExportTest(DurabilityCase):

    PIECES = 20
    PIECE = 64 * 1024

    def test_a_kill_at_any_point_leaves_the_earlier_export_or_the_new_one(self):
        earlier = b'{"export": "earlier"}\n' * 5000
        newer = b'{"export": "newer"}\n' * (self.PIECES * self.PIECE // 20)
        pieces = [newer[i:i + self.PIECE] for i in range(0, len(newer), self.PIECE)]
        running = self.path("script-running")
        script = self.path("post.sh")
        with open(script, "w") as f:
            f.write("#!/bin/sh\ntouch %s\nexec sleep 60\n" % running)
        os.chmod(script, 0o755)

        # While the body arrives (after so many pieces), right after it has arrived (after
        # so many seconds), and while the post-export script runs.
        points = ([("arriving", n) for n in (0, 1, 2, 5, 9, 14, 19)] +
                  [("arrived", s) for s in (0, 0.001, 0.005, 0.02, 0.1)] + [("script", 0)])
        for when, at in points:
            with self.subTest(when=when, at=at):
                target = os.path.join(self.exports, "out.json")
                with open(target, "wb") as f:
                    f.write(earlier)
                if os.path.exists(running):
                    os.remove(running)
                z = self.start("-tgtzip", self.zip, "-postscript", script, cwd=self.exports)
                c = Connection(z.port)
                c.send(export_head("out.json", "savejson", len(newer)))
                for n, piece in enumerate(pieces):
                    if when == "arriving" and n == at:
                        break
                    c.send(piece)
                    time.sleep(0.01)
                if when == "arrived":
                    time.sleep(at)
                if when == "script":
                    self.assertTrue(wait_until(lambda: os.path.exists(running), 10))
                # ziphost and the script it may have started: its process group.
                os.killpg(z.proc.pid, signal.SIGKILL)
                z.proc.wait(5)
                c.close()

                with open(target, "rb") as f:
                    stored = f.read()
                if when == "arriving":
                    self.assertTrue(stored == earlier, "the earlier export, whole")
                elif when == "script":
                    self.assertTrue(stored == newer, "the new export, whole")
                else:
                    self.assertIn(stored, (earlier, newer), "one of the two, whole")
                # Anything else is a temporary file that says whose it was.
                left = set(os.listdir(self.exports)) - {"out.json"}
                for name in left:
                    self.assertRegex(name, r"^\.ziphost-%d-\d+\.tmp$" % z.proc.pid)
                    os.remove(os.path.join(self.exports, name))


if __name__ == "__main__":
    unittest.main()
