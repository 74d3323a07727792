#!/usr/bin/env python3
"""Clears from a package made by cpack what cpack takes from the builder, not the commit.

Usage: normalize_package.py SOURCE_DATE PACKAGE

A .deb: cpack writes its ar members (debian-binary, control.tar.gz, data.tar.xz) under the
builder's umask and stores their modes; each becomes 0644. A zip: each entry stores the
builder's uid and gid (the 0x7875 extra field), which become 0, and a DOS time, which is
local time; it becomes SOURCE_DATE in UTC, as the entry's UTC time field already holds it.
The file is changed in place, its length kept."""

import struct
import sys
import time


def normalize_deb(data):
    if data[:8] != b"!<arch>\n":
        sys.exit("normalize_package: not an ar archive")
    pos = 8
    while pos < len(data):
        size = int(data[pos + 48:pos + 58])
        data[pos + 40:pos + 48] = b"100644  "
        pos += 60 + size + size % 2


def dos_time_and_date(epoch):
    t = time.gmtime(epoch)
    return ((t.tm_hour << 11) | (t.tm_min << 5) | (t.tm_sec // 2),
            ((t.tm_year - 1980) << 9) | (t.tm_mon << 5) | t.tm_mday)


def clear_owner(data, pos, length):
    """Zeroes uid and gid in the Unix owner field among the extra fields at `pos`."""
    end = pos + length
    while pos + 4 <= end:
        tag, size = struct.unpack_from("<HH", data, pos)
        if tag == 0x7875:  # version, then uid and gid, each as its size and its bytes
            at = pos + 5
            for _ in range(2):
                width = data[at]
                data[at + 1:at + 1 + width] = bytes(width)
                at += 1 + width
        pos += 4 + size


def normalize_zip(data, epoch):
    end = data.rindex(b"PK\5\6")
    count, _, pos = struct.unpack_from("<HII", data, end + 10)
    stamp = dos_time_and_date(epoch)
    for _ in range(count):
        if data[pos:pos + 4] != b"PK\1\2":
            sys.exit("normalize_package: damaged central directory")
        name, extra, comment = struct.unpack_from("<HHH", data, pos + 28)
        local = struct.unpack_from("<I", data, pos + 42)[0]
        struct.pack_into("<HH", data, pos + 12, *stamp)
        clear_owner(data, pos + 46 + name, extra)
        local_name, local_extra = struct.unpack_from("<HH", data, local + 26)
        struct.pack_into("<HH", data, local + 10, *stamp)
        clear_owner(data, local + 30 + local_name, local_extra)
        pos += 46 + name + extra + comment


def main():
    if len(sys.argv) != 3:
        sys.exit(__doc__)
    epoch, path = int(sys.argv[1]), sys.argv[2]
    with open(path, "rb") as f:
        data = bytearray(f.read())
    if path.endswith(".deb"):
        normalize_deb(data)
    elif path.endswith(".zip"):
        normalize_zip(data, epoch)
    else:
        sys.exit(f"normalize_package: {path}: neither a .deb nor a zip")
    with open(path, "r+b") as f:
        f.write(data)


if __name__ == "__main__":
    main()
