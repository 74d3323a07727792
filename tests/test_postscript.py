"""The post-export script, black-box: small shell scripts run on each JSON export."""

import os
import unittest

from harness import Connection
from test_endpoint import EndpointCase


class PostscriptTest(EndpointCase):

    def script(self, name, body):
        path = self.path(name)
        with open(path, "w") as f:
            f.write("#!/bin/sh\n" + body)
        os.chmod(path, 0o755)
        return path

    def export(self, *args, name="x.json", env=None):
        """One savejson with `args` on the command line; the entries after the start."""
        z = self.serve(*args, env=env)
        r = self.offline(z, "savejson", name, b"{}")
        self.assertEqual(r.body, name.encode())
        return self.after_start(z, "Outputing to ")

    def test_entries_for_each_scriptlang(self):
        echo = self.script("echo.sh", 'echo "got $1"\n')
        abspath = self.path("x.json")
        cases = [
            ([], ["No postscript given"]),
            (["-postscript", echo], ["Running script  %s %s" % (echo, abspath)]),
            (["-postscript", echo, "-scriptlang", "CMD"], ["Unknown scriptlang CMD "]),
            (["-postscript", echo, "-scriptlang", "PowerShell"],
             ["Unknown scriptlang PowerShell "]),
            (["-postscript", echo, "-scriptlang", ""], ["Unknown scriptlang  "]),
        ]
        for args, entries in cases:
            with self.subTest(args=args):
                self.assertEqual(self.export(*args), entries + ["Outputing to x.json"])

    def test_powershell_runs_powershell_exe_from_path(self):
        bindir = self.path("bin")
        os.mkdir(bindir)
        self.script("bin/powershell.exe", "printf '[%s]' \"$@\"\n")
        env = dict(os.environ, PATH=bindir + os.pathsep + os.environ.get("PATH", ""))
        abspath = self.path("x.json")
        self.assertEqual(
            self.export("-postscript", "my script.ps1", "-scriptlang", "powershell",
                        "-verbose", env=env),
            ["Running script  powershell.exe -file my script.ps1 " + abspath,
             "[-file][my script.ps1][%s]" % abspath, "Outputing to x.json"])

    def test_failures(self):
        failing = self.script("fail.sh", "echo before failing; exit 2\n")
        missing = self.path("missing.sh")
        cases = [
            (failing, [], ["exit status 2"]),
            (failing, ["-verbose"], ["exit status 2", "before failing"]),
            ("zh-no-such-program", ["-verbose"],
             ['exec: "zh-no-such-program": executable file not found in %PATH%', ""]),
            (missing, [], ['exec: "%s": file does not exist' % missing]),
        ]
        abspath = self.path("x.json")
        for program, args, entries in cases:
            with self.subTest(program=program, args=args):
                self.assertEqual(
                    self.export("-postscript", program, *args),
                    ["Running script  %s %s" % (program, abspath)] + entries
                    + ["Outputing to x.json"])

    def test_verbose_output(self):
        talker = self.script("talk.sh", "echo out; echo err >&2; printf 'no line end'\n")
        silent = self.script("silent.sh", "exit 0\n")
        abspath = self.path("x.json")
        cases = [
            (talker, ["-verbose"], ["out", "err", "no line end"]),
            (silent, ["-verbose"], [""]),
            (talker, [], []),
        ]
        for program, args, output in cases:
            with self.subTest(program=program, args=args):
                self.assertEqual(
                    self.export("-postscript", program, *args),
                    ["Running script  %s %s" % (program, abspath)] + output
                    + ["Outputing to x.json"])

    def test_path_with_blanks_is_one_argument(self):
        os.mkdir(self.path("a dir"))
        counter = self.script("count.sh", 'printf "%d:%s" "$#" "$1" > "$1.args"\n')
        self.export("-postscript", counter, name="a dir/an export.json")
        abspath = self.path("a dir", "an export.json")
        with open(abspath + ".args") as f:
            self.assertEqual(f.read(), "1:" + abspath)

    def test_reply_waits_for_the_script(self):
        sleeper = self.script("sleep.sh", 'sleep 1; touch "$1.done"\n')
        self.export("-postscript", sleeper)
        self.assertTrue(os.path.exists(self.path("x.json.done")))

    def test_stop_during_an_export_lets_it_finish(self):
        sleeper = self.script("sleep.sh", 'sleep 1.5; touch "$1.done"\n')
        z = self.serve("-postscript", sleeper)
        conn = Connection(z.port)
        self.addCleanup(conn.close)
        conn.send(b"POST /offlinehandler HTTP/1.1\r\nHost: localhost\r\nX-Action: savejson\r\n"
                  b"X-Savefile: x.json\r\nContent-Length: 2\r\n\r\n{}")
        z.wait_for_log(rb"Running script  ")
        stop = self.offline(z, "stop", method="GET")
        self.assertEqual(stop.body, b"Quiting")
        reply = conn.read_response()
        self.assertEqual(reply.body, b"x.json")
        self.assertTrue(os.path.exists(self.path("x.json.done")))
        self.assertEqual(z.wait(10), 0)
        # The stop was taken at once; the export ended inside the graceful shutdown.
        self.assertEqual(self.after_start(z)[-2:],
                         ["Shutting down gracefully", "Outputing to x.json"])


if __name__ == "__main__":
    unittest.main()
