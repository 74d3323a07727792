"""The release package is the same bytes whoever makes it: made again by cpack under umask
077, in another time zone and at a later time, it equals the package ctest made first
(package.make), and its entries carry fixed modes, no builder's account and the commit's
time, wherever the format keeps one."""

import io
import os
import re
import shutil
import struct
import subprocess
import tarfile
import tempfile
import time
import unittest
import zipfile

from harness import SOURCE_DIR, UNDER_WINE

BUILD = os.environ.get("ZIPHOST_BUILD", os.path.join(SOURCE_DIR, "build"))
VERSION = os.environ.get("ZIPHOST_VERSION", "")
PACKAGE = (os.path.join(BUILD, "ziphost-%s-windows-x86_64.zip" % VERSION) if UNDER_WINE
           else os.path.join(BUILD, "ziphost_%s_amd64.deb" % VERSION))


def source_date():
    with open(os.path.join(BUILD, "CPackConfig.cmake")) as f:
        return int(re.search(r'set\(CPACK_ZIPHOST_SOURCE_DATE "(\d+)"\)', f.read()).group(1))


def strict_umask():
    os.umask(0o077)


class ReproduciblePackageTest(unittest.TestCase):

    @classmethod
    def setUpClass(cls):
        cls.scratch = tempfile.mkdtemp(prefix="ziphost-repro-")
        env = dict(os.environ, TZ="Pacific/Kiritimati")  # UTC+14: every local date moves
        made = subprocess.run(["cpack", "--config", os.path.join(BUILD, "CPackConfig.cmake"),
                               "-B", cls.scratch], capture_output=True, text=True, env=env,
                              preexec_fn=strict_umask, timeout=240)
        assert made.returncode == 0, made.stdout + made.stderr
        cls.strict = os.path.join(cls.scratch, os.path.basename(PACKAGE))
        cls.date = source_date()

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.scratch)

    def test_same_bytes_under_a_strict_umask_another_zone_and_time(self):
        with open(PACKAGE, "rb") as first, open(self.strict, "rb") as again:
            self.assertTrue(first.read() == again.read(),
                            "run diffoscope %s %s" % (PACKAGE, self.strict))

    def assert_mode(self, name, mode, is_dir, executable=()):
        wanted = 0o755 if is_dir or name.rstrip("/") in executable else 0o644
        self.assertEqual(mode & 0o7777, wanted, "%s: %o" % (name, mode))

    @unittest.skipIf(UNDER_WINE, "the Linux build's package")
    def test_deb_entries_have_fixed_modes_owners_and_times(self):
        members = subprocess.run(["ar", "tv", self.strict], capture_output=True, text=True,
                                 check=True).stdout.splitlines()
        self.assertEqual(len(members), 3)
        for line in members:
            self.assertTrue(line.startswith("rw-r--r-- 0/0 "), line)
        data = subprocess.run(["dpkg-deb", "--fsys-tarfile", self.strict], capture_output=True,
                              check=True).stdout
        with tarfile.open(fileobj=io.BytesIO(data)) as tar:
            entries = tar.getmembers()
        self.assertIn("./usr/share/doc/ziphost", [e.name for e in entries])
        for entry in entries:
            self.assert_mode(entry.name, entry.mode, entry.isdir(),
                             ("./usr/bin/ziphost",
                              "./usr/share/doc/ziphost/examples/archive-export.sh"))
            self.assertEqual((entry.uid, entry.gid, entry.uname, entry.gname),
                             (0, 0, "root", "root"), entry.name)
            self.assertEqual(entry.mtime, self.date, entry.name)
        verdict = subprocess.run(["lintian", "--tags", "non-standard-dir-perm,"
                                  "non-standard-file-perm,package-contains-ancient-file",
                                  self.strict], capture_output=True, text=True, timeout=240)
        self.assertEqual((verdict.returncode, verdict.stdout), (0, ""), verdict.stderr)

    @unittest.skipUnless(UNDER_WINE, "the Windows build under Wine only")
    def test_zip_entries_have_fixed_modes_no_owner_and_the_commit_time(self):
        stamp = tuple(time.gmtime(self.date))[:6]
        stamp = stamp[:5] + (stamp[5] // 2 * 2,)  # DOS times count two seconds
        with zipfile.ZipFile(self.strict) as z:
            infos = z.infolist()
            exe = z.read("ziphost.exe")
        names = [i.filename for i in infos]
        self.assertIn("examples/", names)
        # Not in the order the builder's file system lists a folder.
        self.assertEqual(names, sorted(names))
        for info in infos:
            self.assert_mode(info.filename, info.external_attr >> 16, info.is_dir(),
                             ("ziphost.exe",))
            self.assertEqual(info.date_time, stamp, info.filename)
            for uid, gid in unix_owners(info.extra):
                self.assertEqual((uid, gid), (0, 0), info.filename)
        pe = struct.unpack_from("<I", exe, 0x3C)[0]
        self.assertEqual(struct.unpack_from("<I", exe, pe + 8)[0], self.date)


def unix_owners(extra):
    """(uid, gid) of each Unix owner field (0x7875) among a zip entry's extra fields."""
    pos = 0
    while pos + 4 <= len(extra):
        tag, size = struct.unpack_from("<HH", extra, pos)
        if tag == 0x7875:
            at, ids = pos + 5, []
            for _ in range(2):
                width = extra[at]
                ids.append(int.from_bytes(extra[at + 1:at + 1 + width], "little"))
                at += 1 + width
            yield tuple(ids)
        pos += 4 + size


if __name__ == "__main__":
    unittest.main()
