"""Serving files out of the archive, black-box: what a browser sees over a real socket."""

import base64
import hashlib
import os
import random
import socket
import tempfile
import threading
import unittest
import zipfile

from harness import (Connection, Ziphost, ZiphostTest, free_port, jsaddon_bytes, make_zip,
                     patch_zip, request)

INDEX = b"<!DOCTYPE html>\n<html><head><title>zul</title></head><body>zul</body></html>\n"
PUREENGINE = b"function pureEngine() { return 42; }\n"
OTHER_PUREENGINE = b"// js/pureengine.js: never followed by the add-on\n"
# Sniffing would call this text/html: a type other than that proves the extension won.
LOOKS_LIKE_HTML = b"<html><body>not sniffed</body></html>\n"
TEXT_PLAIN = "text/plain; charset=utf-8"

BY_EXTENSION = [
    ("html", "text/html; charset=utf-8"), ("htm", "text/html; charset=utf-8"),
    ("css", "text/css; charset=utf-8"), ("js", "text/javascript; charset=utf-8"),
    ("mjs", "text/javascript; charset=utf-8"), ("json", "application/json"),
    ("svg", "image/svg+xml"), ("png", "image/png"), ("jpg", "image/jpeg"),
    ("jpeg", "image/jpeg"), ("gif", "image/gif"), ("ico", "image/vnd.microsoft.icon"),
    ("webp", "image/webp"), ("woff", "font/woff"), ("woff2", "font/woff2"),
    ("wasm", "application/wasm"), ("txt", TEXT_PLAIN),
]

SNIFFED = [
    ("page.dat", b" \n\t<!DOCTYPE html><p>hi</p>", "text/html; charset=utf-8"),
    ("comment.dat", b"<!-- a comment --><p>hi</p>", "text/html; charset=utf-8"),
    ("picture", b"\x89PNG\r\n\x1a\n\x00\x00\x00\rIHDR" + bytes(32), "image/png"),
    ("anim", b"GIF89a\x01\x00\x01\x00\x00\x00\x00" + bytes(16), "image/gif"),
    ("photo", b"\xff\xd8\xff\xe0\x00\x10JFIF\x00" + bytes(16), "image/jpeg"),
    ("favicon", b"\x00\x00\x01\x00\x01\x00\x10\x10" + bytes(16), "image/vnd.microsoft.icon"),
    ("notes", b"plain words\r\n\twith a tab\x0c and \x1b escape\n", TEXT_PLAIN),
    ("blob.dat", b"\x00\x01\x02\x03binary\xfe", "application/octet-stream"),
    ("script.unknown", b"var x = 1; // not html\n", TEXT_PLAIN),
]

# Entries that match but cannot be read whole, and how each one is damaged.
UNREADABLE = [
    ("broken.js", dict(first_data_byte=0xFF)),  # deflate block type 3: invalid data
    ("bzip2.txt", dict(method=12)),             # a method the reader does not know
    ("badcrc.txt", dict(crc=0x12345678)),       # stored bytes that fail their CRC-32
]


def fixture_entries():
    stored = zipfile.ZIP_STORED
    entries = [
        ("zul-master/index.html", INDEX),
        # An older copy first: of two entries of one name the last is served, alone.
        ("zul-master/pureengine.js", b"// an older pureengine.js\n", stored),
        ("zul-master/pureengine.js", PUREENGINE),
        ("zul-master/js/pureengine.js", OTHER_PUREENGINE),
        ("zul-master/css/", b"", stored),
        ("zul-master/css/style.css", b"body { color: red }\n"),
        ("zul-master/empty.txt", b""),
        ("zul-master/b2048.txt", bytes(range(256)) * 8),
        ("zul-master/b2049.txt", bytes(range(256)) * 8 + b"!"),
        ("zul-master/dup.txt", b"first\n"),
        ("zul-master/dup.txt", b"second\n", stored),
        ("zul-master/with space.txt", b"spaced\n"),
        ("zul-master/broken.js", b"function broken() {}\n" * 50),
        ("zul-master/bzip2.txt", b"compressed another way\n"),
        ("zul-master/badcrc.txt", b"bytes that do not match\n", stored),
    ]
    entries += [("zul-master/types/a." + ext, LOOKS_LIKE_HTML) for ext, _ in BY_EXTENSION]
    entries += [("zul-master/sniff/" + name, data) for name, data, _ in SNIFFED]
    return entries


