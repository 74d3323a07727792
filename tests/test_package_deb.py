"""The Debian package as a user gets it: its control fields, its files unpacked into a
scratch root, the ziphost installed there serving the demo archive it carries and running
the example post-export script, its copyright file, its manual page, and lintian's verdict.
The package is the one `make package` makes; ctest makes it first (package.make)."""

import datetime
import os
import re
import shutil
import subprocess
import tempfile
import unittest
import zipfile

from harness import (SOURCE_DIR, UNDER_WINE, ZiphostTest, demo_bytes, jsaddon_bytes,
                     request)

BUILD = os.environ.get("ZIPHOST_BUILD", os.path.join(SOURCE_DIR, "build"))
VERSION = os.environ.get("ZIPHOST_VERSION", "")
PACKAGE = os.path.join(BUILD, "ziphost_%s_amd64.deb" % VERSION)
OPTIONS = ("srcurl", "tgtzip", "indexdir", "browse", "verbose", "port", "bind", "postscript",
           "scriptlang")


@unittest.skipIf(UNDER_WINE, "the Linux build's package")
class DebPackageTest(ZiphostTest):

    @classmethod
    def setUpClass(cls):
        cls.root = tempfile.mkdtemp(prefix="ziphost-deb-")
        subprocess.run(["dpkg-deb", "-x", PACKAGE, cls.root], check=True)
        cls.installed = os.path.join(cls.root, "usr", "bin", "ziphost")
        cls.docs = os.path.join(cls.root, "usr", "share", "doc", "ziphost")
        cls.demo = os.path.join(cls.docs, "examples", "demo.zip")

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.root)

    def test_control_fields(self):
        out = subprocess.run(["dpkg-deb", "-f", PACKAGE, "Package", "Version", "Architecture",
                              "Depends", "Recommends", "Description"],
                             check=True, capture_output=True, text=True).stdout
        fields = dict(re.findall(r"^(\w+): (.*)$", out, re.M))
        self.assertEqual(fields["Package"], "ziphost")
        self.assertEqual(fields["Version"], VERSION)
        self.assertEqual(fields["Architecture"], "amd64")
        # Computed from the binary: the libraries it links, with their versions.
        depends = [d.split(" ")[0] for d in fields["Depends"].split(", ")]
        self.assertIn("libcurl4", depends)
        self.assertIn("libdeflate0", depends)
        self.assertIn("libc6", depends)
        self.assertEqual(fields["Recommends"], "xdg-utils")  # xdg-open starts the browser
        self.assertIn("\n .\n", out)  # a long description in paragraphs below the summary

    def test_files_are_where_debian_keeps_them(self):
        found = sorted(os.path.relpath(os.path.join(d, f), self.root)
                       for d, _, files in os.walk(self.root) for f in files)
        self.assertEqual(found, [
            "usr/bin/ziphost",
            "usr/share/doc/ziphost/README.md.gz",
            "usr/share/doc/ziphost/changelog.gz",
            "usr/share/doc/ziphost/copyright",
            "usr/share/doc/ziphost/examples/archive-export.sh",
            "usr/share/doc/ziphost/examples/demo.zip",
            "usr/share/man/man1/ziphost.1.gz",
        ])

    def test_installed_size_counts_the_files_whatever_the_builders_file_system(self):
        # As dpkg-gencontrol counts: each file rounded up to KiB, one KiB for each folder.
        # A folder's own size (4096 bytes on ext4, a few on tmpfs) must not count.
        kib = 0
        for folder, folders, files in os.walk(self.root):
            kib += len(folders)
            kib += sum(-(-os.lstat(os.path.join(folder, f)).st_size // 1024) for f in files)
        out = subprocess.run(["dpkg-deb", "-f", PACKAGE, "Installed-Size"], check=True,
                             capture_output=True, text=True).stdout
        self.assertEqual(int(out), kib)

    def test_installed_ziphost_serves_the_demo_and_stops(self):
        z = self.start("-tgtzip", self.demo, command=[self.installed])
        self.assertEqual(request(z.port, target="/").body, demo_bytes("index.html"))
        script = request(z.port, target="/pureengine.js").body
        self.assertTrue(script.startswith(demo_bytes("pureengine.js")))
        self.assertTrue(script.endswith(jsaddon_bytes()))
        z.terminate()
        self.assertEqual(z.wait(), 0)

    def test_example_script_keeps_each_export_in_a_folder_of_the_day(self):
        script = os.path.join(self.docs, "examples", "archive-export.sh")
        z = self.start("-tgtzip", self.demo, "-verbose", "-postscript", script,
                       command=[self.installed])
        r = request(z.port, "POST", "/offlinehandler", body=b'{"a": 1}',
                    headers=[("X-Action", "savejson"), ("X-Savefile", "an export.json")])
        self.assertEqual(r.body, b"an export.json")
        z.wait_for_log(rb"Outputing to ")
        today = datetime.date.today().isoformat()
        copy = self.path("archive", today, "an export.json")
        with open(copy, "rb") as f:
            self.assertEqual(f.read(), b'{"a": 1}')
        with open(self.path("archive", "archive.log")) as f:
            logged = f.read()
        self.assertIn("copied %s to %s" % (self.path("an export.json"), copy), logged)
        self.assertFalse(any(e.startswith("exit status") for e in z.entries()), z.entries())

    def test_copyright_is_machine_readable_and_covers_the_demo(self):
        with open(os.path.join(self.docs, "copyright")) as f:
            paragraphs = [dict(re.findall(r"^(\S+):[ ]?(.*(?:\n .*)*)", p, re.M))
                          for p in f.read().strip().split("\n\n")]
        header, *rest = paragraphs
        self.assertEqual(header["Format"],
                         "https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/")
        self.assertEqual(header["Upstream-Name"], "ziphost")
        files = [p for p in rest if "Files" in p]
        texts = {p["License"].split("\n", 1)[0]: p["License"] for p in rest if "Files" not in p}
        self.assertEqual(files[0]["Files"], "*")
        self.assertEqual(files[0]["Copyright"], "2026 the ziphost developers")
        for p in files:
            with self.subTest(files=p["Files"]):
                self.assertTrue(p["Copyright"].strip())
                self.assertIn(p["License"], texts)  # its text is given once below
        # The licence's text is the one of LICENSE, word for word.
        with open(os.path.join(SOURCE_DIR, "LICENSE")) as f:
            permission = f.read().split("\n\n", 2)[2]
        given = texts["Expat"].split("\n", 1)[1].replace("\n .\n", "\n\n")
        self.assertEqual(re.sub(r"(?m)^ ", "", given).strip(), permission.strip())
        # Each page library in the demo has a paragraph of its own.
        with zipfile.ZipFile(self.demo) as demo:
            libraries = [n.rsplit("/", 1)[1] for n in demo.namelist()
                         if "/lib/" in n and not n.endswith("/")]
        comments = " ".join(p.get("Comment", "") for p in files)
        for name in libraries:
            self.assertIn(name, comments)

    def test_manual_page_renders_without_warnings(self):
        page = os.path.join(self.root, "usr", "share", "man", "man1", "ziphost.1.gz")
        shown = subprocess.run(["man", "--warnings", "-l", page], capture_output=True,
                               text=True, env=dict(os.environ, MANWIDTH="80"), timeout=60)
        self.assertEqual(shown.returncode, 0, shown.stderr)
        self.assertEqual(shown.stderr, "")
        text = shown.stdout
        self.assertIn("ziphost " + VERSION, text)
        for section in ("SYNOPSIS", "OPTIONS", "KEYS", "CONSOLE COMMANDS", "EXPORTS",
                        "POST-EXPORT SCRIPT", "ENVIRONMENT", "EXIT STATUS", "FILES",
                        "EXAMPLES"):
            self.assertRegex(text, r"(?m)^%s$" % section)
        for option in OPTIONS:
            self.assertRegex(text, r"(?m)^       -%s\b" % option)
        self.assertTrue(all(len(line) <= 80 for line in text.splitlines()))
        # It tells how to try the demo the package carries.
        self.assertIn("ziphost -tgtzip /usr/share/doc/ziphost/examples/demo.zip", text)

    def test_lintian_finds_no_error_and_no_warning(self):
        verdict = subprocess.run(["lintian", "--fail-on", "error,warning", PACKAGE],
                                 capture_output=True, text=True, timeout=240)
        self.assertEqual(verdict.returncode, 0, verdict.stdout + verdict.stderr)
        # Info tags are allowed; show them in the test's output.
        print(verdict.stdout, end="")


if __name__ == "__main__":
    unittest.main()
