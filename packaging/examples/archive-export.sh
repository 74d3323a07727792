#!/bin/sh
# A post-export script for ziphost: keeps a copy of every JSON export in a folder of the
# day and notes each copy in a log. Use it as
#
#   ziphost -postscript /path/to/archive-export.sh
#
# ziphost runs it after each JSON export with one argument, the export's absolute path,
# and waits for it; with -verbose, what it prints appears in ziphost's log. Its exit
# status shows there too when it is not 0. Copy it and change what you like.
set -eu

export_file=$1

# Where the copies go: a folder "archive" beside the export. Put any folder here, for
# example "$HOME/ziphost-archive".
archive_dir=$(dirname "$export_file")/archive

today=$(date +%Y-%m-%d)
mkdir -p "$archive_dir/$today"
copy=$archive_dir/$today/$(basename "$export_file")
cp -- "$export_file" "$copy"

line="$(date '+%Y-%m-%d %H:%M:%S') copied $export_file to $copy"
echo "$line" >>"$archive_dir/archive.log"
echo "$line"
