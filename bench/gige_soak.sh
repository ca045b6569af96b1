#!/bin/sh
# gige_soak.sh [<build folder>] [--cameras N] [--width W] [--height H] [--fps F] [--seconds S]
#              [--packet-size P] [--per-process K]
# N served cameras streamed by N libaravis clients at once, inside a network namespace that has
# nothing but lo. Default build folder: build/release. Not run by CI.
cd "$(dirname "$0")/.." || exit 1
build=build/release
case "${1:-}" in
  --*|"") ;;
  *) build=$1; shift ;;
esac
exec tests/integration/gige/netns.sh "$build/bin/gige_soak" "$build/bin/kelvo" "$build/lib/kelvo/tl" "$@"
