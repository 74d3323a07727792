"""Writes THIRD-PARTY-NOTICES.txt of the Windows zip: the copyright and licence texts of
everything that goes into it besides ziphost's own code. ziphost.exe is linked statically,
so the libraries it is made of travel inside it; their texts are taken from Debian's copyright
file of each package the build used, with that package's version, so they change as the
build's packages do. The demo's page libraries follow, from their npm packages.

Boost's copyright file lists every file of all of Boost; what ziphost.exe holds of it is the
code of a few header-only libraries, all under the Boost Software License, so Boost's section
gives that licence's text once, with the libraries.

Usage: notices.py OUT --deb COMPONENT PACKAGE ... --source COMPONENT NAME VERSION FILE ...
       --boost COMPONENT PACKAGE LIBRARY,LIBRARY,... --npm COMPONENT FOLDER ...
"""

import json
import os
import subprocess
import sys
import textwrap

RULE = "-" * 78


def installed(package):
    """(version, source package) of an installed Debian package."""
    out = subprocess.run(["dpkg-query", "-W", "-f=${Version}\t${source:Package}", package],
                         check=True, capture_output=True, text=True).stdout
    version, source = out.split("\t")
    return version, source


def section(title, where, text):
    return "%s\n%s\n%s\n%s\n\n%s\n" % (RULE, title, where, RULE, text.rstrip("\n"))


def deb_section(component, package):
    version, source = installed(package)
    path = "/usr/share/doc/%s/copyright" % package
    with open(path, encoding="utf-8") as f:
        text = f.read()
    return section("%s: Debian package %s %s (source %s)" % (component, package, version, source),
                   "Linked into ziphost.exe. Debian's copyright file of the package:", text)


def standalone_licence(copyright_text, name):
    """The text of the stand-alone "License: NAME" paragraph of a Debian copyright file."""
    for paragraph in copyright_text.split("\n\n"):
        lines = paragraph.strip("\n").split("\n")
        if lines[0] == "License: " + name and len(lines) > 1:
            return "\n".join("" if line == " ." else line[1:] for line in lines[1:])
    raise SystemExit("no licence text %s in the copyright file" % name)


def boost_section(component, package, libraries):
    version, source = installed(package)
    with open("/usr/share/doc/%s/copyright" % package, encoding="utf-8") as f:
        licence = standalone_licence(f.read(), "BSL-1.0")
    used = textwrap.fill("Libraries (boost/<name>/ of the headers): %s."
                         % ", ".join(libraries.split(",")), 78)
    return section("%s: Debian package %s %s (source %s)" % (component, package, version, source),
                   "Compiled into ziphost.exe from these header-only libraries, each under the\n"
                   "Boost Software License, which follows.",
                   used + "\n\n" + licence)


def source_section(component, source, version, path):
    with open(path, encoding="utf-8") as f:
        text = f.read()
    return section("%s: Debian source package %s %s" % (component, source, version),
                   "Compiled from that source and linked into ziphost.exe. Its copyright file:",
                   text)


def npm_section(component, folder):
    with open(os.path.join(folder, "package.json"), encoding="utf-8") as f:
        meta = json.load(f)
    licence = next(os.path.join(folder, n) for n in sorted(os.listdir(folder))
                   if n.upper().startswith("LICENSE"))
    with open(licence, encoding="utf-8") as f:
        text = f.read()
    return section("%s: npm package %s %s" % (component, meta["name"], meta["version"]),
                   "In examples\\demo.zip, the demo page's library. Its licence (%s):"
                   % meta.get("license", "see below"), text)


def main(argv):
    out, args = argv[0], argv[1:]
    sections, kind = [], None
    arity = {"--deb": 2, "--source": 4, "--boost": 3, "--npm": 2}
    make = {"--deb": deb_section, "--source": source_section, "--boost": boost_section,
            "--npm": npm_section}
    while args:
        if args[0] in arity:
            kind, args = args[0], args[1:]
            continue
        n = arity[kind]
        sections.append(make[kind](*args[:n]))
        args = args[n:]
    intro = ("Third-party notices for ziphost for Windows\n\n"
             "ziphost itself is under the MIT licence, in LICENSE.txt. ziphost.exe is linked\n"
             "statically: the components below are compiled into it, each under its own\n"
             "licence, given here as the Debian package the build took it from records it.\n"
             "The last ones are the page libraries inside examples\\demo.zip.\n")
    with open(out, "w", encoding="utf-8", newline="\r\n") as f:
        f.write(intro + "\n" + "\n".join(sections))


if __name__ == "__main__":
    main(sys.argv[1:])
