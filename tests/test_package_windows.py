"""The Windows zip as a user gets it, under Wine: unpacked into a scratch folder, its
ziphost.exe serving the demo archive from there and running the example .cmd on an export;
the version resource, the icon and the manifest that Windows reads from the .exe; the
licence and the notices of everything linked into the .exe; the checksum file; CRLF line
ends; and the example .ps1 through a PowerShell parser, since Wine cannot run it.
The zip is the one `make windows-package` makes; ctest makes it first (package.make)."""

import datetime
import os
import re
import shutil
import struct
import subprocess
import tempfile
import unittest
import xml.etree.ElementTree as ElementTree
import zipfile

from harness import (SOURCE_DIR, UNDER_WINE, ZIPHOST_CMD, ZiphostTest, demo_bytes,
                     jsaddon_bytes, request)

BUILD = os.environ.get("ZIPHOST_BUILD", os.path.join(SOURCE_DIR, "build-win"))
VERSION = os.environ.get("ZIPHOST_VERSION", "")
PACKAGE_NAME = "ziphost-%s-windows-x86_64.zip" % VERSION
CONTENTS = ["LICENSE.txt", "README.txt", "THIRD-PARTY-NOTICES.txt",
            "examples/archive-export.cmd", "examples/archive-export.ps1", "examples/demo.zip",
            "ziphost.exe"]
TEXTS = ["LICENSE.txt", "README.txt", "THIRD-PARTY-NOTICES.txt",
         "examples/archive-export.cmd", "examples/archive-export.ps1"]
# The libraries of ziphost's own modules; every other one that went in has a notice.
OWN_LIBRARIES = {"libsys.a", "liblauncher.a", "libhttp.a", "libzip.a", "libziphandler.a"}
# A section of the notices: "component: Debian package NAME VERSION (source SOURCE)", or
# "component: Debian source package SOURCE VERSION" for one compiled from its source.
NOTICE = re.compile(r"^[^:\n]+: Debian (?:package (\S+) (\S+) \(source (\S+)\)|"
                    r"source package (\S+) (\S+))$", re.M)
# Header-only: its section gives the libraries compiled and their one licence.
BOOST_PACKAGE = "libboost1.81-dev"
NPM_NOTICE = re.compile(r"^[^:\n]+: npm package (\S+) (\S+)$", re.M)


def windows_path(path):
    """The Windows name of a Linux path under Wine's drive Z:."""
    return "Z:" + path.replace("/", "\\")


def linked_files(build):
    """What the linker put into ziphost.exe from outside the build: the library members and
    objects its map names, and the headers that ninja recorded for the objects of
    ziphost.exe and its libraries. Gives (files outside the build, libraries inside it)."""
    with open(os.path.join(build, "packaging", "ziphost.map")) as f:
        linked = f.read().split("\nDiscarded input sections", 1)[0]
    libraries = set(re.findall(r"^(\S+\.a)\(", linked, re.M))
    deps = subprocess.run(["ninja", "-C", build, "-t", "deps"], check=True,
                          capture_output=True, text=True, timeout=120).stdout
    ours = re.compile(r"^CMakeFiles/(ziphost|sys|zip|http|ziphandler|launcher|deflate)\.dir/")
    headers = set()
    for block in deps.split("\n\n"):
        lines = block.strip().splitlines()
        if lines and ours.match(lines[0]):
            headers.update(line.strip() for line in lines[1:])
    outside = {os.path.realpath(p) for p in libraries | headers
               if os.path.isabs(p) or not p.startswith("lib")}
    outside = {p for p in outside if not p.startswith((SOURCE_DIR + "/", build + "/"))}
    built = {os.path.basename(p) for p in libraries if not os.path.isabs(p)}
    return outside, built


def source_packages(paths):
    """{Debian source package: installed version} of the packages that hold these files."""
    owners = subprocess.run(["dpkg", "-S"] + sorted(paths), check=True, capture_output=True,
                            text=True, timeout=120).stdout
    packages = {line.split(": ", 1)[0].split(":")[0] for line in owners.splitlines()}
    listed = subprocess.run(["dpkg-query", "-W", "-f=${source:Package} ${Version}\n"]
                            + sorted(packages), check=True, capture_output=True, text=True,
                            timeout=60).stdout
    return dict(line.split(" ") for line in listed.splitlines())


