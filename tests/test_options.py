"""The command line, black-box: the usage listing, the error messages, the verbose echo and
how the words are taken, seen on the built binary's standard error and exit status."""

import os
import unittest

from harness import (EVERY_INTERFACE_WARNING, ZIPHOST_CMD, Ziphost, ZiphostTest, make_zip,
                     request)

OPEN_FAILED = ("Can not open zip, if it is corrupted, try deleting it so that it will "
               "download again")


def default_srcurl():
    """The build's -srcurl default, from its cache when the build directory is known."""
    cache = os.path.join(os.environ.get("ZIPHOST_BUILD", ""), "CMakeCache.txt")
    if os.path.exists(cache):
        with open(cache, encoding="utf-8") as f:
            for line in f:
                if line.startswith("ZIPHOST_SRCURL:"):
                    return line.rstrip("\n").split("=", 1)[1]
    return "https://zul.invalid/zul-master.zip"


def listing_body():
    """The usage listing after its first line."""
    return (
        "  -bind string\n"
        "    \tName for binding, keep localhost for extra security (default \"localhost\")\n"
        "  -browse\n"
        "    \tStart explorer with url (default true)\n"
        "  -indexdir string\n"
        "    \tDirectory in zip which contains index.html (base directory) "
        "(default \"zul-master\")\n"
        "  -port int\n"
        "    \tPort for local web server (default 17132)\n"
        "  -postscript string\n"
        "    \tRun after json export, if empty, nothing is done\n"
        "  -scriptlang string\n"
        "    \tSelect scripting language. Can be cmd or powershell on windows "
        "(default \"cmd\")\n"
        "  -srcurl string\n"
        "    \tSource url to zip (default \"%s\")\n"
        "  -tgtzip string\n"
        "    \tLocation where zip is download and where it will be used, alternatively can "
        "be used to point to another zip (default \"zulmaster.zip\")\n"
        "  -verbose\n"
        "    \tAdd more console output\n" % default_srcurl()).encode()


def echo(port=17132, browse=True, tgtzip="zulmaster.zip", bind="localhost"):
    return ["postscript\t: ", "scriptlang\t: cmd", "bindto\t: %s" % bind, "port\t: %d" % port,
            "openbrowser\t: %s" % ("true" if browse else "false"),
            "masterpack\t: %s" % default_srcurl(), "targetzip\t: %s" % tgtzip]


