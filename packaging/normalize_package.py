#!/usr/bin/env python3
"""Clears from a package made by cpack what cpack takes from the builder, not the commit.

Usage: normalize_package.py SOURCE_DATE PACKAGE

A .deb: cpack writes its ar members (debian-binary, control.tar.gz, data.tar.xz) under the
builder's umask and stores their modes; each becomes 0644. Its Installed-Size adds up the
staged folders' own sizes, which the builder's file system decides (4096 bytes each on ext4,
a few on tmpfs); it is counted again from the packed files as dpkg-gencontrol counts them.
A zip: each entry stores the builder's uid and gid (the 0x7875 extra field), which become 0,
and a DOS time, which is local time; it becomes SOURCE_DATE in UTC, as the entry's UTC time
field already holds it. cpack adds the entries in the order the builder's file system lists
a folder (by hash on ext4, newest first on tmpfs); they are put in the order of their names.
The file is changed in place."""

import gzip
import io
import re
import struct
import sys
import tarfile
import time

AR_MAGIC = b"!<arch>\n"
AR_HEADER = 60


def ar_members(data):
    """(header, content) of each member of an ar archive."""
    if data[:8] != AR_MAGIC:
        sys.exit("normalize_package: not an ar archive")
    pos = 8
    while pos < len(data):
        start = pos + AR_HEADER
        end = start + int(data[pos + 48:pos + 58])
        yield bytearray(data[pos:start]), bytes(data[start:end])
        pos = end + (end - start) % 2


def installed_kib(data_tar):
    """What the files take once installed: each regular file's size rounded up to KiB, one
    KiB for each folder and each link, a hard link's file counted once."""
    with tarfile.open(fileobj=io.BytesIO(data_tar)) as tar:
        return sum(-(-entry.size // 1024) if entry.isreg() else 0 if entry.islnk() else 1
                   for entry in tar)


def with_installed_size(control_tar_gz, kib):
    """The control archive with its control file's Installed-Size set to `kib`; the tar's
    headers stay as cpack wrote them but for that entry's size and checksum."""
    tar = bytearray(gzip.decompress(control_tar_gz))
    pos = 0
    while tar[pos:pos + 512].strip(b"\0"):
        name = tar[pos:pos + 100].rstrip(b"\0")
        size = int(tar[pos + 124:pos + 136].strip(b" \0") or b"0", 8)
        padded_size = -(-size // 512) * 512
        if name in (b"./control", b"control"):
            control = re.sub(rb"^Installed-Size: \d+$", b"Installed-Size: %d" % kib,
                             bytes(tar[pos + 512:pos + 512 + size]), flags=re.M)
            header = tar[pos:pos + 512]
            header[124:136] = b"%011o\0" % len(control)
            header[148:156] = b" " * 8
            header[148:156] = b"%06o\0 " % sum(header)
            padded = control + bytes(-len(control) % 512)
            tar[pos:pos + 512 + padded_size] = header + padded
            return gzip.compress(bytes(tar), compresslevel=9, mtime=0)
        pos += 512 + padded_size
    sys.exit("normalize_package: the control archive has no control file")


def normalize_deb(data):
    members = list(ar_members(data))
    contents = {bytes(header[:16]).rstrip(b" /"): content for header, content in members}
    kib = installed_kib(contents[b"data.tar.xz"])
    out = bytearray(AR_MAGIC)
    for header, content in members:
        if header.startswith(b"control.tar.gz"):
            content = with_installed_size(content, kib)
        header[40:48] = b"100644  "
        header[48:58] = b"%-10d" % len(content)
        out += header + content + b"\n" * (len(content) % 2)
    data[:] = out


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


def sorted_by_name(data):
    """The zip with its entries in the order of their names, in its central directory and in
    the file alike. An entry's local part (header, data and data descriptor) reaches to the
    next one's, the last to the central directory."""
    end = data.rindex(b"PK\5\6")
    count, size, start = struct.unpack_from("<HII", data, end + 10)
    central, pos = [], start
    for _ in range(count):
        name, extra, comment = struct.unpack_from("<HHH", data, pos + 28)
        length = 46 + name + extra + comment
        central.append(bytearray(data[pos:pos + length]))
        pos += length
    offsets = sorted(struct.unpack_from("<I", entry, 42)[0] for entry in central) + [start]
    local_end = dict(zip(offsets, offsets[1:]))
    central.sort(key=lambda entry: entry[46:46 + struct.unpack_from("<H", entry, 28)[0]])
    out = bytearray()
    for entry in central:
        local = struct.unpack_from("<I", entry, 42)[0]
        struct.pack_into("<I", entry, 42, len(out))
        out += data[local:local_end[local]]
    trailer = bytearray(data[end:])
    struct.pack_into("<I", trailer, 16, len(out))
    return out + b"".join(central) + trailer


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
        data[:] = sorted_by_name(data)
    else:
        sys.exit(f"normalize_package: {path}: neither a .deb nor a zip")
    with open(path, "wb") as f:
        f.write(data)


if __name__ == "__main__":
    main()
