#!/usr/bin/env bash
# Installs the build into a temporary DESTDIR with the prefix a package uses (/usr) and checks the tree: the
# program and nothing but its desktop files, the desktop entry, the icon at every size (PNGs of the size
# their folder says), the metainfo, names that agree between them; then the desktop entry and the metainfo
# through their validators (desktop-file-utils, appstream).
#   install_test.sh <build folder> <application id> <icon sizes, separated by ;>
set -euo pipefail
build="$1" id="$2"
IFS=';' read -r -a sizes <<< "$3"

dest="$(mktemp -d)"
trap 'rm -rf "$dest"' EXIT
failures=0
fail() {
  echo "FAILED: $*"
  failures=$((failures + 1))
}

DESTDIR="$dest" cmake --install "$build" --prefix /usr > "$dest.log" 2>&1 || { cat "$dest.log"; rm -f "$dest.log"; exit 1; }
rm -f "$dest.log"
root="$dest/usr"
desktop="$root/share/applications/$id.desktop"
metainfo="$root/share/metainfo/$id.metainfo.xml"

# Exactly these files, so that nothing of the build (libraries, tests) is installed by accident.
expected=("bin/petlehod" "share/applications/$id.desktop" "share/metainfo/$id.metainfo.xml"
          "share/icons/hicolor/scalable/apps/$id.svg")
for size in "${sizes[@]}"; do
  expected+=("share/icons/hicolor/${size}x${size}/apps/$id.png")
done
actual="$(cd "$dest" && find . -type f -o -type l | sed 's|^\./||' | sort)"
wanted="$(printf 'usr/%s\n' "${expected[@]}" | sort)"
if [ "$actual" != "$wanted" ]; then
  fail "installed files differ from the expected ones:"
  diff <(echo "$wanted") <(echo "$actual") || true
fi

[ -x "$root/bin/petlehod" ] || fail "bin/petlehod is not an executable"
# The build's own library folders must not stay in the installed program.
if readelf -d "$root/bin/petlehod" 2>/dev/null | grep -qE 'RPATH|RUNPATH'; then
  fail "bin/petlehod keeps a run path: $(readelf -d "$root/bin/petlehod" | grep -E 'RPATH|RUNPATH')"
fi

# A PNG's width and height: the big-endian words at bytes 16 and 20 of its IHDR chunk.
png_size() {
  local b
  read -r -a b <<< "$(od -An -tu1 -j16 -N8 "$1")"
  echo "$(( (b[0] << 24) | (b[1] << 16) | (b[2] << 8) | b[3] ))x$(( (b[4] << 24) | (b[5] << 16) | (b[6] << 8) | b[7] ))"
}
for size in "${sizes[@]}"; do
  png="$root/share/icons/hicolor/${size}x${size}/apps/$id.png"
  [ -f "$png" ] || continue
  if [ "$(head -c 8 "$png" | od -An -tx1 | tr -d ' \n')" != "89504e470d0a1a0a" ]; then
    fail "${size}x${size} icon is not a PNG"
  elif [ "$(png_size "$png")" != "${size}x${size}" ]; then
    fail "${size}x${size} icon is $(png_size "$png")"
  fi
done

# The names that tie the files together.
key() { sed -n "s/^$1=//p" "$desktop" | head -n 1; }
if [ -f "$desktop" ]; then
  [ "$(key Icon)" = "$id" ] || fail "the desktop entry's Icon is '$(key Icon)', not $id"
  exec_program="$(key Exec | cut -d' ' -f1)"
  [ -x "$root/bin/$exec_program" ] || fail "the desktop entry's Exec names '$exec_program', which is not installed"
  [ -x "$root/bin/$(key TryExec)" ] || fail "the desktop entry's TryExec names '$(key TryExec)', which is not installed"
  [ -n "$(key MimeType)" ] || fail "the desktop entry lists no MIME type"
  echo "desktop-file-validate:"
  desktop-file-validate "$desktop" || fail "desktop-file-validate"
fi
if [ -f "$metainfo" ]; then
  grep -q "<id>$id</id>" "$metainfo" || fail "the metainfo's id is not $id"
  grep -q "<launchable type=\"desktop-id\">$id.desktop</launchable>" "$metainfo" ||
    fail "the metainfo does not launch $id.desktop"
  grep -q "<binary>petlehod</binary>" "$metainfo" || fail "the metainfo does not provide the petlehod binary"
  echo "appstreamcli validate:"
  appstreamcli validate --no-net --explain "$metainfo" || fail "appstreamcli validate"
fi

if [ "$failures" -ne 0 ]; then
  echo "$failures check(s) failed"
  exit 1
fi
echo "installed tree and validators: ok"
