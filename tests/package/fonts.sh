#!/usr/bin/env bash
# The console's Chinese texts render with the fonts the package brings:
#   fonts.sh FONT_DEPENDS SHELL_TEST RUNTIME ARTIFACT_DIR
# FONT_DEPENDS is the package's font dependency ("a | b"); its first
# alternative installed here is the one used. The console runs twice, each
# time on a private fontconfig configuration whose only fonts are symbolic
# links to a package's files:
#   with    DejaVu (what fontconfig brings to a fresh Debian machine) and the
#           CJK font package: every Chinese character must have its glyph;
#   without DejaVu alone: the glyph check must find the characters missing,
#           which shows it can fail.
# The machine's own rules (aliases, language preferences) still apply.
source "$(dirname "$0")/lib.sh"
here=$(cd "$(dirname "$0")" && pwd)
depends=$1 shell=$2 runtime=$3 artifacts=$4
base_fonts=fonts-dejavu-core

installed() { dpkg-query -W -f='${Status}' "$1" 2>/dev/null | grep -q 'ok installed'; }
cjk=
IFS='|' read -ra alternatives <<<"$depends"
for name in "${alternatives[@]}"; do
  name=$(tr -d ' ' <<<"$name")
  if installed "$name"; then cjk=$name; break; fi
done
[ -n "$cjk" ] || { fail "none of the font packages '$depends' is installed (scripts/install-deps.sh test)"; finish; }
installed "$base_fonts" || { fail "$base_fonts is not installed"; finish; }

work=$(mktemp -d /tmp/brindle-fonts.XXXXXX)
trap 'rm -rf "$work"' EXIT
printf 'scenario=fresh\n' >"$work/fresh.settings"

# fonts_of PACKAGE...: the font files the packages install.
fonts_of() { dpkg -L "$@" | grep -E '\.(ttf|otf|ttc)$'; }

# glyph_report NAME PACKAGE...: runs the console on those packages' fonts and
# prints its glyph report line. The configuration, its fonts and its cache
# lie in the user's fontconfig folder, which WebKit's sandbox shows the web
# process (a configuration elsewhere would not reach the page).
glyph_report() {
  local name=$1; shift
  local dir=$work/$name
  local config=$dir/config/fontconfig
  mkdir -p "$config/fonts"
  fonts_of "$@" | while read -r file; do ln -s "$file" "$config/fonts/"; done
  cat >"$config/fonts.conf" <<XML
<?xml version="1.0"?>
<!DOCTYPE fontconfig SYSTEM "urn:fontconfig:fonts.dtd">
<fontconfig>
  <dir>$config/fonts</dir>
  <cachedir>$config/cache</cachedir>
  <include ignore_missing="yes">/etc/fonts/conf.d</include>
</fontconfig>
XML
  rm -rf "$artifacts/$name"
  if ! FONTCONFIG_FILE=$config/fonts.conf HOME=$dir XDG_CONFIG_HOME=$dir/config \
       BRINDLE_SHELL_TEST=$shell BRINDLE_RUNTIME=$runtime \
       "$here/../shell/run-journey.sh" "$here/cjk-glyphs.js" "$work/fresh.settings" "$artifacts/$name" >&2; then
    return 1
  fi
  grep -m1 '^{"glyphs":' "$artifacts/$name/report.log"
}
# field LINE NAME: a number from the glyph report.
field() { sed -nE "s/.*\"$2\":([0-9]+).*/\\1/p" <<<"$1"; }

if with=$(glyph_report with "$base_fonts" "$cjk"); then
  echo "with $cjk: $with"
  [ "$(field "$with" chars)" -ge 100 ] || fail "the console showed too few Chinese characters to judge: $with"
  [ "$(field "$with" missing)" -eq 0 ] || fail "Chinese characters without glyphs with $cjk installed: $with"
else
  fail "the console did not finish its glyph check with $cjk"
fi
if without=$(glyph_report without "$base_fonts"); then
  echo "without $cjk: $without"
  # DejaVu has no Han characters; nearly every character must be missing.
  [ "$(( $(field "$without" missing) * 10 ))" -ge "$(( $(field "$without" chars) * 9 ))" ] \
    || fail "with DejaVu alone the glyph check still found Chinese glyphs: $without"
else
  fail "the console did not finish its glyph check with DejaVu alone"
fi
finish
