"""The first run's download of the archive, black-box: local servers of the test's own on
loopback answer the download, and the target's directory is checked after every failure."""

import gzip
import http.server
import os
import signal
import socket
import ssl
import subprocess
import threading
import time
import unittest

from harness import (CTRL_CLOSE, PREFIX, UNDER_WINE, ZIPHOST_CMD, ZiphostTest,
                     console_event_command, free_port, make_zip, names_left_in, request,
                     skip_under_wine, wait_until)

INDEX = b"<!DOCTYPE html><title>zul</title>\n"


def archive_bytes(directory):
    """The bytes of a small archive that ziphost can serve."""
    path = make_zip(os.path.join(directory, "source.zip"), [("zul-master/index.html", INDEX)])
    with open(path, "rb") as f:
        return f.read()


class QuietServer(http.server.ThreadingHTTPServer):
    daemon_threads = True

    def handle_error(self, request, client_address):
        pass  # a client gone mid-answer is part of the tests, not news


class Origin:
    """A loopback web server whose answers the tests choose by path. It records every
    request it gets: (method, target, headers)."""

    def __init__(self, routes, tls_context=None):
        self.routes = routes
        self.requests = []
        origin = self

        class Handler(http.server.BaseHTTPRequestHandler):
            protocol_version = "HTTP/1.1"

            def do_GET(self):
                origin.requests.append((self.command, self.path, dict(self.headers.items())))
                for prefix, answer in origin.routes.items():
                    if self.path.startswith(prefix):
                        return answer(self)
                self.send_error(500, "no route")

            do_CONNECT = do_GET

            def log_message(self, *args):
                pass

        self.server = QuietServer(("127.0.0.1", 0), Handler)
        if tls_context:
            self.server.socket = tls_context.wrap_socket(self.server.socket, server_side=True)
        self.port = self.server.server_address[1]
        self.thread = threading.Thread(target=self.server.serve_forever, daemon=True)
        self.thread.start()

    def close(self):
        self.server.shutdown()
        self.server.server_close()
        self.thread.join(5)


def send(handler, status, body, headers=()):
    handler.send_response(status)
    for name, value in headers:
        handler.send_header(name, value)
    handler.send_header("Content-Length", str(len(body)))
    handler.end_headers()
    handler.wfile.write(body)


def redirect_chain(handler):
    """/hop/N redirects N more times, then to /app.zip."""
    left = int(handler.path.rsplit("/", 1)[1])
    target = "/hop/%d" % (left - 1) if left > 0 else "/app.zip"
    send(handler, 302, b"moved", [("Location", target)])


def broken_off(handler):
    handler.send_response(200)
    handler.send_header("Content-Length", "100000")
    handler.end_headers()
    handler.wfile.write(b"PK" * 500)
    handler.wfile.flush()
    handler.connection.shutdown(socket.SHUT_RDWR)
    handler.close_connection = True


def answer_then_close(headers, wire_body):
    """A 200 with `headers` and exactly `wire_body` on the wire, then the connection closes."""
    def answer(handler):
        handler.send_response(200)
        for name, value in headers:
            handler.send_header(name, value)
        handler.end_headers()
        handler.wfile.write(wire_body)
        handler.wfile.flush()
        handler.connection.shutdown(socket.SHUT_RDWR)
        handler.close_connection = True
    return answer


def chunks(*pieces):
    """`pieces` in the chunked framing, without the last (empty) chunk."""
    return b"".join(b"%x\r\n%s\r\n" % (len(p), p) for p in pieces)


CHUNKED = ("Transfer-Encoding", "chunked")
GZIP = ("Content-Encoding", "gzip")


def trickle(handler):
    """A long answer that comes 1000 bytes every 0.2 s, for a minute at most."""
    handler.send_response(200)
    handler.send_header("Content-Length", "1000000")
    handler.end_headers()
    try:
        for _ in range(300):
            handler.wfile.write(b"PK" * 500)
            handler.wfile.flush()
            time.sleep(0.2)
    except OSError:
        pass  # ziphost has gone
    handler.close_connection = True


