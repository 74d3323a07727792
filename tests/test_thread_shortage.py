"""Out of threads: ziphost runs as a user of its own whose thread limit it meets. It serves
on a fixed set of threads made at its start, so a limit too low for them ends it with a
message, never an abort, and once it has started, connections far beyond the limit are
all served and kept alive without a thread more, an export among them, and a stop ends it
cleanly.
Loopback only; every wait is bounded."""

import os
import pwd
import resource
import shutil
import unittest

import harness

INDEX = b"<!doctype html><title>threads</title>"
GET = b"GET / HTTP/1.1\r\nHost: localhost\r\n\r\n"
EXPORT = "under-way.csv"
BODY = b"row,1\n" * 100_000


def spare_uid():
    """A user id of no account, told apart by the test's process id: the threads the
    system counts against it are ziphost's alone, whatever else runs beside the test."""
    uid = 3_000_000_000 + os.getpid()
    while True:
        try:
            pwd.getpwuid(uid)
        except KeyError:
            return uid
        uid += 1


def command_in(directory):
    """ZIPHOST_CMD with its program (the last word) copied into `directory`, readable and
    runnable by every user: the spare user may have no way into the build's folder (a
    checkout in a home of mode 0700), nor read a program built under a strict umask."""
    program = os.path.join(directory, os.path.basename(harness.ZIPHOST_CMD[-1]))
    shutil.copyfile(harness.ZIPHOST_CMD[-1], program)
    os.chmod(program, 0o755)
    return harness.ZIPHOST_CMD[:-1] + [program]


def export_head(name, size):
    return ("POST /offlinehandler HTTP/1.1\r\nHost: localhost\r\nX-Action: savecsv\r\n"
            "X-Savefile: %s\r\nContent-Length: %d\r\n\r\n" % (name, size)).encode()


@unittest.skipUnless(hasattr(os, "geteuid") and os.geteuid() == 0,
                     "needs root: ziphost runs as a user of its own, so that the thread "
                     "limit counts its threads and no one else's")
class ThreadShortageTest(harness.ZiphostTest):

    # TMPDIR may name a folder of the test runner's own (pam_tmpdir makes one per user);
    # /tmp is open to every user.
    scratch_parent = "/tmp"

    def setUp(self):
        super().setUp()
        # What the spare user reads, the program and the archive, lies in the test's own
        # folder and is open to every user, whatever the umask.
        os.chmod(self.dir, 0o755)
        self.command = command_in(self.dir)
        self.zip = harness.make_zip(self.path("site.zip"), [("zul-master/index.html", INDEX)])
        os.chmod(self.zip, 0o644)
        self.uid = spare_uid()
        self.exports = self.path("exports")
        os.mkdir(self.exports)
        os.chown(self.exports, self.uid, self.uid)

    def start_as_spare_user(self, thread_limit, **kw):
        # Set in the child before ziphost starts: changing another process's limits later
        # takes a capability that root in a container may lack.
        limit = (thread_limit, thread_limit)
        return self.start("-tgtzip", self.zip, cwd=self.exports, command=self.command,
                          user=self.uid, group=self.uid, extra_groups=[],
                          preexec_fn=lambda: resource.setrlimit(resource.RLIMIT_NPROC, limit),
                          **kw)

    def served_connection(self, port):
        c = harness.Connection(port)
        self.addCleanup(c.close)
        c.send(GET)
        self.assertEqual(c.read_response().body, INDEX)
        return c

    def threads_it_starts_with(self):
        z = self.start_as_spare_user(resource.getrlimit(resource.RLIMIT_NPROC)[1])
        threads = len(os.listdir("/proc/%d/task" % z.proc.pid))
        z.terminate()
        self.assertEqual(z.wait(timeout=20), 0)
        return threads

    def test_connections_beyond_the_thread_limit_take_no_thread(self):
        limit = self.threads_it_starts_with() + 2
        z = self.start_as_spare_user(limit)
        exporting = self.served_connection(z.port)
        exporting.send(export_head(EXPORT, len(BODY)) + BODY[:1000])
        held = [self.served_connection(z.port) for _ in range(3 * limit)]
        threads = len(os.listdir("/proc/%d/task" % z.proc.pid))
        self.assertLessEqual(threads, limit)
        exporting.send(BODY[1000:])
        reply = exporting.read_response()
        self.assertEqual((reply.status, reply.body), (200, EXPORT.encode()))
        with open(os.path.join(self.exports, EXPORT), "rb") as f:
            self.assertEqual(f.read(), BODY)
        for c in held:
            c.send(GET)
            self.assertEqual(c.read_response().body, INDEX)
        z.terminate()
        self.assertEqual(z.wait(timeout=20), 0)

    def test_too_few_threads_to_start_with_end_ziphost_with_a_message(self):
        """Each limit below the threads ziphost starts with (the signals', the server's,
        the console's) is refused at a different one; each such start ends with status 1
        and the reason, never with an abort."""
        needed = self.threads_it_starts_with()
        for limit in sorted({1, 2, needed // 2, needed - 2}):
            z = self.start_as_spare_user(limit, wait_start=False)
            harness.wait_until(lambda: z.proc.poll() is not None or harness.accepts(z.port),
                               10, 0.05)
            status = z.wait(timeout=20)
            log = z.log().decode(errors="replace")
            self.assertEqual(status, 1, "at a thread limit of %d; log:\n%s" % (limit, log))
            self.assertIn("Can not start a thread", z.entries(), log)
            self.assertIn("thread: Resource temporarily unavailable", z.entries(), log)


if __name__ == "__main__":
    unittest.main()