def write_fixture(path):
    make_zip(path, fixture_entries())
    for name, damage in UNREADABLE:
        patch_zip(path, "zul-master/" + name, **damage)
    return path


def get(conn, target, method="GET", headers=(), body=None, version="HTTP/1.1"):
    """Sends one request on an open connection and reads its reply."""
    lines = ["%s %s %s" % (method, target, version), "Host: localhost"]
    lines += ["%s: %s" % kv for kv in headers]
    if body is not None:
        lines.append("Content-Length: %d" % len(body))
    conn.send(("\r\n".join(lines) + "\r\n\r\n").encode() + (body or b""))
    return conn.read_response(head_only=(method == "HEAD"))


def closed_by_peer(conn):
    """True when the server has closed the connection (and sent nothing more)."""
    conn.sock.settimeout(5)
    try:
        return conn.buf == b"" and conn.sock.recv(1) == b""
    except ConnectionResetError:
        return True
    except TimeoutError:
        return False


class SharedServer(unittest.TestCase):
    """One ziphost on the fixture archive for the whole class: these tests only read."""

    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.TemporaryDirectory()
        cls.dir = cls.tmp.name
        cls.zip = write_fixture(os.path.join(cls.dir, "app.zip"))
        cls.port = free_port()
        cls.z = Ziphost(["-browse=false", "-port", str(cls.port), "-tgtzip", cls.zip],
                        cwd=cls.dir, port=cls.port, wait_start=False)
        try:
            cls.z.wait_for_log(rb"Starting  ")
            cls.z.wait_listening()
        except BaseException:
            cls.tearDownClass()  # not called by unittest when setUpClass fails
            raise

    @classmethod
    def tearDownClass(cls):
        cls.z.close()
        cls.tmp.cleanup()

    def get(self, target, **kw):
        return request(self.port, target=target, **kw)

    def assertNotFound(self, r, jpath):
        self.assertEqual((r.status, r.body), (404, b"Could not find " + jpath.encode()))
        self.assertEqual(r.header("Content-Type"), TEXT_PLAIN)

    def assertFile(self, r, body):
        self.assertEqual(r.status, 200)
        self.assertEqual(r.body, body)


