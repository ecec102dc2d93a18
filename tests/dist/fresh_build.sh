#!/usr/bin/env bash
# Runs the README's first command on a copy of the sources as a newcomer on a
# fresh machine would: with no GoogleTest to be found and no Python on PATH.
# Then runs the README's examples with the fenk it built and checks that
# nothing was written outside build/.
# Usage: fresh_build.sh
set -euo pipefail
src="$(cd "$(dirname "$0")/../.." && pwd)"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
tree="$work/tree"
mkdir -p "$tree" "$work/bin"

# The copy: the files git knows of (with their uncommitted edits), or the whole
# tree without its build directories when this is no git checkout.
if git -C "$src" rev-parse --is-inside-work-tree >/dev/null 2>&1; then
  (cd "$src" && git ls-files -z --cached --others --exclude-standard |
     xargs -0 sh -c 'for f; do [ -e "$f" ] && printf "%s\0" "$f"; done' sh |
     tar --null -T - -cf -) | tar -C "$tree" -xf -
else
  tar -C "$src" --exclude='./build*' -cf - . | tar -C "$tree" -xf -
fi

# A PATH with every command of this one except Python, and a cmake that
# configures as if GoogleTest were not installed.
IFS=: read -r -a dirs <<< "$PATH"
for d in "${dirs[@]}"; do
  [ -d "$d" ] || continue
  for f in "$d"/*; do
    name="${f##*/}"
    case "$name" in python*|pip*|pydoc*) continue ;; esac
    [ -x "$f" ] && [ ! -e "$work/bin/$name" ] && ln -s "$f" "$work/bin/$name"
  done
done
real_cmake="$(command -v cmake)"
rm -f "$work/bin/cmake"
cat > "$work/bin/cmake" <<WRAP
#!/bin/sh
case " \$* " in
  *" -S "*) exec "$real_cmake" -DCMAKE_DISABLE_FIND_PACKAGE_GTest=ON "\$@" ;;
esac
exec "$real_cmake" "\$@"
WRAP
chmod +x "$work/bin/cmake"
if PATH="$work/bin" command -v python3 >/dev/null || PATH="$work/bin" command -v python >/dev/null; then
  echo "fresh_build: Python is still on the trimmed PATH" >&2; exit 1
fi

# The first fenced block of the README is the first command.
first="$(awk '/^```sh$/ {inblock=1; next} /^```$/ && inblock {exit} inblock' "$tree/README.md")"
examples="$(awk '/^## Examples/ {sec=1} sec && /^```sh$/ {inblock=1; next} inblock && /^```$/ {exit} inblock' "$tree/README.md")"
[ -n "$first" ] && [ -n "$examples" ] || { echo "fresh_build: README blocks not found" >&2; exit 1; }

before="$(cd "$tree" && find . -path ./build -prune -o -print | sort)"
(cd "$tree" && PATH="$work/bin" bash -euo pipefail -c "$first") > "$work/log" 2>&1 ||
  { cat "$work/log"; echo "fresh_build: the README's first command failed" >&2; exit 1; }
grep -q "fenk: not building the test suite" "$work/log" ||
  { cat "$work/log"; echo "fresh_build: configure did not say that the tests are left out" >&2; exit 1; }
# The default build is the plain one: no training run, no Python needed.
grep -q '^FENK_PGO:BOOL=OFF$' "$tree/build/CMakeCache.txt" && [ ! -e "$tree/build/pgo" ] ||
  { echo "fresh_build: the default build is profile-guided" >&2; exit 1; }
[ -s "$tree/build/hello.com" ] || { echo "fresh_build: build/hello.com was not written" >&2; exit 1; }
(cd "$tree" && PATH="$work/bin" bash -euo pipefail -c "$examples") ||
  { echo "fresh_build: a README example failed" >&2; exit 1; }
after="$(cd "$tree" && find . -path ./build -prune -o -print | sort)"
if [ "$before" != "$after" ]; then
  echo "fresh_build: the README commands wrote next to the sources:" >&2
  diff <(echo "$before") <(echo "$after") >&2 || true
  exit 1
fi
echo "fresh_build: the README's first command and examples work without GoogleTest and Python"
