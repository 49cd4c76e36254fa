#!/usr/bin/env bash
# Fetches the source of the simdjson release that libsimdjson-dev installs, from
# Debian's own source archive, and leaves its amalgamation (simdjson.h and
# simdjson.cpp) in DEST. The Windows cross build compiles it, since the Debian
# package carries only a Linux shared library; the header is the same release
# as the Linux build's, so both parse with the same code.
# apt checks every downloaded file against the signed source index.
# Usage: windows/fetch-simdjson.sh DEST
set -euo pipefail
dest=$1
version=$(dpkg-query -W -f='${source:Version}' libsimdjson-dev)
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
(cd "$work/download" && apt-get "${apt_opts[@]}" source --download-only "simdjson=$version" 2>/dev/null)

upstream=${version%-*}
tar -xzf "$work/download/simdjson_${upstream}.orig.tar.gz" -C "$work" \
  "simdjson-${upstream}/singleheader/simdjson.h" "simdjson-${upstream}/singleheader/simdjson.cpp"
cp "$work/simdjson-${upstream}/singleheader/simdjson.h" "$work/simdjson-${upstream}/singleheader/simdjson.cpp" "$dest/"
echo "simdjson $version source in $dest"
