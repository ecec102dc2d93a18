#!/usr/bin/env bash
# The optimisation passes and the final pass made from the record of the
# first pass give exactly what full passes give: outputs, listings, maps,
# messages, standard output, statuses (FENK_FULL_PASSES forces full passes;
# runs without a listing make the final pass from the record).
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
root="$here/../.."
tmp="$(mktemp -d)"
trap 'rm -rf "$tmp"' EXIT
python3 "$root/bench/gen.py" 3000 "$tmp/plain" >/dev/null
python3 "$root/bench/gen.py" 3000 "$tmp/macro" --macros >/dev/null
exec python3 "$here/compare_runs.py" --env FENK_FULL_PASSES=1 "$1" \
  "$here"/replay/*.asm "$root"/examples/*.asm "$root"/tests/fuzz/corpus/assemble/* \
  "$tmp/plain.asm" "$tmp/macro.asm"
