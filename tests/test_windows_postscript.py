"""The post-export script on Windows, black-box under Wine: .cmd scripts started through
cmd.exe, paths and names with blanks and with characters that cmd.exe would take as
commands. PowerShell is not checked here: Wine's powershell.exe is a stub."""

import os
import unittest

from harness import UNDER_WINE, ZiphostTest, make_zip, request, windows_path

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


if __name__ == "__main__":
    unittest.main()
