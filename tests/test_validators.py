"""Entity tags, conditional requests and byte ranges, black-box: a browser revalidates a
file it holds and gets a 304 while the archive is the same, the whole file once it was
replaced; one byte range of a file is answered 206 with just those bytes, whatever way the
entry is read (kept in memory, a stored entry read at its offset, a large deflated entry
inflated from its start), and anything else about Range falls back to the whole file."""

import os
import random
import unittest
import zipfile

from harness import (Connection, SharedZiphostTest, ZiphostTest, free_port, jsaddon_bytes,
                     make_zip, request)

STORED, DEFLATED = zipfile.ZIP_STORED, zipfile.ZIP_DEFLATED
LARGE = (17 << 20) + 3  # past the 16 MiB that replies hold whole: these stream
PUREENGINE = b"function pureEngine() { return 42; }\n"
INDEX = b"<!DOCTYPE html>\n<title>v1</title>\n"


def noise(size, seed):
    rng = random.Random(seed)
    words = [bytes(rng.choice(b"abcdefghij ") for _ in range(rng.randrange(2, 9)))
             for _ in range(300)]
    out = bytearray()
    while len(out) < size:
        out += rng.choice(words)
    return bytes(out[:size])


# Each way an entry's bytes are read for a reply: kept (small, and large enough for pages
# of its own), streamed stored, streamed deflated.
FILES = {
    "kept.txt": (noise(50000, 1), DEFLATED),
    "kept-pages.txt": (noise(3 << 20, 2), DEFLATED),
    "large.bin": (noise(LARGE, 3), STORED),
    "large.txt": (noise(LARGE, 3), DEFLATED),
}


def body_of(name):
    return PUREENGINE + jsaddon_bytes() if name == "pureengine.js" else FILES[name][0]


