"""The post-export script on Windows, black-box under Wine: .cmd scripts started through
cmd.exe, paths and names with blanks and with characters that cmd.exe would take as
commands, and their output outside ASCII in the log. PowerShell is not checked here:
Wine's powershell.exe is a stub."""

import os
import unittest

from harness import (PREFIX, UNDER_WINE, ZiphostTest, make_zip, request, wait_listening,
                     wait_until, windows_path)
from terminal import SCREEN_TIMEOUT, TerminalCase
from test_names import export

# Writes its arguments, as cmd.exe hands them over, beside itself; ends with status 5.
SCRIPT = b"""@echo off\r
>"%~dp0args.txt" echo %*\r
echo ran\r
exit /b 5\r
"""


@unittest.skipUnless(UNDER_WINE, "the Windows build under Wine only")
class WindowsPostscriptTest(ZiphostTest):

    def setUp(self):
        super().setUp()
        make_zip(self.path("app.zip"), [("zul-master/index.html", b"<p>hi</p>")])
        os.mkdir(self.path("a dir"))
        self.script = self.path("a dir", "post it.cmd")
        with open(self.script, "wb") as f:
            f.write(SCRIPT)

    def export(self, name, postscript=None, env=None):
        z = self.start("-tgtzip", "app.zip", "-verbose", "-postscript",
                       postscript or windows_path(self.script), env=env)
        r = request(z.port, "POST", "/offlinehandler",
                    headers=[("X-Action", "savejson"), ("X-Savefile", name)], body=b"{}")
        self.assertEqual(r.body, name.encode())
        z.wait_for_log(rb"Outputing to ")
        return [e.rstrip("\r") for e in z.entries()]

    def script_args(self):
        with open(self.path("a dir", "args.txt"), "rb") as f:
            return f.read().decode().rstrip("\r\n")

    def test_blanks_and_command_characters_reach_the_script_as_one_argument(self):
        for name in ("an export.json", "a&b ^c (1).json"):
            with self.subTest(name=name):
                entries = self.export(name)
                self.assertEqual(self.script_args(), '"%s"' % windows_path(self.path(name)))
                self.assertIn("exit status 5", entries)
                self.assertIn("ran", entries)

    def test_a_bare_name_is_found_on_path_with_the_executable_extensions(self):
        with open(self.path("a dir", "postit.cmd"), "wb") as f:
            f.write(SCRIPT)
        # Wine builds the Windows PATH from its registry; WINEPATH puts folders in front.
        env = dict(os.environ, WINEPATH=windows_path(self.path("a dir")))
        entries = self.export("found.json", postscript="postit", env=env)
        self.assertIn("exit status 5", entries)
        self.assertEqual(self.script_args(), '"%s"' % windows_path(self.path("found.json")))

        entries = self.export("lost.json", postscript="nosuchscript", env=env)
        self.assertIn('exec: "nosuchscript": executable file not found in %PATH%', entries)

    def test_a_name_cmd_would_expand_is_refused_and_nothing_runs(self):
        entries = self.export("100%PATH%.json")
        self.assertFalse(os.path.exists(self.path("a dir", "args.txt")))
        self.assertTrue(any("refusing to pass" in e for e in entries), entries)
        self.assertTrue(os.path.exists(self.path("100%PATH%.json")))

    def test_output_outside_ascii_is_read_from_the_page_of_the_scripts_console(self):
        # Without a console of ziphost's the script gets one of its own, in the OEM page.
        with open(self.script, "wb") as f:
            f.write(b"@echo %~1\r\n")
        name = "Z\u00fcrich.json"
        z = self.start("-tgtzip", "app.zip", "-verbose", "-postscript",
                       windows_path(self.script), env=dict(os.environ, LANG="C.UTF-8"))
        self.assertEqual(export(z.port, "savejson", name, b"{}"), name.encode())
        z.wait_for_log(rb"Outputing to ")
        self.assertIn(windows_path(self.path(name)), z.entries())


# Prints the export's path after switching its console to a code page.
CHCP_SCRIPT = "@chcp %d >nul\r\n@echo %%~1\r\n"


@unittest.skipUnless(UNDER_WINE, "the Windows build under Wine only")
class WindowsPostscriptConsoleTest(TerminalCase):
    """A script run from ziphost in a console shares that console, and writes in the page
    it sets there."""

    def logged_output(self, code_page, name):
        make_zip(self.path("app.zip"), [("zul-master/index.html", b"<p>hi</p>")])
        script = self.path("print.cmd")
        with open(script, "wb") as f:
            f.write((CHCP_SCRIPT % code_page).encode())
        log = self.path("log.txt")
        self.run_in_terminal("-tgtzip", "app.zip", "-verbose", "-postscript",
                             windows_path(script), log_to=log)
        wait_listening(self.port, SCREEN_TIMEOUT)
        self.assertEqual(export(self.port, "savejson", name, b"{}"), name.encode())
        self.assertTrue(wait_until(lambda: b"Outputing to " in read(log), SCREEN_TIMEOUT))
        return PREFIX.sub(b"", read(log)).decode("utf-8", "replace").splitlines()

    def test_utf8_set_by_the_script(self):
        name = "Z\u00fcrich \u6771\u4eac.json"
        self.assertIn(windows_path(self.path(name)), self.logged_output(65001, name))

    def test_an_oem_page_set_by_the_script(self):
        name = "Z\u00fcrich.json"  # 850 holds no Japanese
        self.assertIn(windows_path(self.path(name)), self.logged_output(850, name))


def read(path):
    with open(path, "rb") as f:
        return f.read()


if __name__ == "__main__":
    unittest.main()