def pe_symbol_table(path):
    """(pointer, count) of the COFF symbol table of a PE file: both 0 once stripped."""
    with open(path, "rb") as f:
        data = f.read(4096)
    pe = struct.unpack_from("<I", data, 0x3C)[0]
    assert data[pe:pe + 4] == b"PE\0\0"
    return struct.unpack_from("<II", data, pe + 4 + 8)


@unittest.skipUnless(UNDER_WINE, "the Windows build under Wine only")
class WindowsPackageTest(ZiphostTest):

    @classmethod
    def setUpClass(cls):
        cls.folder = tempfile.mkdtemp(prefix="ziphost-zip-")
        with zipfile.ZipFile(os.path.join(BUILD, PACKAGE_NAME)) as z:
            cls.names = sorted(n for n in z.namelist() if not n.endswith("/"))
            z.extractall(cls.folder)
        cls.exe = os.path.join(cls.folder, "ziphost.exe")
        cls.wine = [ZIPHOST_CMD[0]]

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.folder)

    def unpacked(self, *parts):
        return os.path.join(self.folder, *parts)

    def read(self, *parts):
        with open(self.unpacked(*parts), "rb") as f:
            return f.read()

    def test_contents_stripped_and_with_crlf_line_ends(self):
        self.assertEqual(self.names, CONTENTS)
        self.assertEqual(pe_symbol_table(self.exe), (0, 0))
        for name in TEXTS:
            with self.subTest(name=name):
                text = self.read(name)
                self.assertGreater(text.count(b"\r\n"), 10)
                self.assertEqual(text.count(b"\n"), text.count(b"\r\n"))
                self.assertTrue(text.endswith(b"\r\n"))
        readme = self.read("README.txt")
        self.assertIn(("ziphost %s for Windows" % VERSION).encode(), readme)
        # How to try the demo, for cmd and for PowerShell.
        self.assertIn(b" ziphost.exe -tgtzip examples\\demo.zip\r\n", readme)
        self.assertIn(b" .\\ziphost.exe -tgtzip examples\\demo.zip\r\n", readme)

    def test_licence_is_ziphosts_own(self):
        with open(os.path.join(SOURCE_DIR, "LICENSE"), "rb") as f:
            licence = f.read()
        self.assertEqual(self.read("LICENSE.txt"), licence.replace(b"\n", b"\r\n"))
        self.assertIn(b"MIT License", licence)
        self.assertIn(b"Copyright (c) 2026 the ziphost developers", licence)

    def test_notices_cover_every_library_linked_into_the_exe(self):
        outside, built = linked_files(BUILD)
        self.assertEqual(built - OWN_LIBRARIES, {"libdeflate.a"})  # compiled from its source
        used = source_packages(outside)
        # The runtime, the C++ library, zlib, Boost's headers: a change of the link shows here.
        self.assertLessEqual({"mingw-w64", "gcc-mingw-w64", "libz-mingw-w64", "boost1.81"},
                             set(used))

        notices = self.read("THIRD-PARTY-NOTICES.txt").decode().replace("\r\n", "\n")
        sections = {}
        for package, version, source, from_source, source_version in NOTICE.findall(notices):
            sections[source or from_source] = version or source_version
            if package == BOOST_PACKAGE:
                self.check_boost_section(notices, outside)
            elif package:
                with open("/usr/share/doc/%s/copyright" % package) as f:
                    self.assertIn(f.read().rstrip("\n"), notices)
        self.assertEqual(sections.pop("libdeflate"), "1.14-1")
        self.assertEqual(sections, used)

    def check_boost_section(self, notices, outside):
        # Boost's whole copyright file is 49,000 lines of files the build never saw: the
        # section names the libraries whose headers were compiled and gives their licence.
        with open("/usr/share/doc/%s/copyright" % BOOST_PACKAGE) as f:
            copyright_text = f.read()
        licence = re.search(r"^License: BSL-1\.0\n( Boost Software License.*\n(?: .*\n)+)",
                            copyright_text, re.M).group(1)
        self.assertIn("\n".join("" if line == " ." else line[1:]
                                for line in licence.splitlines()), notices)
        section = notices.split(BOOST_PACKAGE, 1)[1].split("\n" + "-" * 78 + "\n")[1]
        self.assertNotIn("Files: ", section)  # no file listing of Boost's copyright file
        named = re.search(r"Libraries \(boost/<name>/ of the headers\): ([^.]+)\.", notices)
        self.assertIsNotNone(named, "no list of Boost libraries")
        compiled = {m.group(1) for m in (re.match(r"/usr/include/boost/([^/]+)/", p)
                                         for p in outside) if m}
        self.assertIn("beast", compiled)
        self.assertLessEqual(compiled, set(re.split(r",\s+", named.group(1))))

    def test_notices_name_the_demos_page_libraries(self):
        notices = self.read("THIRD-PARTY-NOTICES.txt").decode().replace("\r\n", "\n")
        libraries = [name.removesuffix(".js") for name, _ in NPM_NOTICE.findall(notices)]
        with zipfile.ZipFile(self.unpacked("examples", "demo.zip")) as demo:
            shipped = [n.rsplit("/", 1)[1] for n in demo.namelist()
                       if "/lib/" in n and not n.endswith("/")]
        self.assertEqual(len(shipped), 3, shipped)
        for name in shipped:
            with self.subTest(name=name):
                self.assertTrue(any(name.startswith(lib) for lib in libraries), libraries)

    def test_icon_is_in_the_resources_beside_the_version(self):
        listed = subprocess.run(["wrestool", "-l", self.exe], check=True, capture_output=True,
                                text=True, timeout=60).stdout
        self.assertRegex(listed, r"--type=14 --name=1 .*group_icon")
        self.assertRegex(listed, r"--type=16 --name=1 .*version")
        icon = self.path("icon.ico")
        subprocess.run(["wrestool", "-x", "--type=14", "--name=1", "-o", icon, self.exe],
                       check=True, timeout=60)
        sizes = subprocess.run(["icotool", "-l", icon], check=True, capture_output=True,
                               text=True, timeout=60).stdout
        widths = {int(w) for w in re.findall(r"--width=(\d+)", sizes)}
        self.assertLessEqual({16, 32, 48, 256}, widths)

    def test_sha256sums_verifies_the_zip(self):
        with open(os.path.join(BUILD, "SHA256SUMS")) as f:
            self.assertEqual(len(f.read().splitlines()), 1)
        check = subprocess.run(["sha256sum", "-c", "SHA256SUMS"], cwd=BUILD,
                               capture_output=True, text=True, timeout=60)
        self.assertEqual(check.returncode, 0, check.stdout + check.stderr)
        self.assertEqual(check.stdout, PACKAGE_NAME + ": OK\n")

    def test_version_resource_and_manifest_as_windows_reads_them(self):
        shown = subprocess.run(self.wine + [os.environ["ZIPHOST_VERSION_INFO"], self.exe],
                               capture_output=True, timeout=60)
        self.assertEqual(shown.returncode, 0, shown.stderr)
        text = shown.stdout.decode().replace("\r\n", "\n")
        manifest = text.split("Manifest=", 1)[1]
        values = dict(re.findall(r"^(\w+)=(.*)$", text.split("Manifest=", 1)[0], re.M))
        numbers = re.match(r"\d+\.\d+\.\d+", VERSION).group(0)
        self.assertEqual(values, {
            "FixedFileVersion": numbers + ".0",
            "ProductName": "ziphost",
            "FileDescription": values.get("FileDescription"),
            "FileVersion": VERSION,
            "ProductVersion": VERSION,
            "OriginalFilename": "ziphost.exe",
            "LegalCopyright": values.get("LegalCopyright"),
        })
        self.assertRegex(values["FileDescription"], r"\w")
        self.assertRegex(values["LegalCopyright"], r"^Copyright \(C\) \d{4} ")

        ns = {"v1": "urn:schemas-microsoft-com:asm.v1",
              "compat": "urn:schemas-microsoft-com:compatibility.v1",
              "v3": "urn:schemas-microsoft-com:asm.v3",
              "ws": "http://schemas.microsoft.com/SMI/2016/WindowsSettings"}
        root = ElementTree.fromstring(manifest.strip())
        supported = [e.get("Id") for e in root.iterfind(
            "compat:compatibility/compat:application/compat:supportedOS", ns)]
        self.assertEqual(supported, ["{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}"])  # 10 and 11
        self.assertEqual(root.findtext(
            "v3:application/v3:windowsSettings/ws:longPathAware", namespaces=ns), "true")
        level = root.find("v3:trustInfo/v3:security/v3:requestedPrivileges/"
                          "v3:requestedExecutionLevel", ns)
        self.assertEqual(level.get("level"), "asInvoker")

    def test_unpacked_exe_serves_the_demo_and_stops_from_the_page(self):
        # As README.txt says: the shipped demo tried from the unpacked folder, and an
        # application's archive placed beside ziphost.exe as zulmaster.zip.
        shutil.copy(self.unpacked("examples", "demo.zip"), self.path("zulmaster.zip"))
        for args, cwd in ((["-tgtzip", "examples\\demo.zip"], self.folder), ([], self.dir)):
            with self.subTest(args=args):
                z = self.start(*args, cwd=cwd, command=self.wine + [self.exe])
                self.assertEqual(request(z.port, target="/").body, demo_bytes("index.html"))
                script = request(z.port, target="/pureengine.js").body
                self.assertTrue(script.startswith(demo_bytes("pureengine.js")))
                self.assertTrue(script.endswith(jsaddon_bytes()))
                z.terminate()  # the page's stop
                self.assertEqual(z.wait(30), 0)
                self.assertIn("Shutting down gracefully",
                              [e.rstrip("\r") for e in z.entries()])

    def test_example_cmd_keeps_each_export_in_a_folder_of_the_day(self):
        script = windows_path(self.unpacked("examples", "archive-export.cmd"))
        demo = windows_path(self.unpacked("examples", "demo.zip"))
        z = self.start("-tgtzip", demo, "-verbose", "-postscript", script,
                       command=self.wine + [self.exe])
        name = "an export & more.json"
        r = request(z.port, "POST", "/offlinehandler", body=b'{"a": 1}',
                    headers=[("X-Action", "savejson"), ("X-Savefile", name)])
        self.assertEqual(r.body, name.encode())
        z.wait_for_log(rb"Outputing to ")
        entries = [e.rstrip("\r") for e in z.entries()]
        self.assertFalse(any(e.startswith("exit status") for e in entries), entries)

        # The folder is named by the ISO date, whatever the short date of the region.
        today = datetime.date.today().isoformat()
        self.assertEqual(sorted(os.listdir(self.path("archive"))), [today, "archive.log"])
        copy = self.path("archive", today, name)
        with open(copy, "rb") as f:
            self.assertEqual(f.read(), b'{"a": 1}')
        copied = 'copied "%s" to "%s"' % (windows_path(self.path(name)), windows_path(copy))
        with open(self.path("archive", "archive.log"), "rb") as f:
            logged = f.read().decode()
        self.assertIn(copied, logged)
        self.assertIn(copied, entries)

    def test_example_ps1_parses_as_powershell(self):
        # Wine's powershell.exe is a stub that runs nothing; a PowerShell grammar at least
        # finds syntax errors.
        parser = os.path.join(SOURCE_DIR, "tests", "parse_powershell.mjs")
        script = self.unpacked("examples", "archive-export.ps1")
        parsed = subprocess.run(["node", parser, script], capture_output=True, text=True,
                                cwd=SOURCE_DIR, timeout=60)
        self.assertEqual(parsed.returncode, 0, parsed.stdout + parsed.stderr)

        broken = self.path("broken.ps1")
        with open(broken, "wb") as f:
            f.write(self.read("examples", "archive-export.ps1").replace(b"try {", b"try ", 1))
        parsed = subprocess.run(["node", parser, broken], capture_output=True, text=True,
                                cwd=SOURCE_DIR, timeout=60)
        self.assertEqual(parsed.returncode, 1, parsed.stdout + parsed.stderr)


if __name__ == "__main__":
    unittest.main()