class RangesTest(SharedZiphostTest):
    """These tests only read: one ziphost for the class."""

    @classmethod
    def make_archive(cls, path):
        entries = [("zul-master/index.html", INDEX), ("zul-master/pureengine.js", PUREENGINE)]
        entries += [("zul-master/" + name, data, method)
                    for name, (data, method) in FILES.items()]
        make_zip(path, entries)

    def get(self, target, headers=(), **kw):
        return request(self.port, target=target, headers=headers, **kw)

    def assertPart(self, r, name, first, last):
        whole = body_of(name)
        self.assertEqual(r.status, 206)
        self.assertEqual(r.header("Content-Range"), "bytes %d-%d/%d" % (first, last, len(whole)))
        self.assertTrue(r.body == whole[first:last + 1],
                        "%d bytes, not those of %d-%d" % (len(r.body), first, last))
        # The framing stays the server's: a length for a short part, chunks for a long one.
        if last - first + 1 <= 2048:
            self.assertEqual(r.header("Content-Length"), str(last - first + 1))
        else:
            self.assertEqual(r.header("Transfer-Encoding"), "chunked")

    def test_one_range_in_each_form_gives_just_those_bytes(self):
        for name in list(FILES) + ["pureengine.js"]:
            size = len(body_of(name))
            whole_type = self.get("/" + name, method="HEAD").header("Content-Type")
            for value, first, last in [
                    ("bytes=0-99", 0, 99),
                    ("bytes=5000-", 5000, size - 1),
                    ("bytes=-3000", size - 3000, size - 1),
                    ("bytes=%d-%d" % (size // 2, size // 2 + 300000), size // 2,
                     min(size - 1, size // 2 + 300000)),
                    ("bytes=%d-%d" % (size - 10, size + 99), size - 10, size - 1),
            ]:
                with self.subTest(name=name, range=value):
                    r = self.get("/" + name, headers=[("Range", value)])
                    self.assertPart(r, name, first, last)
                    self.assertEqual(r.header("Content-Type"), whole_type)
                    self.assertTrue(r.has("ETag"))

    def test_a_range_into_the_addon(self):
        entry = len(PUREENGINE)
        for first, last in [(entry - 5, entry + 20), (entry + 100, entry + 3000)]:
            with self.subTest(first=first, last=last):
                r = self.get("/pureengine.js", headers=[("Range", "bytes=%d-%d" % (first, last))])
                self.assertPart(r, "pureengine.js", first, last)

    def test_past_the_end_is_416(self):
        for name in ("kept.txt", "large.txt", "pureengine.js"):
            size = len(body_of(name))
            for value in ("bytes=%d-" % size, "bytes=%d-%d" % (size + 5, size + 9), "bytes=-0"):
                with self.subTest(name=name, range=value):
                    r = self.get("/" + name, headers=[("Range", value)])
                    self.assertEqual(r.status, 416)
                    self.assertEqual(r.header("Content-Range"), "bytes */%d" % size)
                    self.assertEqual(r.body, b"")

    def test_other_ranges_and_stale_if_range_give_the_whole_file(self):
        tag = self.get("/kept.txt", method="HEAD").header("ETag")
        for headers in [
                [("Range", "bytes=0-1,5-6")],
                [("Range", "bytes=0-1"), ("Range", "bytes=5-6")],
                [("Range", "items=0-1")],
                [("Range", "bytes=5-1")],
                [("Range", "bytes=x-")],
                [("Range", "0-1")],
                [("Range", "bytes=0-1"), ("If-Range", '"an-old-tag"')],
                [("Range", "bytes=0-1"), ("If-Range", "W/" + tag)],
                [("Range", "bytes=0-1"), ("If-Range", "Sun, 06 Nov 1994 08:49:37 GMT")],
        ]:
            with self.subTest(headers=headers):
                r = self.get("/kept.txt", headers=headers)
                self.assertEqual(r.status, 200)
                self.assertFalse(r.has("Content-Range"))
                self.assertTrue(r.body == body_of("kept.txt"))
        r = self.get("/kept.txt", headers=[("Range", "bytes=0-1"), ("If-Range", tag)])
        self.assertPart(r, "kept.txt", 0, 1)

    def test_head_with_a_range(self):
        for name in ("kept.txt", "large.bin", "large.txt"):
            with self.subTest(name=name):
                size = len(body_of(name))
                r = self.get("/" + name, method="HEAD", headers=[("Range", "bytes=10-1009")])
                self.assertEqual(r.status, 206)
                self.assertEqual(r.header("Content-Range"), "bytes 10-1009/%d" % size)
                self.assertEqual(r.header("Content-Length"), "1000")
        # Nothing follows the head: the next reply on the connection is the next request's.
        conn = Connection(self.port)
        try:
            conn.send(b"HEAD /kept.txt HTTP/1.1\r\nHost: localhost\r\nRange: bytes=0-9\r\n\r\n"
                      b"GET /kept.txt HTTP/1.1\r\nHost: localhost\r\nRange: bytes=0-9\r\n\r\n")
            self.assertEqual(conn.read_response(head_only=True).status, 206)
            self.assertEqual(conn.read_response().body, body_of("kept.txt")[:10])
        finally:
            conn.close()

    def test_http10_part_ends_with_the_connection(self):
        r = self.get("/large.txt", headers=[("Range", "bytes=100-99999")], version="HTTP/1.0")
        self.assertEqual(r.status, 206)
        self.assertFalse(r.has("Content-Length"))
        self.assertTrue(r.body == body_of("large.txt")[100:100000])

    def test_a_matching_tag_is_answered_304(self):
        for name in ("index.html", "pureengine.js", "kept.txt", "large.txt"):
            with self.subTest(name=name):
                r = self.get("/" + name)
                tag = r.header("ETag")
                self.assertTrue(tag.startswith('"') and tag.endswith('"'), tag)
                for method in ("GET", "HEAD"):
                    for value in (tag, '"other", ' + tag, "W/" + tag, "*"):
                        again = self.get("/" + name, method=method,
                                         headers=[("If-None-Match", value)])
                        self.assertEqual(again.status, 304, value)
                        self.assertEqual(again.header("ETag"), tag)
                        self.assertFalse(again.has("Content-Length"))
                        self.assertEqual(again.body, b"")
                r = self.get("/" + name, headers=[("If-None-Match", '"other"')])
                self.assertEqual(r.status, 200)
                self.assertTrue(r.body == (INDEX if name == "index.html" else body_of(name)))

    def test_missing_files_redirects_and_the_endpoint_are_not_cached(self):
        missing = self.get("/missing.txt")
        self.assertEqual(missing.status, 404)
        redirect = self.get("//index.html")
        self.assertEqual(redirect.status, 301)
        for r in (missing, redirect):
            self.assertFalse(r.has("ETag"))
            self.assertFalse(r.has("Cache-Control"))
        endpoint = self.get("/offlinehandler", method="POST", body=b"")
        self.assertEqual(endpoint.header("Cache-Control"), "no-store")
        self.assertFalse(endpoint.has("ETag"))


class ReplacedArchiveTest(ZiphostTest):

    def test_a_tag_survives_a_restart_but_not_a_replaced_archive(self):
        zip_path = self.path("app.zip")
        make_zip(zip_path, [("zul-master/index.html", INDEX)])
        port = free_port()
        z = self.start("-tgtzip", zip_path, port=port)
        tag = request(port).header("ETag")
        z.close()

        z = self.start("-tgtzip", zip_path, port=port)
        self.assertEqual(request(port, headers=[("If-None-Match", tag)]).status, 304)
        z.close()

        # The same size, the same name: only the bytes differ.
        newer = INDEX.replace(b"v1", b"v2")
        make_zip(zip_path + ".new", [("zul-master/index.html", newer)])
        os.replace(zip_path + ".new", zip_path)
        self.start("-tgtzip", zip_path, port=port)
        r = request(port, headers=[("If-None-Match", tag)])
        self.assertEqual((r.status, r.body), (200, newer))
        self.assertNotEqual(r.header("ETag"), tag)
        r = request(port, headers=[("Range", "bytes=0-4"), ("If-Range", tag)])
        self.assertEqual((r.status, r.body), (200, newer))


if __name__ == "__main__":
    unittest.main()