class PathsTest(SharedServer):

    def test_root_and_query_give_index_html(self):
        for target in ("/", "/?lang=en", "/index.html", "/index.html?lang=en&x=%2F"):
            with self.subTest(target):
                r = self.get(target)
                self.assertFile(r, INDEX)
                self.assertEqual(r.header("Content-Type"), "text/html; charset=utf-8")
                self.assertTrue(r.has("Date"))

    def test_names_are_exact_bytes(self):
        self.assertNotFound(self.get("/Index.html"), "zul-master/Index.html")
        self.assertNotFound(self.get("/index.htm"), "zul-master/index.htm")
        self.assertNotFound(self.get("/ndex.html"), "zul-master/ndex.html")
        self.assertFile(self.get("/with%20space.txt"), b"spaced\n")

    def test_unclean_paths_are_redirected_with_the_query(self):
        cases = [
            ("/a/../index.html", "/index.html"),
            ("//index.html", "/index.html"),
            ("/a/%2e%2e/index.html", "/index.html"),
            ("/./index.html", "/index.html"),
            ("/../index.html", "/index.html"),
            ("/css//style.css", "/css/style.css"),
            ("/css/./", "/css/"),
            ("/a/../index.html?lang=en&x=1", "/index.html?lang=en&x=1"),
        ]
        for target, location in cases:
            with self.subTest(target):
                r = self.get(target)
                self.assertEqual(r.status, 301)
                self.assertEqual(r.header("Location"), location)
                self.assertNotIn(b"zul", r.body)

    def test_offlinehandler_is_that_exact_path(self):
        for target in ("/offlinehandler", "/offlinehandler?x=1"):
            with self.subTest(target):
                self.assertEqual(self.get(target).body, b"no action defined")
        self.assertNotFound(self.get("/offlinehandler/"), "zul-master/offlinehandler/")
        self.assertNotFound(self.get("/OfflineHandler"), "zul-master/OfflineHandler")

    def test_directory_entry_is_an_empty_file(self):
        r = self.get("/css/")
        self.assertFile(r, b"")
        self.assertEqual(r.header("Content-Length"), "0")
        self.assertEqual(r.header("Content-Type"), TEXT_PLAIN)
        self.assertNotFound(self.get("/css"), "zul-master/css")

    def test_of_duplicate_names_the_last_is_served(self):
        self.assertFile(self.get("/dup.txt"), b"second\n")

    def test_not_found(self):
        r = self.get("/missing.css")
        self.assertNotFound(r, "zul-master/missing.css")
        self.assertEqual(r.header("Content-Length"), str(len(r.body)))

    def test_addon_follows_only_the_base_pureengine_js(self):
        for target in ("/pureengine.js", "/pureengine.js?v=2"):
            with self.subTest(target):
                r = self.get(target)
                self.assertFile(r, PUREENGINE + jsaddon_bytes())
                self.assertEqual(r.header("Content-Type"), "text/javascript; charset=utf-8")
        self.assertFile(self.get("/js/pureengine.js"), OTHER_PUREENGINE)

    def test_unreadable_entry_is_500_and_logged(self):
        for name, _ in UNREADABLE:
            with self.subTest(name):
                jpath = "zul-master/" + name
                r = self.get("/" + name)
                self.assertEqual((r.status, r.body), (500, b"Could not read " + jpath.encode()))
                self.assertEqual(r.header("Content-Type"), TEXT_PLAIN)
                self.z.wait_for_log(jpath.encode())
                lines = [e for e in self.z.entries() if jpath in e]
                self.assertEqual(len(lines), 1, lines)
                self.assertGreater(len(lines[0]), len(jpath), "the reader's error is missing")


class ContentTypeTest(SharedServer):

    def test_common_web_types_by_extension(self):
        for ext, content_type in BY_EXTENSION:
            with self.subTest(ext):
                r = self.get("/types/a." + ext)
                self.assertFile(r, LOOKS_LIKE_HTML)
                self.assertEqual(r.header("Content-Type"), content_type)

    def test_other_names_are_sniffed(self):
        for name, data, content_type in SNIFFED:
            with self.subTest(name):
                r = self.get("/sniff/" + name)
                self.assertFile(r, data)
                self.assertEqual(r.header("Content-Type"), content_type)