class DownloadTest(ZiphostTest):

    def setUp(self):
        super().setUp()
        self.zip_bytes = archive_bytes(self.dir)
        os.mkdir(self.path("dl"))
        self.target = self.path("dl", "app.zip")
        zip_bytes = self.zip_bytes
        self.origin = self.serve_origin({
            "/app.zip": lambda h: send(h, 200, zip_bytes),
            "/missing": lambda h: send(h, 404, b"no such file"),
            "/hop/": redirect_chain,
            "/gzip": lambda h: send(h, 200, gzip.compress(zip_bytes),
                                    [("Content-Encoding", "gzip")]),
            "/broken": broken_off,
            "/trickle": trickle,
        })

    def serve_origin(self, routes, tls_context=None):
        origin = Origin(routes, tls_context)
        self.addCleanup(origin.close)
        return origin

    def url(self, path, origin=None):
        return "http://127.0.0.1:%d%s" % ((origin or self.origin).port, path)

    def fail_to_provision(self, srcurl, env=None):
        """Runs ziphost to its end on a download that must fail; returns its log entries."""
        status, err = self.run_ziphost("-browse=false", "-port", str(free_port()),
                                       "-tgtzip", self.target, "-srcurl", srcurl, env=env)
        self.assertEqual(status, 1, err)
        self.assertEqual(os.listdir(self.path("dl")), [], "left behind after the failure")
        return PREFIX.sub(b"", err).decode().splitlines()

    def serve_after_download(self, srcurl, env=None):
        z = self.start("-tgtzip", self.target, "-srcurl", srcurl, env=env)
        self.assertEqual(request(z.port).body, INDEX)
        self.assertEqual(z.entries(), ["Starting  localhost:%d" % z.port])
        return z

    def test_first_run_downloads_and_serves_then_second_run_sends_nothing(self):
        srcurl = self.url("/app.zip")
        self.serve_after_download(srcurl).close()
        with open(self.target, "rb") as f:
            self.assertEqual(f.read(), self.zip_bytes)
        self.assertEqual(os.listdir(self.path("dl")), ["app.zip"])
        [(method, target, headers)] = self.origin.requests
        self.assertEqual((method, target), ("GET", "/app.zip"))
        # The client's own headers only: no User-Agent or anything else of ziphost's.
        # WinHTTP adds Connection: Keep-Alive of its own.
        own = {"host", "accept", "accept-encoding"} | ({"connection"} if UNDER_WINE else set())
        self.assertLessEqual({h.lower() for h in headers}, own, headers)

        self.serve_after_download(srcurl)
        self.assertEqual(len(self.origin.requests), 1)

    def test_ten_redirects_are_followed(self):
        self.serve_after_download(self.url("/hop/9"))  # 10 redirects, the last to /app.zip
        self.assertEqual(len(self.origin.requests), 11)

    def test_gzip_answer_is_stored_decoded(self):
        self.serve_after_download(self.url("/gzip"))
        with open(self.target, "rb") as f:
            self.assertEqual(f.read(), self.zip_bytes)

    def test_request_failures(self):
        refused = "http://127.0.0.1:%d/app.zip" % free_port()
        unresolvable = "http://nosuchhost.invalid/app.zip"  # fails locally, with no network
        cases = [
            (self.url("/missing"), 'Get "%s": 404 Not Found' % self.url("/missing")),
            (self.url("/hop/10"), 'Get "%s": stopped after 10 redirects' % self.url("/hop/10")),
            (refused, 'Get "%s": ' % refused),
            (unresolvable, 'Get "%s": ' % unresolvable),
            ("", 'Get "": '),
            ("ftp://127.0.0.1/app.zip", 'Get "ftp://127.0.0.1/app.zip": unsupported protocol'),
        ]
        for srcurl, error in cases:
            with self.subTest(srcurl=srcurl):
                lines = self.fail_to_provision(srcurl)
                self.assertEqual(len(lines), 2, lines)
                self.assertEqual(lines[0], "Can not download masterpack zip from  " + srcurl)
                self.assertTrue(lines[1].startswith(error), lines[1])
                if srcurl in (refused, unresolvable):  # the reason in words, not a bare number
                    self.assertRegex(lines[1][len(error):], r"^[A-Za-z]+ \w+ \w+", lines[1])
                    self.assertNotIn("WinHTTP error", lines[1])

    def test_a_body_that_ends_early_fails_and_leaves_nothing(self):
        zip_bytes, packed = self.zip_bytes, gzip.compress(self.zip_bytes)
        half, packed_half = len(zip_bytes) // 2, len(packed) // 2
        cases = {
            "/broken": None,  # 1000 of the 100000 bytes its length announces
            "/cut/chunk-inside": ([CHUNKED], b"%x\r\n" % len(zip_bytes) + zip_bytes[:half]),
            "/cut/chunk-between": ([CHUNKED], chunks(zip_bytes[:half])),
            "/cut/gzip-length": ([GZIP, ("Content-Length", str(len(packed)))],
                                 packed[:packed_half]),
            "/cut/gzip-chunked": ([GZIP, CHUNKED], chunks(packed[:packed_half])),
        }
        for path, (headers, wire_body) in ((p, c) for p, c in cases.items() if c):
            self.origin.routes[path] = answer_then_close(headers, wire_body)
        for path in cases:
            with self.subTest(path=path):
                for left in os.listdir(self.path("dl")):  # by a case that failed before
                    os.unlink(self.path("dl", left))
                lines = self.fail_to_provision(self.url(path))
                self.assertEqual(len(lines), 2, lines)
                self.assertEqual(lines[0], "Problem copying from download")
                self.assertTrue(lines[1].startswith('Get "%s": ' % self.url(path)), lines[1])

    def test_a_whole_body_that_is_no_zip_is_refused_and_leaves_nothing(self):
        page = b"<!DOCTYPE html><title>Sign in to the network</title>\n"
        html = ("Content-Type", "text/html")
        self.origin.routes.update({
            "/page/length": lambda h: send(h, 200, page, [html]),
            "/page/chunked": answer_then_close([html, CHUNKED], chunks(page) + b"0\r\n\r\n"),
            "/page/gzip": lambda h: send(h, 200, gzip.compress(page), [html, GZIP]),
            "/page/empty": lambda h: send(h, 200, b""),
            "/page/start-of-zip": lambda h: send(h, 200, self.zip_bytes[:-1]),
        })
        for path in ("/page/length", "/page/chunked", "/page/gzip", "/page/empty",
                     "/page/start-of-zip"):
            with self.subTest(path=path):
                lines = self.fail_to_provision(self.url(path))
                self.assertEqual(len(lines), 2, lines)
                self.assertEqual(lines[0], "Problem copying from download")
                self.assertTrue(lines[1].startswith('Get "%s": not a valid zip file: '
                                                    % self.url(path)), lines[1])

    def test_a_whole_chunked_body_is_kept(self):
        zip_bytes, packed = self.zip_bytes, gzip.compress(self.zip_bytes)
        half = len(zip_bytes) // 2
        self.origin.routes.update({
            "/whole/chunked": answer_then_close(
                [CHUNKED], chunks(zip_bytes[:half], zip_bytes[half:]) + b"0\r\n\r\n"),
            "/whole/gzip-chunked": answer_then_close([GZIP, CHUNKED],
                                                     chunks(packed) + b"0\r\n\r\n"),
        })
        for path in ("/whole/chunked", "/whole/gzip-chunked"):
            with self.subTest(path=path):
                self.serve_after_download(self.url(path)).close()
                with open(self.target, "rb") as f:
                    self.assertEqual(f.read(), zip_bytes)
                os.unlink(self.target)

    def test_target_that_cannot_be_created_is_refused_before_the_request(self):
        # The empty name as well: opening it fails, though its temporary file would not.
        for target in (self.path("dl", "nowhere", "app.zip"), ""):
            with self.subTest(target=target):
                status, err = self.run_ziphost("-browse=false", "-tgtzip=" + target,
                                               "-srcurl", self.url("/app.zip"),
                                               cwd=self.path("dl"))
                self.assertEqual(status, 1)
                lines = PREFIX.sub(b"", err).decode().splitlines()
                self.assertEqual(lines[0], "Can not open target for zip location  " + target)
                self.assertEqual(len(lines), 2, lines)
                self.assertTrue(lines[1].startswith("open %s: " % target), lines[1])
                self.assertEqual(self.origin.requests, [])
                self.assertEqual(os.listdir(self.path("dl")), [])

    def test_no_progress_display_when_standard_error_is_a_file(self):
        # A terminal would show the display as the first bytes came, and clear it again.
        with open(self.path("stderr.txt"), "w+b") as stderr:
            p = subprocess.run(ZIPHOST_CMD + ["-browse=false", "-port", str(free_port()),
                                              "-tgtzip", self.target, "-srcurl",
                                              self.url("/broken")],
                               cwd=self.dir, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                               stderr=stderr, timeout=30)
            stderr.seek(0)
            log = stderr.read()
        self.assertEqual(p.returncode, 1)
        self.assertEqual(PREFIX.sub(b"", log).splitlines()[0], b"Problem copying from download")
        self.assertNotIn(b"Downloading", log)
        self.assertNotIn(b"\r", log)

    def interrupt_download(self, sig=None, event=None):
        """Sends `sig` (or, under Wine, the console control `event`) to ziphost while its
        download is under way; returns the exit status."""
        z = self.start("-tgtzip", self.target, "-srcurl", self.url("/trickle"),
                       wait_start=False, **({} if event is None else {
                           "command": console_event_command(event), "stdin": subprocess.PIPE}))
        dl = self.path("dl")
        self.assertTrue(wait_until(lambda: os.listdir(dl), 10), "no temporary file")
        time.sleep(0.5)  # well into the transfer
        if event is None:
            os.kill(z.proc.pid, sig)
        else:
            z.proc.stdin.write(b"\n")
            z.proc.stdin.flush()
        status = z.wait(timeout=15)
        self.assertEqual(names_left_in(dl), [], "left behind after the interruption")
        self.assertEqual(z.entries(), [])
        return status

    def test_ctrl_c_during_the_download_ends_with_status_2(self):
        self.assertEqual(self.interrupt_download(signal.SIGINT), 2)

    @unittest.skipUnless(UNDER_WINE, "a POSIX kill leaves the temporary file")
    def test_a_kill_during_the_download_leaves_nothing_on_windows(self):
        self.assertEqual(self.interrupt_download(signal.SIGKILL), -signal.SIGKILL)

    @skip_under_wine("no SIGTERM")
    def test_sigterm_during_the_download_ends_the_process_by_the_signal(self):
        self.assertEqual(self.interrupt_download(signal.SIGTERM), -signal.SIGTERM)

    @unittest.skipUnless(UNDER_WINE, "Windows' console events")
    def test_closing_the_window_during_the_download_leaves_nothing(self):
        # Ended as Windows ends a closed console's program (STATUS_CONTROL_C_EXIT); Wine
        # hands on the low byte of that code.
        self.assertEqual(self.interrupt_download(event=CTRL_CLOSE), 0xC000013A & 0xFF)


