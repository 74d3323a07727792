"""Names outside ASCII wherever a user types or sends one, black-box: export names from
the page, the archive's folder, the post-export script's path and the export's absolute
path that it is given, and the log lines that name them, as UTF-8 in a pipe or a file.
Under Wine the files are Windows names (UTF-16) on a Linux disk, where they show as UTF-8."""

import os
import subprocess
import unittest

from harness import PREFIX, UNDER_WINE, ZIPHOST_CMD, Connection, ZiphostTest, make_zip, request
from test_download import Origin, send

INDEX = b"<!DOCTYPE html><title>zul</title>\n"
# Accents, CJK and a character beyond the 16-bit range (two UTF-16 code units on
# Windows), alone and with blanks.
NAMES = ["Résumé 東京", "Données", "naïve café", "😀 emoji"]

# Each script copies the file it is given beside itself: only a path that names the
# export exactly lets it do that.
SCRIPT_CMD = b'@echo off\r\ncopy /y "%~1" "%~dp0seen.json" >nul\r\necho copied\r\n'
SCRIPT_SH = b'#!/bin/sh\ncp "$1" "$(dirname "$0")/seen.json" && echo copied\n'


def native_path(path):
    """The path as ziphost sees it: under Wine the Windows name on drive Z:."""
    return "Z:" + path.replace("/", "\\") if UNDER_WINE else path


def export(port, action, name, body):
    """One export whose X-Savefile is `name` in UTF-8; the reply's body."""
    c = Connection(port)
    try:
        c.send(b"POST /offlinehandler HTTP/1.1\r\nHost: localhost\r\nX-Action: %s\r\n"
               b"X-Savefile: %s\r\nContent-Length: %d\r\n\r\n%s"
               % (action.encode(), name.encode(), len(body), body))
        return c.read_response().body
    finally:
        c.close()


class NamesTest(ZiphostTest):

    def setUp(self):
        super().setUp()
        self.zip = make_zip(self.path("app.zip"), [("zul-master/index.html", INDEX)])

    def test_export_names(self):
        z = self.start("-tgtzip", self.zip)
        for stem in NAMES:
            os.mkdir(self.path(stem))
            for action, name in (("savecsv", stem + ".csv"), ("savejson", stem + ".json"),
                                 ("savecsv", stem + "/" + stem + ".csv")):
                with self.subTest(name=name):
                    body = ("%s;1\r\n" % stem).encode()
                    self.assertEqual(export(z.port, action, name, body), name.encode())
                    z.wait_for_log(("Outputing to %s\n" % name).encode())
                    with open(self.path(name), "rb") as f:
                        self.assertEqual(f.read(), body)
        self.assertEqual(sorted(os.listdir(self.dir)),
                         sorted(["app.zip"] + NAMES + [n + e for n in NAMES
                                                       for e in (".csv", ".json")]))

    def test_archive_in_such_a_folder_is_served_and_downloaded_into_it(self):
        with open(self.zip, "rb") as f:
            zip_bytes = f.read()
        origin = Origin({"/app.zip": lambda h: send(h, 200, zip_bytes)})
        self.addCleanup(origin.close)
        for stem in NAMES:
            with self.subTest(folder=stem):
                os.mkdir(self.path(stem))
                target = os.path.join(stem, stem + ".zip")
                z = self.start("-tgtzip", target, "-srcurl",
                               "http://127.0.0.1:%d/app.zip" % origin.port)
                self.assertEqual(request(z.port).body, INDEX)
                z.close()
                self.assertEqual(os.listdir(self.path(stem)), [stem + ".zip"])
                z = self.start("-tgtzip", target)  # present now: opened, not downloaded
                self.assertEqual(request(z.port).body, INDEX)

                # The log in a file this time, where it must be UTF-8 as in a pipe.
                missing = os.path.join(stem, "nowhere", "app.zip")
                with open(self.path("stderr.txt"), "w+b") as stderr:
                    status = subprocess.run(ZIPHOST_CMD + ["-browse=false", "-tgtzip", missing],
                                            cwd=self.dir, stdin=subprocess.DEVNULL,
                                            stdout=subprocess.DEVNULL, stderr=stderr,
                                            timeout=30).returncode
                    stderr.seek(0)
                    lines = PREFIX.sub(b"", stderr.read()).decode().splitlines()
                self.assertEqual(status, 1)
                self.assertEqual(lines[0], "Can not open target for zip location  " + missing)
                self.assertTrue(lines[1].startswith("open %s: " % missing), lines[1])
        self.assertEqual(len(origin.requests), len(NAMES))

    def test_script_and_export_paths_reach_the_script(self):
        for stem in NAMES:
            with self.subTest(folder=stem):
                folder = self.path(stem, "a " + stem)
                os.makedirs(folder)
                script = os.path.join(folder, "post " + stem + (".cmd" if UNDER_WINE else ".sh"))
                with open(script, "wb") as f:
                    f.write(SCRIPT_CMD if UNDER_WINE else SCRIPT_SH)
                os.chmod(script, 0o755)
                z = self.start("-tgtzip", self.zip, "-verbose", "-postscript",
                               native_path(script))
                name = stem + " export.json"
                body = ('{"name": "%s"}' % stem).encode()
                self.assertEqual(export(z.port, "savejson", name, body), name.encode())
                z.wait_for_log(b"Outputing to ")
                with open(os.path.join(folder, "seen.json"), "rb") as f:
                    self.assertEqual(f.read(), body)
                entries = [e.rstrip("\r") for e in z.entries()]
                self.assertEqual(entries[0], "postscript\t: " + native_path(script))
                self.assertEqual(entries[8:], [
                    "Running script  %s %s" % (native_path(script),
                                               native_path(self.path(name))),
                    "copied", "Outputing to " + name])


if __name__ == "__main__":
    unittest.main()