class FramingTest(SharedServer):

    def test_bodies_up_to_2048_bytes_carry_a_length(self):
        cases = [("/empty.txt", 0, False), ("/b2048.txt", 2048, False),
                 ("/b2049.txt", 2049, True)]
        for target, size, chunked in cases:
            with self.subTest(target):
                r = self.get(target)
                self.assertEqual((r.status, len(r.body)), (200, size))
                self.assertEqual(r.header("Content-Length"), None if chunked else str(size))
                self.assertEqual((r.header("Transfer-Encoding") or "").lower() == "chunked",
                                 chunked)

    def test_every_method_is_served_like_get(self):
        conn = Connection(self.port)
        self.addCleanup(conn.close)
        for method, body in (("POST", b"a=1&b=2"), ("PUT", b"x" * 5000), ("DELETE", None),
                             ("PATCH", b""), ("GET", None)):
            with self.subTest(method):
                self.assertFile(get(conn, "/index.html", method, body=body), INDEX)

    def test_head_sends_the_head_alone(self):
        # Each HEAD is followed on the same connection by a GET, which only parses if the
        # HEAD reply had no body at all (not even a chunked terminator).
        cases = [("/", str(len(INDEX))), ("/empty.txt", None), ("/b2049.txt", None)]
        conn = Connection(self.port)
        self.addCleanup(conn.close)
        for target, length in cases:
            with self.subTest(target):
                head = get(conn, target, "HEAD")
                self.assertEqual(head.status, 200)
                self.assertEqual(head.header("Content-Length"), length)
                self.assertFile(get(conn, "/dup.txt"), b"second\n")
        self.assertEqual(get(conn, "/", "HEAD").header("Content-Type"),
                         "text/html; charset=utf-8")

    def test_keep_alive_and_pipelining_answer_in_order(self):
        conn = Connection(self.port)
        self.addCleanup(conn.close)
        targets = ["/index.html", "/b2049.txt", "/missing", "/dup.txt", "/a/../dup.txt"]
        conn.send(b"".join(b"GET %s HTTP/1.1\r\nHost: localhost\r\n\r\n" % t.encode()
                           for t in targets))
        replies = [conn.read_response() for _ in targets]
        self.assertEqual([r.status for r in replies], [200, 200, 404, 200, 301])
        self.assertEqual(replies[0].body, INDEX)
        self.assertEqual(replies[1].body, bytes(range(256)) * 8 + b"!")
        self.assertEqual(replies[3].body, b"second\n")
        self.assertFile(get(conn, "/"), INDEX)

    def test_http10_is_close_delimited_past_2048_bytes(self):
        for headers in ((), (("Connection", "keep-alive"),)):
            with self.subTest(headers=headers):
                conn = Connection(self.port)
                self.addCleanup(conn.close)
                r = get(conn, "/b2049.txt", headers=headers, version="HTTP/1.0")
                self.assertFile(r, bytes(range(256)) * 8 + b"!")
                self.assertFalse(r.has("Content-Length") or r.has("Transfer-Encoding"))

    def test_http10_keeps_alive_only_when_asked(self):
        conn = Connection(self.port)
        self.addCleanup(conn.close)
        r = get(conn, "/index.html", version="HTTP/1.0")
        self.assertEqual(r.header("Content-Length"), str(len(INDEX)))
        self.assertTrue(closed_by_peer(conn))

        conn = Connection(self.port)
        self.addCleanup(conn.close)
        for _ in range(2):
            r = get(conn, "/index.html", headers=[("Connection", "keep-alive")],
                    version="HTTP/1.0")
            self.assertFile(r, INDEX)
            self.assertEqual(r.header("Content-Length"), str(len(INDEX)))

    def test_expect_100_continue_is_answered_when_the_body_is_read(self):
        body = b"a,b\r\n1,2\r\n"
        conn = Connection(self.port)
        self.addCleanup(conn.close)
        conn.send(b"POST /offlinehandler HTTP/1.1\r\nHost: localhost\r\nX-Action: savecsv\r\n"
                  b"X-Savefile: continued.csv\r\nExpect: 100-continue\r\n"
                  b"Content-Length: %d\r\n\r\n" % len(body))
        self.assertEqual(conn.read_response().status, 100)
        conn.send(body)
        r = conn.read_response()
        self.assertFile(r, b"continued.csv")
        with open(os.path.join(self.dir, "continued.csv"), "rb") as f:
            self.assertEqual(f.read(), body)

    def test_expect_100_continue_is_not_answered_for_a_file(self):
        conn = Connection(self.port)
        self.addCleanup(conn.close)
        conn.send(b"POST /index.html HTTP/1.1\r\nHost: localhost\r\nExpect: 100-continue\r\n"
                  b"Content-Length: 4\r\n\r\n")
        self.assertFile(conn.read_response(), INDEX)

    def test_unparseable_request_gets_400_and_close(self):
        cases = [b"\x01\x02\x03 / HTTP/1.1\r\n\r\n",
                 b"GET / HTTP/1.1\r\nHost localhost\r\n\r\n",
                 b"GET / HTTP/1.1\r\nHost: localhost\r\nContent-Length: abc\r\n\r\n",
                 b"GET / HTXP/1.1\r\nHost: localhost\r\n\r\n"]
        for data in cases:
            with self.subTest(data):
                conn = Connection(self.port)
                self.addCleanup(conn.close)
                conn.send(data)
                self.assertEqual(conn.read_response().status, 400)
                self.assertTrue(closed_by_peer(conn))

    def test_oversized_request_head_gets_431(self):
        conn = Connection(self.port)
        self.addCleanup(conn.close)
        try:
            conn.send(b"GET / HTTP/1.1\r\nHost: localhost\r\nX-Big: " + b"a" * (1 << 20) +
                      b"\r\n\r\n")
        except (BrokenPipeError, ConnectionResetError):
            pass  # the server may answer and close before it has read everything
        self.assertEqual(conn.read_response().status, 431)


