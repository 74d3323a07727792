"""The release binaries' hardening, read from the files themselves: the ziphost the .deb
installs against Debian's own checks (hardening-check, lintian) and the compiler flags
recorded in the build's debug information; the ziphost.exe of the zip by its PE header and
the stack protector linked into it. ctest makes the package first (package.make)."""

import os
import re
import shutil
import struct
import subprocess
import tempfile
import unittest
import zipfile

from harness import SOURCE_DIR, UNDER_WINE

BUILD = os.environ.get("ZIPHOST_BUILD", os.path.join(SOURCE_DIR, "build"))
VERSION = os.environ.get("ZIPHOST_VERSION", "")
BUILT = os.environ.get("ZIPHOST_BIN", os.path.join(BUILD, "ziphost"))
# Stack protector, fortified calls, stack-clash probes and CET, as dpkg-buildflags gives them.
HARDENING_FLAGS = ("-fstack-protector-strong", "-fstack-clash-protection", "-fcf-protection")


def pe_dll_characteristics(data):
    pe = struct.unpack_from("<I", data, 0x3C)[0]
    assert data[pe:pe + 4] == b"PE\0\0"
    optional = pe + 24
    assert struct.unpack_from("<H", data, optional)[0] == 0x20B  # PE32+
    return struct.unpack_from("<H", data, optional + 70)[0]


@unittest.skipIf(UNDER_WINE, "the Linux build's package")
class LinuxHardeningTest(unittest.TestCase):

    @classmethod
    def setUpClass(cls):
        cls.package = os.path.join(BUILD, "ziphost_%s_amd64.deb" % VERSION)
        cls.root = tempfile.mkdtemp(prefix="ziphost-hardening-")
        subprocess.run(["dpkg-deb", "-x", cls.package, cls.root], check=True)

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.root)

    def test_installed_ziphost_passes_hardening_check(self):
        # --nocfprotection: Debian 12's own start files (Scrt1.o, crti.o, crtn.o) carry no
        # CET property, so the linker marks no program as CET-ready, however compiled; the
        # flags test below shows that our code is.
        installed = os.path.join(self.root, "usr", "bin", "ziphost")
        checked = subprocess.run(["hardening-check", "--nocfprotection", installed],
                                 capture_output=True, text=True, timeout=120)
        self.assertEqual(checked.returncode, 0, checked.stdout + checked.stderr)
        verdicts = dict(re.findall(r"^ ([^:]+): (\w+)", checked.stdout, re.M))
        for feature in ("Position Independent Executable", "Stack protected",
                        "Fortify Source functions", "Read-only relocations",
                        "Immediate binding"):
            self.assertEqual(verdicts.get(feature), "yes", checked.stdout)

    def test_lintian_notes_no_missing_hardening(self):
        verdict = subprocess.run(
            ["lintian", "--tags", "hardening-no-bindnow,hardening-no-fortify-functions,"
             "hardening-no-relro,hardening-no-pie", self.package],
            capture_output=True, text=True, timeout=240)
        self.assertEqual(verdict.returncode, 0, verdict.stderr)
        self.assertEqual(verdict.stdout, "")

    def test_every_unit_of_ours_is_compiled_with_the_hardening_flags(self):
        info = subprocess.run(["readelf", "--debug-dump=info", BUILT], capture_output=True,
                              text=True, timeout=120, check=True).stdout
        producers = re.findall(r"DW_AT_producer\s*:.*?(GNU C\+\+.*)", info)
        if not producers:
            self.skipTest("a build without debug information")
        for producer in set(producers):
            for flag in HARDENING_FLAGS:
                self.assertIn(flag, producer)


@unittest.skipUnless(UNDER_WINE, "the Windows build under Wine only")
class WindowsHardeningTest(unittest.TestCase):

    def test_packaged_exe_has_aslr_dep_and_high_entropy_aslr(self):
        name = "ziphost-%s-windows-x86_64.zip" % VERSION
        with zipfile.ZipFile(os.path.join(BUILD, name)) as z:
            characteristics = pe_dll_characteristics(z.read("ziphost.exe"))
        for flag, bit in (("HIGH_ENTROPY_VA", 0x20), ("DYNAMIC_BASE", 0x40),
                          ("NX_COMPAT", 0x100)):
            self.assertTrue(characteristics & bit, flag)

    def test_code_checks_its_stack_guard(self):
        # The packaged file is stripped; the build's ziphost.exe is the same code with its
        # symbols, so its calls show where the stack protector checks the guard.
        code = subprocess.run(["x86_64-w64-mingw32-objdump", "-d", "--no-show-raw-insn", BUILT],
                              capture_output=True, text=True, timeout=120, check=True).stdout
        self.assertRegex(code, r"call\s+[0-9a-f]+ <__stack_chk_fail>")
        self.assertRegex(code, r"<\.refptr\.__stack_chk_guard>")


if __name__ == "__main__":
    unittest.main()
