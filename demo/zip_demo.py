#!/usr/bin/env python3
"""Zips the demo page below zul-master/, its libraries below zul-master/lib/. The same
sources make the same bytes whatever the builder's umask, clock or file system: entries in
name order, folders 0755 and files 0644, every entry stamped with the commit's time (UTC).

Usage: zip_demo.py OUTPUT SOURCE_DATE SITE_FILE... -- LIBRARY_FILE..."""

import os
import sys
import time
import zipfile


def entry(name, date, mode):
    info = zipfile.ZipInfo(name, time.gmtime(date)[:6])
    info.create_system = 3  # Unix, so that the mode below is read as one
    info.external_attr = mode << 16
    return info


def main():
    args = sys.argv[1:]
    if len(args) < 3 or "--" not in args:
        sys.exit(__doc__)
    output, date = args[0], int(args[1])
    split = args.index("--")
    files = {}
    for folder, sources in (("zul-master/", args[2:split]), ("zul-master/lib/", args[split + 1:])):
        for source in sources:
            files[folder + os.path.basename(source)] = source
    folders = {"zul-master/", "zul-master/lib/"}
    with zipfile.ZipFile(output + ".part", "w", zipfile.ZIP_DEFLATED) as z:
        for name in sorted(folders | set(files)):
            if name in folders:
                z.writestr(entry(name, date, 0o40755), b"")
            else:
                with open(files[name], "rb") as f:
                    z.writestr(entry(name, date, 0o100644), f.read(), zipfile.ZIP_DEFLATED)
    os.replace(output + ".part", output)


if __name__ == "__main__":
    main()
