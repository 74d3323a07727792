"""scripts/install-deps as `make run` and `make test` call it: on a fresh machine, `make run`
installs what building needs and everything apt pulls in with it, and none of that is a
browser or a tool of the tests; `make test` asks for those too."""

import os
import re
import subprocess
import unittest

from harness import SOURCE_DIR

SCRIPT = os.path.join(SOURCE_DIR, "scripts", "install-deps")
TEST_TOOLS = {"chromium", "lintian", "tmux", "strace"}
# A browser by any name apt knows one by, and the test tools.
NOT_FOR_RUNNING = re.compile(r"^<?(chromium|firefox|firefox-esr|epiphany-browser|www-browser|"
                             r"x-www-browser|gnome-www-browser|lintian|tmux|strace)>?$")


def listed(*words):
    out = subprocess.run([SCRIPT, "--list", *words], check=True, capture_output=True,
                         text=True, timeout=60).stdout
    return out.split()


def install_words(target):
    """The words `make TARGET` gives install-deps, from make's dry run."""
    out = subprocess.run(["make", "-n", "-C", SOURCE_DIR, target, "BUILD=/nonexistent"],
                         check=True, capture_output=True, text=True, timeout=60).stdout
    return [line.split()[1:] for line in out.splitlines()
            if line.startswith("scripts/install-deps")]


class InstallDepsTest(unittest.TestCase):

    def test_make_run_installs_only_what_building_needs(self):
        self.assertEqual(install_words("run"), [[]])
        # What apt would install for those (Node.js too, when missing), with every package
        # they depend on: recommendations stay out, as the script installs without them.
        closure = subprocess.run(
            ["apt-cache", "depends", "--recurse", "--no-recommends", "--no-suggests",
             "--no-conflicts", "--no-breaks", "--no-replaces", "--no-enhances"]
            + listed() + ["nodejs", "npm"],
            check=True, capture_output=True, text=True, timeout=120).stdout
        packages = {line for line in closure.splitlines() if not line.startswith(" ")}
        self.assertGreater(len(packages), 100)  # the closure, not only the list
        self.assertEqual({p for p in packages if NOT_FOR_RUNNING.match(p)}, set())

    def test_the_tests_add_their_tools(self):
        self.assertEqual(install_words("test")[0], ["test"])
        cases = [((), set(), TEST_TOOLS | {"icoutils"}),
                 (("package",), {"dpkg-dev"}, TEST_TOOLS),
                 (("test",), TEST_TOOLS | {"dpkg-dev"}, {"wine"}),
                 (("windows",), {"wine", "g++-mingw-w64-x86-64-posix"}, TEST_TOOLS),
                 (("test", "windows"), TEST_TOOLS | {"wine", "icoutils"}, set())]
        for words, present, absent in cases:
            with self.subTest(words=words):
                packages = set(listed(*words))
                self.assertLessEqual(present, packages)
                self.assertEqual(absent & packages, set())
                self.assertLessEqual(set(listed()), packages)  # building's needs always


if __name__ == "__main__":
    unittest.main()
