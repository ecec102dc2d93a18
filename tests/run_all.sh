#!/usr/bin/env bash
# Sets up what the tests need, builds fenk (normal and sanitizer builds) and
# runs the whole test suite. Usage: bash tests/run_all.sh
# (FENK_JOBS sets the parallel jobs, FENK_FUZZ_SECONDS the length of each fuzzing run.)
set -euo pipefail
cd "$(dirname "$0")/.."

need=()
for pkg in cmake g++ make libgtest-dev libgmock-dev binutils llvm clang libclang-rt-14-dev python3 python3-unicorn \
           dpkg-dev lintian; do
  dpkg -s "$pkg" >/dev/null 2>&1 || need+=("$pkg")
done
if [ ${#need[@]} -gt 0 ]; then
  if [ "$(id -u)" = 0 ]; then
    apt-get update -qq
    DEBIAN_FRONTEND=noninteractive apt-get install -y -qq "${need[@]}" >/dev/null
  else
    sudo apt-get update -qq
    sudo DEBIAN_FRONTEND=noninteractive apt-get install -y -qq "${need[@]}" >/dev/null
  fi
fi

jobs=${FENK_JOBS:-$(nproc 2>/dev/null || echo 2)}

# Every build treats warnings as errors (FENK_WERROR).

cmake -S . -B build/release -DCMAKE_BUILD_TYPE=Release -DFENK_TESTS=ON -DFENK_WERROR=ON >/dev/null
cmake --build build/release -j"$jobs"
ctest --test-dir build/release --output-on-failure -j"$jobs"
# The .deb and the tarball of the Release build, checked with lintian and
# installed into a temporary root.
bash tests/dist/package.sh build/release

cmake -S . -B build/sanitize -DCMAKE_BUILD_TYPE=Debug -DFENK_SANITIZE=ON -DFENK_TESTS=ON -DFENK_WERROR=ON >/dev/null
cmake --build build/sanitize -j"$jobs"
ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
  ctest --test-dir build/sanitize --output-on-failure -j"$jobs"

# The README's first command on a copy of the sources, without GoogleTest
# and Python, as on a fresh machine.
bash tests/dist/fresh_build.sh

# A short fuzzing run of every target catches regressions; long runs are done
# by hand (see tests/fuzz/README.md).
CC=clang CXX=clang++ cmake -S . -B build/fuzz -DFENK_FUZZ=ON -DFENK_WERROR=ON -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build/fuzz -j"$jobs"
for t in assemble eval float obj replay; do
  mkdir -p build/fuzz/corpus-$t
  # The replay target compares the two pass loops on the assembler's seeds.
  seeds=tests/fuzz/corpus/$t
  [ "$t" = replay ] && seeds="tests/fuzz/corpus/assemble tests/scripts/replay"
  # A source may legitimately run long (%rep with a huge count), so timeouts
  # are not failures; crashes, leaks and memory blow-ups are.
  dict=()
  [ -f tests/fuzz/$t.dict ] && dict=(-dict=tests/fuzz/$t.dict)
  build/fuzz/tests/fuzz/fuzz_$t -fork=1 -ignore_timeouts=1 -max_total_time="${FENK_FUZZ_SECONDS:-60}" \
    -timeout=10 -rss_limit_mb=2048 -artifact_prefix=build/fuzz/crash-$t- "${dict[@]}" \
    build/fuzz/corpus-$t $seeds > build/fuzz/log-$t.txt 2>&1 ||
    { tail -n 60 build/fuzz/log-$t.txt; exit 1; }
  tail -n 2 build/fuzz/log-$t.txt
done
