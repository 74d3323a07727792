"""Start-up, black-box: the start line after the verbose echo, the line for an archive
whose page lies in another folder, and the fatal exit for a target file that is no
archive, which must leave that file as it was."""

import os
import shutil
import unittest

from harness import PREFIX, Ziphost, ZiphostTest, make_zip, request

OPEN_FAILED = ("Can not open zip, if it is corrupted, try deleting it so that it will "
               "download again")
INDEX = b"<!DOCTYPE html><title>zul</title>\n"


def snapshot(path):
    """What a run must not change: the kind, bytes and modification time at `path`."""
    st = os.stat(path)
    if os.path.isdir(path):
        return ("dir", sorted(os.listdir(path)), st.st_mtime_ns)
    with open(path, "rb") as f:
        return ("file", f.read(), st.st_mtime_ns)


class StartupTest(ZiphostTest):

    def test_start_line_follows_the_verbose_echo(self):
        make_zip(self.path("app.zip"), [("zul-master/index.html", INDEX)])
        z = self.start("-verbose", "-tgtzip", "app.zip", "-postscript", "after.cmd")
        self.assertEqual(z.entries()[7:], ["Starting  localhost:%d" % z.port])
        self.assertEqual(z.entries()[:3], ["postscript\t: after.cmd", "scriptlang\t: cmd",
                                           "bindto\t: localhost"])
        self.assertRegex(z.log().splitlines()[-1],
                         PREFIX.pattern + rb"Starting  localhost:%d$" % z.port)
        self.assertEqual(request(z.port).body, INDEX)
        z.terminate()
        self.assertEqual(z.wait(), 0)

    def test_an_archive_without_the_page_names_the_folders_that_have_one(self):
        make_zip(self.path("app.zip"), [("app-1.2/index.html", INDEX), ("app-1.2/app.js", b"")])
        z = self.start("-tgtzip", "app.zip")
        self.assertEqual(z.entries(), [
            "Starting  localhost:%d" % z.port,
            "app.zip holds no zul-master/index.html, so the page will not be found; folders "
            "with an index.html: app-1.2 (start with -indexdir app-1.2)"])
        self.assertEqual(request(z.port).status, 404, "serving goes on as it did")
        z.terminate()
        self.assertEqual(z.wait(), 0)

        z = self.start("-tgtzip", "app.zip", "-indexdir", "app-1.2")
        self.assertEqual(request(z.port).body, INDEX)
        self.assertEqual(z.entries(), ["Starting  localhost:%d" % z.port])
        z.terminate()
        self.assertEqual(z.wait(), 0)

    def test_a_target_that_is_no_archive_is_a_fatal_exit_and_stays(self):
        def error_page(path):
            with open(path, "wb") as f:
                f.write(b"<html><body>404 Not Found</body></html>\n")

        def empty(path):
            open(path, "wb").close()

        def directory(path):
            os.mkdir(path)
            with open(os.path.join(path, "inside.txt"), "wb") as f:
                f.write(b"kept\n")

        for make in (error_page, empty, directory):
            for words in ([], ["-tgtzip", "app.zip"]):  # the default name, and a given one
                with self.subTest(target=make.__name__, words=words):
                    name = words[-1] if words else "zulmaster.zip"
                    target = self.path(name)
                    make(target)
                    before = snapshot(target)
                    z = Ziphost(words, cwd=self.dir, wait_start=False)
                    self.addCleanup(z.close)
                    self.assertEqual(z.wait(), 1)
                    self.assertEqual(z.proc.stdout.read(), b"")
                    entries = z.entries()
                    self.assertEqual(len(entries), 2, entries)
                    self.assertEqual(entries[0], OPEN_FAILED)
                    self.assertNotEqual(entries[1].strip(), "", "no error line")
                    self.assertEqual(snapshot(target), before)
                    self.assertEqual(os.listdir(self.dir), [name])
                    shutil.rmtree(target) if os.path.isdir(target) else os.unlink(target)


if __name__ == "__main__":
    unittest.main()
