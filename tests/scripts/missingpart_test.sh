#!/usr/bin/env bash
# missingpart_test.sh <source tree> <work folder> <part>
# Runs scripts/build on a copy of the source tree without <part> (a file or folder): it must fail
# in the configure step and show CMake's reason, naming the part.
set -euo pipefail
source_dir=$1
work=$2
part=$3

rm -rf "$work"
mkdir -p "$work/tree"

# The copy is made of symbolic links to the tree's entries; only the folders on the way to the
# missing part are real, so that the part can be left out.
copy_without() {
  local from=$1 to=$2 rest=$3
  local first=${rest%%/*}
  local entry name
  for entry in "$from"/* "$from"/.[!.]*; do
    [ -e "$entry" ] || [ -L "$entry" ] || continue
    name=${entry##*/}
    case "$name" in .git | build | build-*) [ "$from" = "$source_dir" ] && continue ;; esac
    if [ "$name" != "$first" ]; then
      ln -s "$entry" "$to/$name"
    elif [ "$rest" != "$first" ]; then
      mkdir "$to/$name"
      copy_without "$entry" "$to/$name" "${rest#*/}"
    fi
  done
}
copy_without "$source_dir" "$work/tree" "$part"
if [ -e "$work/tree/$part" ]; then
  echo "the copy still holds $part" >&2
  exit 1
fi

status=0
output=$("$work/tree/scripts/build" release -DVOVEDO_BUILD_BENCH=OFF 2>&1) || status=$?
printf '%s\n' "$output"
fail() {
  echo "FAILED: $*" >&2
  exit 1
}
[ "$status" -ne 0 ] || fail "scripts/build succeeded without $part"
grep -q "CMake Error" <<<"$output" || fail "no CMake error shown"
grep -q "Configuring incomplete" <<<"$output" || fail "the configure step's own report is not shown"
# CMake names the missing file, or the folder that lacks its CMakeLists.txt.
case "$part" in
  */CMakeLists.txt) named=${part%/CMakeLists.txt} ;;
  *) named=$part ;;
esac
grep -qF "$named" <<<"$output" || fail "the error does not name $named"
[ ! -e "$work/tree/build/release/build.ninja" ] || fail "a build system was generated without $part"
rm -rf "$work"
