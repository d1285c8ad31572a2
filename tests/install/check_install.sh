#!/usr/bin/env bash
# Installs the build into a fresh prefix and checks what a desktop needs to
# list and start the program.
#
#   check_install.sh CMAKE BUILD_DIR SOURCE_DIR files|validate
#
# files:    the program, the desktop entry and its icon are where the entry
#           says, and the icon is the console picture at the size its folder
#           names.
# validate: desktop-file-validate accepts the installed entry (exit 77, a
#           skip, when the tool is missing).
set -euo pipefail
cmake_cmd=$1 build_dir=$2 source_dir=$3 mode=$4

fail() { echo "FAIL: $*" >&2; exit 1; }

if [ "$mode" = validate ] && ! command -v desktop-file-validate >/dev/null; then
  echo "desktop-file-validate is missing (package desktop-file-utils): skipped"
  exit 77
fi

prefix=$(mktemp -d)
trap 'rm -rf "$prefix"' EXIT
"$cmake_cmd" --install "$build_dir" --prefix "$prefix" >/dev/null

entry=$prefix/share/applications/borvan-dumper.desktop
[ -f "$entry" ] || fail "no desktop entry at $entry"

if [ "$mode" = validate ]; then
  desktop-file-validate "$entry" || fail "desktop-file-validate rejects $entry"
  exit 0
fi

# The value of a key of the entry's group.
key() { sed -n "s/^$1=//p" "$entry" | head -n 1; }

exec_name=$(key Exec)
[ -n "$exec_name" ] || fail "the entry has no Exec"
[ -x "$prefix/bin/$exec_name" ] || fail "Exec=$exec_name is not a program in $prefix/bin"
[ "$(key Type)" = Application ] || fail "the entry is not an application"

icon_name=$(key Icon)
[ -n "$icon_name" ] || fail "the entry has no Icon"
icon=$prefix/share/icons/hicolor/256x256/apps/$icon_name.png
[ -f "$icon" ] || fail "Icon=$icon_name is not at $icon"
cmp -s "$icon" "$source_dir/resources/images/nes.png" || fail "the icon is not the console picture"

# A PNG's width and height: big-endian words at bytes 16 and 20.
read -r -a ihdr <<<"$(od -An -tu1 -j16 -N8 "$icon")"
width=$(( ihdr[0] << 24 | ihdr[1] << 16 | ihdr[2] << 8 | ihdr[3] ))
height=$(( ihdr[4] << 24 | ihdr[5] << 16 | ihdr[6] << 8 | ihdr[7] ))
[ "$width" -eq 256 ] && [ "$height" -eq 256 ] || fail "the icon is ${width}x${height}, its folder says 256x256"

# Nothing else is installed.
installed=$(cd "$prefix" && find . -type f | sort)
expected=$(printf '%s\n' "./bin/$exec_name" "./share/applications/borvan-dumper.desktop" \
  "./share/icons/hicolor/256x256/apps/$icon_name.png" | sort)
[ "$installed" = "$expected" ] || fail "installed files differ: $installed"
echo "installed: $installed"
