"""Start, stop and the graceful shutdown, black-box: signals and sockets against the binary."""

import os
import signal
import socket
import subprocess
import time
import unittest
import zipfile

from harness import (CTRL_BREAK, CTRL_C, CTRL_CLOSE, CTRL_LOGOFF, CTRL_SHUTDOWN, PREFIX,
                     UNDER_WINE, Connection, ZiphostTest, console_event_command, make_zip,
                     request)

INDEX = b"<!DOCTYPE html><title>zul</title>\n"
SHUTDOWN = "Shutting down gracefully"


def closed_by_peer(conn, timeout=10):
    """True when the server closes the connection within `timeout` seconds."""
    conn.sock.settimeout(timeout)
    try:
        return conn.sock.recv(1) == b""
    except ConnectionResetError:
        return True
    except TimeoutError:
        return False


class LifecycleTest(ZiphostTest):

    def setUp(self):
        super().setUp()
        self.zip = make_zip(self.path("app.zip"), [("zul-master/index.html", INDEX)])

    def serve(self, *args, **kw):
        return self.start("-tgtzip", self.zip, *args, **kw)

    def begin_slow_export(self, port, body, name="slow.csv"):
        """A savecsv request whose body is only half sent: a request under way."""
        conn = Connection(port)
        self.addCleanup(conn.close)
        conn.send(b"POST /offlinehandler HTTP/1.1\r\nHost: localhost\r\nX-Action: savecsv\r\n"
                  b"X-Savefile: %s\r\nContent-Length: %d\r\n\r\n" % (name.encode(), len(body))
                  + body[:len(body) // 2])
        time.sleep(0.5)  # let the server parse the head and start reading the body
        return conn

    def finish_slow_export(self, z, conn, body):
        """Sends the rest of the body; the export is stored whole and ziphost ends well."""
        conn.send(body[len(body) // 2:])
        r = conn.read_response()
        self.assertEqual((r.status, r.body), (200, b"slow.csv"))
        self.assertEqual(z.wait(), 0)
        with open(self.path("slow.csv"), "rb") as f:
            self.assertEqual(f.read(), body)

    def test_start_line_and_sigterm(self):
        z = self.serve()
        self.assertRegex(z.log(), PREFIX.pattern + rb"Starting  localhost:%d\n" % z.port)
        self.assertEqual(request(z.port).body, INDEX)
        z.terminate()
        self.assertEqual(z.wait(), 0)
        self.assertEqual(z.entries(), ["Starting  localhost:%d" % z.port, SHUTDOWN])

    def test_shutdown_waits_for_a_request_under_way(self):
        z = self.serve()
        body = b"name,value\r\n" + b"row,1\r\n" * 1000
        conn = self.begin_slow_export(z.port, body)
        z.terminate()
        z.wait_for_log(SHUTDOWN.encode())
        time.sleep(1.5)  # three rounds of the shutdown's idle check
        self.assertIsNone(z.proc.poll(), "ended while a request was under way")
        self.finish_slow_export(z, conn, body)
        self.assertIn("Outputing to slow.csv", z.entries())

    def test_idle_connections_do_not_hold_the_shutdown(self):
        z = self.serve()
        kept_alive = Connection(z.port)
        self.addCleanup(kept_alive.close)
        kept_alive.send(b"GET / HTTP/1.1\r\nHost: localhost\r\n\r\n")
        self.assertEqual(kept_alive.read_response().body, INDEX)
        silent = socket.create_connection(("127.0.0.1", z.port))
        self.addCleanup(silent.close)
        # Connections are accepted in order: once a later one has its answer, the silent
        # one has been accepted too. One still queued at the listener is reset at the stop.
        self.assertEqual(request(z.port).body, INDEX)

        z.terminate()
        self.assertTrue(closed_by_peer(kept_alive), "an idle keep-alive connection stayed")
        # A connection that never sent a request is given about a second.
        self.assertEqual(z.wait(timeout=15), 0)
        silent.settimeout(5)
        self.assertEqual(silent.recv(1), b"")

    def test_heads_that_never_complete_do_not_hold_the_stop(self):
        """Each client stops in the midst of its head and waits; the stop closes them a
        moment later, while an export whose head arrived whole is still awaited."""
        z = self.serve()
        body = b"name,value\r\n" + b"row,1\r\n" * 1000
        export = self.begin_slow_export(z.port, body)
        trickling = []
        for part in (b"G", b"GET / HTTP/1.1\r\nHost: local",
                     b"POST /offlinehandler HTTP/1.1\r\nHost: localhost\r\n"):
            conn = Connection(z.port)
            self.addCleanup(conn.close)
            conn.send(part)
            trickling.append(conn)
        self.assertEqual(request(z.port).body, INDEX)  # the ones before it are accepted

        z.terminate()
        for conn in trickling:
            self.assertTrue(closed_by_peer(conn), "a head cut short held the stop")
        self.assertIsNone(z.proc.poll(), "ended while an export was under way")
        self.finish_slow_export(z, export, body)

    def serve_large(self):
        """ziphost serving a 24 MiB entry, larger than it keeps: it goes out as the client
        takes it."""
        data = os.urandom(1 << 20) * 24
        zip_path = make_zip(self.path("large.zip"),
                            [("zul-master/index.html", INDEX), ("zul-master/large.bin", data)],
                            method=zipfile.ZIP_STORED)
        return self.start("-tgtzip", zip_path), data

    def begin_silent_download(self, port):
        """A download whose client reads its first bytes and then nothing more."""
        conn = Connection(port)
        self.addCleanup(conn.close)
        conn.send(b"GET /large.bin HTTP/1.1\r\nHost: localhost\r\n\r\n")
        self.assertTrue(conn.sock.recv(16).startswith(b"HTTP/1.1 200"))
        return conn

    def begin_stalled_export(self, port, name):
        """An export whose body stops after its first bytes."""
        conn = Connection(port)
        self.addCleanup(conn.close)
        conn.send(b"POST /offlinehandler HTTP/1.1\r\nHost: localhost\r\nX-Action: savecsv\r\n"
                  b"X-Savefile: %s\r\nContent-Length: 1000\r\n\r\na,b\r\n" % name.encode())

    def test_clients_that_take_or_send_nothing_do_not_hold_the_stop(self):
        """Downloads whose clients read nothing and exports whose bodies stop are closed
        once they have moved no byte for 5 s of the stop; the exports are not stored."""
        z, _ = self.serve_large()
        for _ in range(16):
            self.begin_silent_download(z.port)
        for i in range(16):
            self.begin_stalled_export(z.port, "stalled%d.csv" % i)
        self.assertEqual(request(z.port).body, INDEX)  # the ones before it are accepted
        time.sleep(0.5)  # the exports' heads are read, their files open

        z.terminate()
        self.assertEqual(z.wait(timeout=30), 0)
        self.assertIn("Shutting down: closed 32 requests whose clients took or sent nothing "
                      "for 5 s", z.entries())
        self.assertEqual(sorted(os.listdir(self.dir)), ["app.zip", "large.zip"])

    def test_a_download_that_flows_is_awaited_through_the_stop(self):
        z, data = self.serve_large()
        self.begin_stalled_export(z.port, "stalled.csv")
        flowing = socket.socket()
        self.addCleanup(flowing.close)
        # A small window, so that most of the entry waits in ziphost for the client.
        flowing.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 64 << 10)
        flowing.settimeout(10)
        flowing.connect(("127.0.0.1", z.port))
        flowing.sendall(b"GET /large.bin HTTP/1.0\r\n\r\n")
        # Both requests under way before the stop: a request still unread when it begins is
        # closed with the idle connections.
        got, cut_while_flowing = bytearray(flowing.recv(16)), False
        time.sleep(0.5)
        z.terminate()
        # About 2.5 MiB/s: the download goes on well after the stalled export is closed.
        while piece := flowing.recv(128 << 10):
            got += piece
            cut_while_flowing = cut_while_flowing or b"store stalled.csv: " in z.log()
            time.sleep(0.05)
        head, _, body = bytes(got).partition(b"\r\n\r\n")
        self.assertTrue(head.startswith(b"HTTP/1.1 200 "), head)
        self.assertEqual(len(body), len(data))
        self.assertTrue(body == data, "the download differs from the entry")
        self.assertTrue(cut_while_flowing, "the stalled export was not closed meanwhile")
        self.assertEqual(z.wait(timeout=30), 0)
        self.assertIn("Shutting down: closed 1 request whose client took or sent nothing for 5 s",
                      z.entries())
        self.assertFalse(os.path.exists(self.path("stalled.csv")))

    def test_sigint_ends_at_once_with_status_2(self):
        z = self.serve()
        self.begin_slow_export(z.port, b"x" * 1000)
        os.kill(z.proc.pid, signal.SIGINT)
        self.assertEqual(z.wait(timeout=5), 2)
        self.assertNotIn(SHUTDOWN, z.entries())
        self.assertFalse(os.path.exists(self.path("slow.csv")))

    def test_a_second_stop_does_not_hold_the_shutdown(self):
        z = self.serve()
        r = request(z.port, target="/offlinehandler", headers=[("X-Action", "stop")])
        self.assertEqual(r.body, b"Quiting")
        z.terminate()
        self.assertEqual(z.wait(), 0)
        self.assertEqual(z.entries().count(SHUTDOWN), 1)

    @unittest.skipUnless(UNDER_WINE, "Windows' console events")
    def test_closing_the_window_logging_off_and_shutting_down_stop_gracefully(self):
        for event in (CTRL_CLOSE, CTRL_LOGOFF, CTRL_SHUTDOWN):
            with self.subTest(event=event):
                z = self.serve(command=console_event_command(event), stdin=subprocess.PIPE)
                body = b"name,value\r\n" + b"row,1\r\n" * 1000
                name = "export%d.csv" % event
                conn = self.begin_slow_export(z.port, body, name)
                z.proc.stdin.write(b"\n")  # the helper sends the event now
                z.proc.stdin.flush()
                z.wait_for_log(SHUTDOWN.encode())
                conn.send(body[len(body) // 2:])
                r = conn.read_response()
                self.assertEqual((r.status, r.body), (200, name.encode()))
                self.assertEqual(z.wait(timeout=30), 0)
                with open(self.path(name), "rb") as f:
                    self.assertEqual(f.read(), body)

    @unittest.skipUnless(UNDER_WINE, "Windows' console events")
    def test_ctrl_c_and_ctrl_break_still_end_at_once_with_status_2(self):
        for event in (CTRL_C, CTRL_BREAK):
            with self.subTest(event=event):
                z = self.serve(command=console_event_command(event), stdin=subprocess.PIPE)
                self.begin_slow_export(z.port, b"x" * 1000, "cut%d.csv" % event)
                z.proc.stdin.write(b"\n")
                z.proc.stdin.flush()
                self.assertEqual(z.wait(timeout=30), 2)
                self.assertNotIn(SHUTDOWN, z.entries())
                self.assertFalse(os.path.exists(self.path("cut%d.csv" % event)))

    def test_a_listen_failure_ends_the_start_with_status_1(self):
        taken_hint = ("another program, perhaps a ziphost already running, holds the port, "
                      "and -port picks another")
        with socket.socket() as taken:
            taken.bind(("127.0.0.1", 0))
            taken.listen()
            port = taken.getsockname()[1]
            cases = [
                (port, ["-bind", "127.0.0.1"], "127.0.0.1:%d" % port, "already in use"),
                (99999, [], "localhost:99999", "invalid port"),
                # A .invalid name fails to resolve on this machine, with no network.
                (17132, ["-bind", "nosuchhost.invalid"], "nosuchhost.invalid:17132",
                 "not found"),
            ]
            for port_option, args, address, reason in cases:
                with self.subTest(address=address):
                    z = self.serve(*args, port=port_option, wait_start=False)
                    self.assertEqual(z.wait(timeout=30), 1, z.log())
                    entries = z.entries()
                    # The start line, then the failure.
                    self.assertEqual(len(entries), 2, entries)
                    self.assertEqual(entries[0], "Starting  " + address)
                    self.assertTrue(entries[1].startswith("listen tcp %s: " % address), entries)
                    self.assertIn(reason, entries[1].lower())
                    self.assertEqual(entries[1].endswith("; " + taken_hint),
                                     reason == "already in use", entries[1])


if __name__ == "__main__":
    unittest.main()
