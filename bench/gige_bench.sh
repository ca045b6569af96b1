#!/bin/sh
# gige_bench.sh [<build folder>] [--quick]: the served camera against arv-fake-gv-camera-0.8, inside
# a network namespace that has nothing but lo. Default build folder: build/release.
cd "$(dirname "$0")/.." || exit 1
build=${1:-build/release}
shift 2>/dev/null || true
exec tests/integration/gige/netns.sh "$build/bin/gige_bench" "$build/bin/kelvo" "$build/lib/kelvo/tl" "$@"