class OptionsTest(ZiphostTest):

    def assertListing(self, text):
        """`text` is the usage listing, its first line naming the program as started."""
        head, _, body = text.partition(b"\n")
        if len(ZIPHOST_CMD) == 1:
            self.assertEqual(head, b"Usage of %s:" % ZIPHOST_CMD[0].encode())
        else:  # a wrapper starts the program under a name of its own
            self.assertRegex(head, rb"^Usage of .+:$")
        self.assertEqual(body, listing_body())

    def assertNothingLeft(self):
        self.assertEqual(os.listdir(self.dir), [])

    def test_help_prints_the_listing_alone_with_status_2(self):
        for words in (["-h"], ["-help"], ["--h"], ["--help"], ["-verbose", "-h"]):
            with self.subTest(words=words):
                status, err = self.run_ziphost(*words)
                self.assertEqual(status, 2)
                self.assertListing(err)
                self.assertNothingLeft()

    def test_bad_options_print_one_line_and_the_listing_with_status_2(self):
        cases = [
            (["-x"], "flag provided but not defined: -x"),
            (["---verbose"], "bad flag syntax: ---verbose"),
            (["-=x"], "bad flag syntax: -=x"),
            (["-tgtzip"], "flag needs an argument: -tgtzip"),
            (["-port", "abc"], 'invalid value "abc" for flag -port: parse error'),
            (["-port=99999999999999999999"],
             'invalid value "99999999999999999999" for flag -port: value out of range'),
            (["-port", 'a"\t'], r'invalid value "a\"\t" for flag -port: parse error'),
            (["-browse=no"], 'invalid boolean value "no" for -browse: parse error'),
            # Nothing of a good option before the bad one happens: no echo, no download.
            (["-verbose", "-srcurl", "http://127.0.0.1:9/z.zip", "-x"],
             "flag provided but not defined: -x"),
        ]
        for words, message in cases:
            with self.subTest(words=words):
                status, err = self.run_ziphost(*words)
                self.assertEqual(status, 2)
                line, _, listing = err.partition(b"\n")
                self.assertEqual(line.decode(), message)
                self.assertListing(listing)
                self.assertNothingLeft()

    def echo_of(self, *words):
        """The verbose echo of `words` and the lines after it, from a run that stops at
        opening a non-zip file (so no port is needed and no browser is started)."""
        with open(self.path("notzip.bin"), "wb") as f:
            f.write(b"<html>404 Not Found</html>\n")
        z = self.start_unchecked("-verbose", "-tgtzip", "notzip.bin", *words)
        self.assertEqual(z.wait(), 1)
        entries = z.entries()
        self.assertEqual(entries[-2:-1], [OPEN_FAILED], entries)
        return entries[:7], entries[7:-2]

    def start_unchecked(self, *words):
        z = Ziphost(list(words), cwd=self.dir, wait_start=False)
        self.addCleanup(z.close)
        return z

    def test_how_the_words_are_taken(self):
        # The words parsing stopped before are named after the echo, with the way to give
        # an archive.
        hint = " (ziphost takes options only; an archive is given as -tgtzip NAME)"
        cases = [
            # The seven lines come first, in their order, whatever follows them.
            ([], {}, []),
            # "false" is no value of a boolean but the first operand: parsing ends there.
            (["-browse", "false", "-port", "8080"], {},
             ["Ignored the words after the options: false -port 8080" + hint]),
            (["-browse=false", "-port", "8080"], {"browse": False, "port": 8080}, []),
            (["--browse=0", "--port=8080"], {"browse": False, "port": 8080}, []),
            (["-port", "0x42ec"], {}, []),
            (["-port", "041354"], {}, []),
            (["-port", "-1"], {"port": -1}, []),
            (["-port", "1", "-port", "2"], {"port": 2}, []),
            (["-port", "1", "-", "-port", "2"], {"port": 1},
             ["Ignored the words after the options: - -port 2" + hint]),
            (["-port", "1", "--", "-port", "2"], {"port": 1},
             ["Ignored the words after the options: -port 2" + hint]),
            (["-port", "1", "--"], {"port": 1}, []),
            (["-bind", "-port", "8080"], {"bind": "-port"},
             ["Ignored the words after the options: 8080" + hint]),
            # An archive named as a plain word, as a new user gives it.
            (["demo.zip"], {},
             ["Ignored the words after the options: demo.zip (ziphost takes options only; "
              "to serve that archive, give -tgtzip demo.zip)"]),
            (["-port", "1", "My Demo.zip", "x"], {"port": 1},
             ['Ignored the words after the options: "My Demo.zip" x (ziphost takes options '
              'only; to serve that archive, give -tgtzip "My Demo.zip")']),
        ]
        for words, changes, after_echo in cases:
            with self.subTest(words=words):
                self.assertEqual(self.echo_of(*words),
                                 (echo(tgtzip="notzip.bin", **changes), after_echo))

    def test_a_plain_word_alone_is_named_before_the_download(self):
        # Without -tgtzip the default archive is missing and its download fails; the line
        # that names the word comes first, so the user sees why.
        status, err = self.run_ziphost("demo.zip", "-srcurl", "http://127.0.0.1:9/z.zip",
                                       timeout=30)
        self.assertEqual(status, 1)
        first = err.decode(errors="replace").splitlines()[0]
        self.assertRegex(first, r"^\d{4}/\d\d/\d\d \d\d:\d\d:\d\d Ignored the words after "
                                r"the options: demo\.zip -srcurl http://127\.0\.0\.1:9/z\.zip "
                                r"\(ziphost takes options only; to serve that archive, give "
                                r"-tgtzip demo\.zip\)$")

    def test_empty_bind_listens_on_all_interfaces(self):
        make_zip(self.path("app.zip"), [("zul-master/index.html", b"<p>zul</p>")])
        z = self.start("-bind=", "-tgtzip", "app.zip")
        z.wait_for_log(rb"Warning")
        self.assertEqual(z.entries(), ["Starting  :%d" % z.port, EVERY_INTERFACE_WARNING])
        self.assertEqual(request(z.port).body, b"<p>zul</p>")
        z.terminate()
        self.assertEqual(z.wait(), 0)


if __name__ == "__main__":
    unittest.main()
