#!/usr/bin/env bash
# Fetches the upstream source of the release that an installed Debian package
# carries, from Debian's own source archive, and unpacks it into DEST/src. The
# Windows cross build compiles the libraries it needs from it (simdjson,
# Brotli), since Debian packages only their Linux builds; the sources are the
# same releases as the Linux build's, so both behave alike.
# apt checks every downloaded file against the signed source index.
# Usage: windows/fetch-debian-source.sh BINARY-PACKAGE DEST
set -euo pipefail
binary=$1
dest=$2
source=$(dpkg-query -W -f='${source:Package}' "$binary")
version=$(dpkg-query -W -f='${source:Version}' "$binary")
work=$dest/apt
mkdir -p "$work/lists/partial" "$work/download"

# A private source list and index, so the machine's apt configuration is
# left as it is.
cat >"$work/sources.list" <<LIST
deb-src http://deb.debian.org/debian bookworm main
LIST
apt_opts=(-o "Dir::Etc::SourceList=$work/sources.list" -o Dir::Etc::SourceParts=/dev/null
          -o "Dir::State::Lists=$work/lists" -o Debug::NoLocking=1 -qq)
apt-get "${apt_opts[@]}" update
(cd "$work/download" && apt-get "${apt_opts[@]}" source --download-only "$source=$version" 2>/dev/null)

upstream=${version#*:}
upstream=${upstream%-*}
rm -rf "$dest/src"
mkdir -p "$dest/src"
tar -xf "$work/download/${source}_${upstream}.orig.tar."* -C "$dest/src" --strip-components=1
echo "$source $version source in $dest/src"
