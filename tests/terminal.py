"""ziphost in a terminal of its own, through tmux; under Wine the terminal is Wine's
console."""

import os
import random
import shlex
import shutil
import signal
import subprocess
import unittest

from harness import UNDER_WINE, ZIPHOST_CMD, ZiphostTest, free_port, wait_until

# Wine in a new terminal can take well over 15 s to show anything when the other tests
# load the machine; a wait ends as soon as the screen shows what it waits for.
SCREEN_TIMEOUT = 60 if UNDER_WINE else 15


@unittest.skipUnless(shutil.which("tmux"), "needs tmux")
class TerminalCase(ZiphostTest):
    """A test case whose ziphost runs in a tmux pane of its own."""

    def setUp(self):
        super().setUp()
        self.socket = "ziphost-test-%d-%d" % (os.getpid(), random.randrange(1 << 30))
        self.port = free_port()

    def tmux(self, *args):
        # -u: the screen holds UTF-8 whatever the locale the tests run in.
        return subprocess.run(["tmux", "-u", "-L", self.socket, "-f", "/dev/null"] + list(args),
                              check=True, capture_output=True, timeout=10).stdout.decode()

    def run_in_terminal(self, *args, shell_first="", ziphost=ZIPHOST_CMD, log_to=None):
        """Starts `ziphost` in a tmux pane of its own, after the shell commands
        `shell_first`; its exit status is printed after it. With `log_to` its log goes to
        that file, byte for byte, and the terminal stays its console."""
        command = shell_first + " ".join(shlex.quote(a) for a in
                           list(ziphost) + ["-browse=false", "-port", str(self.port)] +
                           list(args))
        if log_to:
            command += " 2>" + shlex.quote(log_to)
        # A UTF-8 locale, for Wine's console too, which writes to the terminal in it.
        self.tmux("new-session", "-d", "-s", "t", "-x", "160", "-y", "40", "-c", self.dir,
                  "-e", "LANG=C.UTF-8", "-e", "LC_ALL=C.UTF-8",
                  command + '; echo "exit status $?"; sleep 600')
        server = int(self.tmux("display-message", "-p", "#{pid}").strip())
        self.addCleanup(self.stop_tmux, server)

    def stop_tmux(self, pid):
        try:
            os.kill(pid, signal.SIGTERM)
        except ProcessLookupError:
            pass

    def screen(self):
        return self.tmux("capture-pane", "-p", "-t", "t")

    def wait_for_screen(self, text, timeout=SCREEN_TIMEOUT):
        def showing():
            shown = self.screen()
            return shown if text in shown else None

        shown = wait_until(showing, timeout, 0.05)
        if shown is None:
            self.fail("no %r on the screen:\n%s" % (text, self.screen()))
        return shown

    def press(self, *keys):
        """Types `keys` for the console to read. Wine's console takes the terminal out of
        line mode when it starts reading; a line typed before that is cooked by the
        terminal, and its Enter reaches the console as a bare ^J that ends no line."""
        if UNDER_WINE:
            self.wait_for_raw_mode()
        self.tmux("send-keys", "-t", "t", *keys)

    def wait_for_raw_mode(self):
        tty = self.tmux("display-message", "-p", "-t", "t", "#{pane_tty}").strip()

        def raw():
            return "-icanon" in subprocess.run(["stty", "-F", tty, "-a"], capture_output=True,
                                               text=True, timeout=10).stdout

        if not wait_until(raw, SCREEN_TIMEOUT, 0.05):
            self.fail("Wine's console never took the terminal out of line mode")

    def type_line(self, line):
        self.press(line, "Enter")