class BaseDirectoryTest(ZiphostTest):

    def setUp(self):
        super().setUp()
        self.zip = write_fixture(self.path("app.zip"))

    def serve(self, indexdir):
        return self.start("-tgtzip", self.zip, "-indexdir=" + indexdir).port

    def test_empty_or_trailing_slash_base_finds_nothing(self):
        for indexdir, prefix in (("", "/"), ("zul-master/", "zul-master//")):
            port = self.serve(indexdir)
            for target, name in (("/", "index.html"), ("/pureengine.js", "pureengine.js"),
                                 ("/css/style.css", "css/style.css")):
                with self.subTest(indexdir=indexdir, target=target):
                    r = request(port, target=target)
                    self.assertEqual((r.status, r.body),
                                     (404, ("Could not find " + prefix + name).encode()))

    def test_nested_base_directory(self):
        port = self.serve("zul-master/css")
        r = request(port, target="/style.css")
        self.assertEqual((r.status, r.body), (200, b"body { color: red }\n"))
        r = request(port, target="/pureengine.js")  # none in this base: no add-on either
        self.assertEqual((r.status, r.body),
                         (404, b"Could not find zul-master/css/pureengine.js"))


class ConcurrentReadsTest(ZiphostTest):
    """Many clients reading one big deflated entry at once, each body byte for byte."""

    CLIENTS = 64
    SIZE = 8 << 20

    def test_64_clients_read_one_8_mib_entry(self):
        # Base64 of random bytes: six bits per byte, so deflate keeps about 76% of it.
        raw = random.Random(7).randbytes(self.SIZE * 3 // 4)
        content = base64.b64encode(raw)[:self.SIZE]
        zip_path = make_zip(self.path("big.zip"), [("zul-master/big.dat", content)])
        with zipfile.ZipFile(zip_path) as z:
            ratio = z.getinfo("zul-master/big.dat").compress_size / self.SIZE
        self.assertTrue(0.7 < ratio < 0.8, ratio)
        want = hashlib.sha256(content).hexdigest()
        port = self.start("-tgtzip", zip_path).port

        results = [None] * self.CLIENTS
        start = threading.Barrier(self.CLIENTS, timeout=30)

        def client(i):
            try:
                start.wait()
                results[i] = read_chunked_digest(port, "/big.dat")
            except Exception as e:  # reported below, per client
                results[i] = repr(e)

        threads = [threading.Thread(target=client, args=(i,), daemon=True)
                   for i in range(self.CLIENTS)]
        for t in threads:
            t.start()
        for t in threads:
            t.join(120)
        self.assertEqual(results, [(self.SIZE, want)] * self.CLIENTS)


def read_chunked_digest(port, target):
    """(length, sha256) of a chunked reply's body, hashed as it arrives: 64 bodies of
    8 MiB need not sit in memory at once."""
    sock = socket.create_connection(("127.0.0.1", port), timeout=60)
    with sock:
        sock.sendall(b"GET %s HTTP/1.1\r\nHost: localhost\r\nConnection: close\r\n\r\n"
                     % target.encode())
        buf = bytearray()

        def need(n):
            while len(buf) < n:
                chunk = sock.recv(1 << 20)
                if not chunk:
                    raise ConnectionError("closed early")
                buf.extend(chunk)

        def line():
            while b"\r\n" not in buf:
                need(len(buf) + 1)
            end = buf.index(b"\r\n")
            out = bytes(buf[:end])
            del buf[:end + 2]
            return out

        status = line()
        if not status.startswith(b"HTTP/1.1 200"):
            raise AssertionError(status)
        headers = []
        while (h := line()):
            headers.append(h.lower())
        if b"transfer-encoding: chunked" not in headers:
            raise AssertionError(headers)
        digest, total = hashlib.sha256(), 0
        while (size := int(line().split(b";")[0], 16)):
            while size:
                need(1)
                take = min(size, len(buf))
                digest.update(buf[:take])
                del buf[:take]
                size -= take
                total += take
            line()
        return total, digest.hexdigest()


if __name__ == "__main__":
    unittest.main()