def proxy_env(**variables):
    """The environment without any proxy variable of the caller's, plus `variables`."""
    names = {"http_proxy", "https_proxy", "no_proxy", "all_proxy"}
    env = {k: v for k, v in os.environ.items() if k.lower() not in names}
    env.update(variables)
    return env


class ProxyTest(ZiphostTest):
    """A proxy of the test's own: it answers every request itself and records it, so a
    host name that exists nowhere can only be reached through it."""

    REMOTE = "http://zul.invalid/app.zip"

    def setUp(self):
        super().setUp()
        os.mkdir(self.path("dl"))
        self.target = self.path("dl", "app.zip")
        zip_bytes = archive_bytes(self.dir)
        self.proxy = Origin({
            "http://": lambda h: send(h, 200, zip_bytes),
            "zul.invalid:443": lambda h: send(h, 403, b"no tunnels here"),
        })
        self.addCleanup(self.proxy.close)
        self.proxy_url = "http://127.0.0.1:%d" % self.proxy.port

    @staticmethod
    def proxied_gets(url):
        """The requests a proxy may get for `url`: WinHTTP names the default port too."""
        gets = [("GET", url)]
        if UNDER_WINE:
            gets.append(("GET", url.replace(".invalid/", ".invalid:80/", 1)))
        return gets

    def run_with(self, srcurl, **variables):
        # The direct lookups of zul.invalid wait on the machine's resolver, slow when busy.
        return self.run_ziphost("-browse=false", "-port", str(free_port()), "-tgtzip",
                                self.target, "-srcurl", srcurl, env=proxy_env(**variables),
                                timeout=60)

    def test_http_address_through_the_http_proxy(self):
        for name in ("HTTP_PROXY", "http_proxy"):
            with self.subTest(name=name):
                z = self.start("-tgtzip", self.target, "-srcurl", self.REMOTE,
                               env=proxy_env(**{name: self.proxy_url}))
                self.assertEqual(request(z.port).body, INDEX)
                z.close()
                self.assertIn(self.proxy.requests[-1][:2], self.proxied_gets(self.REMOTE))
                os.unlink(self.target)
        self.assertEqual(len(self.proxy.requests), 2)

    def test_https_address_takes_https_proxy_else_http_proxy(self):
        for name in ("HTTPS_PROXY", "https_proxy", "HTTP_PROXY"):
            with self.subTest(name=name):
                status, err = self.run_with("https://zul.invalid/app.zip",
                                            **{name: self.proxy_url})
                self.assertEqual(status, 1)
                self.assertEqual(self.proxy.requests[-1][:2], ("CONNECT", "zul.invalid:443"))
                self.assertEqual(os.listdir(self.path("dl")), [])
        self.assertEqual(len(self.proxy.requests), 3)
        # An http address never takes the https proxy: it goes direct, and fails to resolve.
        status, err = self.run_with(self.REMOTE, HTTPS_PROXY=self.proxy_url)
        self.assertEqual(status, 1)
        self.assertEqual(len(self.proxy.requests), 3)

    def test_no_proxy_hosts_and_the_local_machine_are_reached_directly(self):
        for name, hosts in (("NO_PROXY", "example.org,zul.invalid"),
                            ("no_proxy", "example.org,zul.invalid"), ("NO_PROXY", "*")):
            with self.subTest(name=name, hosts=hosts):
                status, err = self.run_with(self.REMOTE, HTTP_PROXY=self.proxy_url,
                                            **{name: hosts})
                self.assertEqual(status, 1)
                self.assertIn(b"zul.invalid", err)  # the direct lookup of the name failed
        self.assertEqual(self.proxy.requests, [])

        origin = Origin({"/": lambda h: send(h, 404, b"")})
        self.addCleanup(origin.close)
        for host in ("127.0.0.1", "localhost"):
            status, err = self.run_with("http://%s:%d/x" % (host, origin.port),
                                        HTTP_PROXY=self.proxy_url)
            self.assertIn(b": 404 Not Found", err)
        self.assertEqual(len(origin.requests), 2)
        self.assertEqual(self.proxy.requests, [])


