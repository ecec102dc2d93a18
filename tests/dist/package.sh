#!/usr/bin/env bash
# Builds the Debian package and the tarball of a built fenk, checks the .deb
# with lintian, unpacks it into a temporary root and runs the fenk found on
# PATH there; the tarball must hold the same files.
# Usage: package.sh BUILD_DIR
set -euo pipefail
src="$(cd "$(dirname "$0")/../.." && pwd)"
build="$(cd "$1" && pwd)"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
fail() { echo "package: $*" >&2; exit 1; }

(cd "$build" && cpack -G DEB -B "$work/pkg" && cpack -G TGZ -B "$work/pkg") > "$work/cpack.log" 2>&1 ||
  { cat "$work/cpack.log"; fail "cpack failed"; }
debs=("$work"/pkg/*.deb)
tgzs=("$work"/pkg/*.tar.gz)
[ ${#debs[@]} -eq 1 ] && [ -f "${debs[0]}" ] || fail "cpack -G DEB made no single .deb"
[ ${#tgzs[@]} -eq 1 ] && [ -f "${tgzs[0]}" ] || fail "cpack -G TGZ made no single .tar.gz"
deb="${debs[0]}"

lintian --fail-on error "$deb" 2> >(grep -v 'running with root privileges' >&2) ||
  fail "lintian reports errors in ${deb##*/}"

root="$work/root"
dpkg -x "$deb" "$root"
for f in usr/bin/fenk usr/share/man/man1/fenk.1.gz usr/share/bash-completion/completions/fenk \
         usr/share/doc/fenk/copyright usr/share/doc/fenk/changelog.gz usr/share/doc/fenk/README.md; do
  [ -f "$root/$f" ] || fail "the package lacks /$f"
done
for page in "$src"/docs/*.md; do
  [ -e "$page" ] || continue
  cmp -s "$page" "$root/usr/share/doc/fenk/manual/${page##*/}" || fail "the package lacks the manual page ${page##*/}"
done
cmp -s "$src/contrib/fenk.bash-completion" "$root/usr/share/bash-completion/completions/fenk" ||
  fail "the installed completion differs from contrib/fenk.bash-completion"
zcat "$root/usr/share/man/man1/fenk.1.gz" | cmp -s - "$src/docs/fenk.1" ||
  fail "the installed manual page differs from docs/fenk.1"

# The installed fenk, found on PATH, says its version and assembles as the
# built one does.
version="$(cd "$work" && PATH="$root/usr/bin:$PATH" fenk -v)" || fail "fenk -v from PATH failed"
[ "$version" = "$("$build/fenk" -v)" ] || fail "fenk -v from PATH printed: $version"
[ "$(cd "$work" && PATH="$root/usr/bin:$PATH" command -v fenk)" = "$root/usr/bin/fenk" ] ||
  fail "PATH does not find the installed fenk"
(cd "$work" && PATH="$root/usr/bin:$PATH" fenk -f bin "$src/examples/hello.asm" -o "$work/hello.com") ||
  fail "the installed fenk cannot assemble examples/hello.asm"
"$build/fenk" -f bin "$src/examples/hello.asm" -o "$work/hello-built.com"
cmp -s "$work/hello.com" "$work/hello-built.com" || fail "the installed fenk assembles differently"

# As root on a machine without fenk installed (CI's), the package is also
# installed for real with dpkg, run from the system PATH, and removed again.
if [ "$(id -u)" = 0 ] && ! dpkg -s fenk >/dev/null 2>&1 && ! command -v fenk >/dev/null; then
  dpkg -i "$deb" > "$work/dpkg.log" 2>&1 || { cat "$work/dpkg.log"; fail "dpkg -i $deb failed"; }
  installed="$(command -v fenk || true)"
  ok=1
  [ "$installed" = /usr/bin/fenk ] || ok=0
  [ "$ok" = 1 ] && (cd "$work" && fenk -f bin "$src/examples/hello.asm" -o "$work/hello-dpkg.com") || ok=0
  [ "$ok" = 1 ] && cmp -s "$work/hello-dpkg.com" "$work/hello-built.com" || ok=0
  [ "$ok" = 1 ] && man -w fenk >/dev/null 2>&1 || { command -v man >/dev/null && ok=0; }
  dpkg -r fenk > "$work/dpkg-r.log" 2>&1 || fail "dpkg -r fenk failed"
  [ "$ok" = 1 ] || fail "the installed package does not give a working fenk on PATH"
  installs="installs (dpkg -i) and "
fi

# The tarball holds the same files under its top directory.
(cd "$root/usr" && find . -type f | sed 's|^\./||' | sort) > "$work/deb-files"
tar -tzf "${tgzs[0]}" | grep -v '/$' | sed 's|^[^/]*/||' | sort > "$work/tgz-files"
diff -u "$work/deb-files" "$work/tgz-files" || fail "the tarball and the .deb hold different files"
echo "package: ${deb##*/} passes lintian, ${installs:-}unpacks to a working fenk; ${tgzs[0]##*/} holds the same files"
