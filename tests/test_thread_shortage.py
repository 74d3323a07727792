"""Out of threads: ziphost runs as a user of its own whose thread limit leaves room for a
few connections. The ones beyond it are closed at once and the shortage is logged once;
the connections opened before it go on (an export under way completes), new ones are
served once the old ones close, and a stop, even in the midst of the shortage, awaits the
export and ends ziphost cleanly. A limit too low for ziphost's own threads ends it with a
message.
Loopback only; every wait is bounded."""

import os
import pwd
import resource
import shutil
import unittest

import harness

INDEX = b"<!doctype html><title>threads</title>"
GET = b"GET / HTTP/1.1\r\nHost: localhost\r\n\r\n"
# The threads the user may have: ziphost's own few, and one per connection beyond them.
THREAD_LIMIT = 16
SHORTAGE = "http: no thread for a new connection"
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


def refused(port):
    """True when ziphost closes a new connection without answering its request."""
    c = harness.Connection(port, timeout=5)
    try:
        c.send(GET)
        return c.sock.recv(1) == b""
    except ConnectionError:
        return True
    except TimeoutError:
        return False
    finally:
        c.close()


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
        """A keep-alive connection that has been served once, or None if it was refused."""
        c = harness.Connection(port)
        self.addCleanup(c.close)
        try:
            c.send(GET)
            reply = c.read_response()
        except ConnectionError:
            return None
        self.assertEqual(reply.body, INDEX)
        return c

    def start_short_of_threads(self):
        """A ziphost whose threads are all taken: the first connection has an export under
        way, the others are served and kept alive, and the next ones have been refused."""
        z = self.start_as_spare_user(THREAD_LIMIT)
        exporting = self.served_connection(z.port)
        exporting.send(export_head(EXPORT, len(BODY)) + BODY[:1000])
        held = [exporting]
        while len(held) < THREAD_LIMIT and (c := self.served_connection(z.port)):
            held.append(c)
        self.assertLess(len(held), THREAD_LIMIT, "no connection was refused a thread")
        ended = harness.wait_until(lambda: z.proc.poll() is not None, 0.3)
        self.assertFalse(ended, "ziphost ended when it ran out of threads:\n%s"
                         % z.log().decode(errors="replace"))

        storm = [refused(z.port) for _ in range(5)]
        self.assertEqual(storm, [True] * 5, "connections beyond the thread limit")
        shortage = [e for e in z.entries() if e.startswith(SHORTAGE)]
        self.assertEqual(len(shortage), 1, "the shortage is logged once: %r" % shortage)
        return z, held

    def finish_export(self, exporting):
        exporting.send(BODY[1000:])
        reply = exporting.read_response()
        self.assertEqual((reply.status, reply.body), (200, EXPORT.encode()))
        with open(os.path.join(self.exports, EXPORT), "rb") as f:
            self.assertEqual(f.read(), BODY)

    def test_connections_beyond_the_thread_limit_are_closed_and_serving_goes_on(self):
        z, held = self.start_short_of_threads()
        self.finish_export(held[0])
        held[-1].send(GET)
        self.assertEqual(held[-1].read_response().body, INDEX)

        for c in held:
            c.close()

        def served():
            try:
                return harness.request(z.port).body == INDEX
            except ConnectionError:
                return False  # closed for want of a thread: the old ones are still ending

        self.assertTrue(harness.wait_until(served, 10, 0.1),
                        "a new connection after the others closed")
        z.terminate()
        self.assertEqual(z.wait(timeout=20), 0)

    def test_stop_while_short_of_threads_awaits_the_export_under_way(self):
        z, held = self.start_short_of_threads()
        z.terminate()
        z.wait_for_log(rb"Shutting down gracefully")
        self.finish_export(held[0])
        self.assertEqual(z.wait(timeout=20), 0)

    def test_too_few_threads_to_start_with_end_ziphost_with_a_message(self):
        """Each limit below the threads ziphost starts with (the signals', the server's,
        the console's) is refused at a different one; each such start ends with status 1
        and the reason, never with an abort."""
        refusals = 0
        for limit in range(1, THREAD_LIMIT):
            z = self.start_as_spare_user(limit, wait_start=False)
            harness.wait_until(lambda: z.proc.poll() is not None or harness.accepts(z.port),
                               10, 0.05)
            started = z.proc.poll() is None
            if started:
                # Listening comes before the console's thread: a start refused that thread
                # may still be seen accepting, and then ends with status 1 all the same.
                z.terminate()
            status = z.wait()
            log = z.log().decode(errors="replace")
            if started and status == 0:
                break
            self.assertEqual(status, 1, "at a thread limit of %d; log:\n%s" % (limit, log))
            self.assertIn("Can not start a thread", z.entries(), log)
            self.assertIn("thread: Resource temporarily unavailable", z.entries(), log)
            refusals += 1
        else:
            self.fail("ziphost did not start at a thread limit of %d" % THREAD_LIMIT)
        self.assertGreaterEqual(refusals, 3, "the signals', the server's, the console's")


if __name__ == "__main__":
    unittest.main()