class TlsTest(ZiphostTest):
    """https against a self-signed certificate made for this test."""

    def setUp(self):
        super().setUp()
        self.cert, key = self.path("cert.pem"), self.path("key.pem")
        subprocess.run(["openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days",
                        "1", "-subj", "/CN=localhost", "-addext",
                        "subjectAltName=DNS:localhost,IP:127.0.0.1", "-keyout", key, "-out",
                        self.cert], check=True, capture_output=True, timeout=60)
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.load_cert_chain(self.cert, key)
        zip_bytes = archive_bytes(self.dir)
        self.plain = Origin({"/app.zip": lambda h: send(h, 200, zip_bytes)})
        self.addCleanup(self.plain.close)
        plain_url = "http://127.0.0.1:%d/app.zip" % self.plain.port
        self.origin = Origin({"/app.zip": lambda h: send(h, 200, zip_bytes),
                              "/to-http": lambda h: send(h, 302, b"", [("Location", plain_url)])},
                             context)
        self.addCleanup(self.origin.close)
        self.srcurl = "https://localhost:%d/app.zip" % self.origin.port
        os.mkdir(self.path("dl"))
        self.target = self.path("dl", "app.zip")

    def test_self_signed_certificate_is_refused(self):
        env = proxy_env()
        env.pop("SSL_CERT_FILE", None)
        status, err = self.run_ziphost("-browse=false", "-tgtzip", self.target,
                                       "-srcurl", self.srcurl, env=env)
        self.assertEqual(status, 1)
        self.assertIn(b"Can not download masterpack zip from  " + self.srcurl.encode(), err)
        self.assertIn(b'Get "%s": ' % self.srcurl.encode(), err)
        self.assertEqual(os.listdir(self.path("dl")), [])

    def trusting_env(self):
        """An environment in which the test's certificate is a trusted root: named by
        SSL_CERT_FILE on Linux; under Wine, which reads no such variable, put into the
        prefix's Root store for the length of the test."""
        if not UNDER_WINE:
            return proxy_env(SSL_CERT_FILE=self.cert)
        der = self.path("cert.der")
        with open(self.cert) as pem, open(der, "wb") as f:
            f.write(ssl.PEM_cert_to_DER_cert(pem.read()))
        helper = ["wine", os.environ["ZIPHOST_TRUST_ROOT"]]
        subprocess.run(helper + ["add", der], check=True, timeout=60)
        self.addCleanup(subprocess.run, helper + ["remove", der], check=True, timeout=60)
        return proxy_env()

    def test_accepted_once_the_certificate_is_trusted(self):
        z = self.start("-tgtzip", self.target, "-srcurl", self.srcurl, env=self.trusting_env())
        self.assertEqual(request(z.port).body, INDEX)
        self.assertEqual(len(self.origin.requests), 1)

    def test_a_redirect_from_https_to_http_is_followed(self):
        srcurl = self.srcurl.replace("/app.zip", "/to-http")
        z = self.start("-tgtzip", self.target, "-srcurl", srcurl, env=self.trusting_env())
        self.assertEqual(request(z.port).body, INDEX)
        self.assertEqual([r[:2] for r in self.origin.requests], [("GET", "/to-http")])
        self.assertEqual([r[:2] for r in self.plain.requests], [("GET", "/app.zip")])


if __name__ == "__main__":
    unittest.main()
