#!/usr/bin/env bash
# Checks the built Debian package without installing it:
#   check-deb.sh OUT_DIR APP_ID VERSION FONT_DEPENDS SANDBOX_DEPENDS
# Its name and control fields, the files it holds, that the desktop entry's
# command and icon are among them, and that nothing of the stand-in runtime
# or the tests slipped in.
source "$(dirname "$0")/lib.sh"
out=$1 app_id=$2 version=$3 font_depends=$4 sandbox_depends=$5
arch=$(dpkg --print-architecture)
deb=$out/brindlecrew_${version}_${arch}.deb
[ -f "$deb" ] || { fail "no $deb (found: $(ls "$out"))"; finish; }

field() { dpkg-deb -f "$deb" "$1"; }
[ "$(field Package)" = brindlecrew ] || fail "Package is '$(field Package)'"
[ "$(field Version)" = "$version" ] || fail "Version is '$(field Version)'"
[ "$(field Architecture)" = "$arch" ] || fail "Architecture is '$(field Architecture)'"
[[ $(field Maintainer) == *'<'*@*'>' ]] || fail "Maintainer is '$(field Maintainer)'"
[ "$(field Description | wc -l)" -ge 2 ] || fail "Description has no extended text"
# Dependencies come from dpkg-shlibdeps: the libraries the shell links, with versions.
depends=$(field Depends)
for lib in libc6 libwebkit2gtk-4.1-0 libgtk-3-0; do
  [[ ", $depends" == *", $lib ("* ]] || fail "Depends lacks a versioned $lib: $depends"
done
# and a CJK font for the console's texts, with its alternative.
[[ ", $depends," == *", $font_depends,"* ]] || fail "Depends lacks '$font_depends': $depends"
# and what WebKit's sandbox for the web process runs on.
IFS=, read -ra wanted <<<"$sandbox_depends"
for package in "${wanted[@]}"; do
  package=${package# }
  [[ ", $depends," == *", $package,"* ]] || fail "Depends lacks $package: $depends"
done

listing=$(dpkg-deb -c "$deb")
paths=$(awk '{print $6}' <<<"$listing" | sed 's|^\./|/|; s|/$||')
has() { grep -qxF "$1" <<<"$paths"; }
icon_paths=()
for size in 16 24 32 48 64 128 256 512; do
  icon_paths+=("/usr/share/icons/hicolor/${size}x${size}/apps/$app_id.png")
done
for p in /usr/libexec/brindlecrew/brindlecrew /usr/libexec/brindlecrew/runtime/README \
         /usr/share/man/man1/brindlecrew.1.gz /usr/share/doc/brindlecrew/copyright \
         /usr/share/doc/brindlecrew/changelog.gz \
         /usr/bin/brindlecrew "/usr/share/applications/$app_id.desktop" \
         "/usr/share/metainfo/$app_id.metainfo.xml" \
         "/usr/share/icons/hicolor/scalable/apps/$app_id.svg" "${icon_paths[@]}"; do
  has "$p" || fail "package lacks $p"
done
grep -Eq '^-rwxr-xr-x .* \./usr/libexec/brindlecrew/brindlecrew$' <<<"$listing" \
  || fail "the shell is not an executable file: $(grep 'libexec/brindlecrew/brindlecrew$' <<<"$listing")"
grep -Eq '^l.* \./usr/bin/brindlecrew -> \.\./libexec/brindlecrew/brindlecrew$' <<<"$listing" \
  || fail "/usr/bin/brindlecrew is not a relative link to the shell"
# The runtime folder ships with its README only; the product fills it.
extra=$(grep '^/usr/libexec/brindlecrew/runtime/.' <<<"$paths" | grep -vx '/usr/libexec/brindlecrew/runtime/README' || true)
[ -z "$extra" ] || fail "runtime folder holds more than its README: $extra"
stray=$(grep -Ei 'brindle-runtime|runtime-sim|(^|[/_.-])tests?($|[/_.-])|gtest|gmock|/include/|\.a$|\.cmake$' <<<"$paths" || true)
[ -z "$stray" ] || fail "package holds development files: $stray"

# The desktop entry's command and icon must be what the package installs.
tree=$(mktemp -d); trap 'rm -rf "$tree"' EXIT
dpkg-deb -x "$deb" "$tree"
entry=$tree/usr/share/applications/$app_id.desktop
exec_cmd=$(desktop_key "$entry" Exec); exec_cmd=${exec_cmd%% *}
[ -n "$exec_cmd" ] && has "/usr/bin/$exec_cmd" || fail "Exec=$exec_cmd is not a command the package puts on the path"
icon=$(desktop_key "$entry" Icon)
has "/usr/share/icons/hicolor/128x128/apps/$icon.png" || fail "Icon=$icon has no themed icon in the package"
# The changelog's newest entry is the version being packaged.
zcat "$tree/usr/share/doc/brindlecrew/changelog.gz" >"$tree/changelog"
logged=$(dpkg-parsechangelog -l "$tree/changelog" -S Version 2>&1)
[ "$logged" = "$version" ] || fail "the changelog's newest entry is '$logged', the package is $version (add an entry to packaging/debian/changelog)"
[ "$(file -b --mime-type "$tree/usr/libexec/brindlecrew/brindlecrew")" = application/x-pie-executable ] \
  || [ "$(file -b --mime-type "$tree/usr/libexec/brindlecrew/brindlecrew")" = application/x-executable ] \
  || fail "the shell in the package is not an executable"
# It ships stripped: no symbol table and no debug sections.
kept=$(readelf -SW "$tree/usr/libexec/brindlecrew/brindlecrew" | grep -Eo '\] \.(symtab|debug_[a-z_]+|zdebug_[a-z_]+)' | tr -d '] ' | tr '\n' ' ' || true)
[ -z "$kept" ] || fail "the shell in the package is not stripped: $kept"
finish
