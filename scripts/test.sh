#!/usr/bin/env bash
# Installs what the build needs, builds the tests with AddressSanitizer and
# UndefinedBehaviorSanitizer, and runs them, then the fuzz targets (scripts/fuzz.sh).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/install-deps.sh"
build=${WENDRO_TEST_BUILD:-$root/build/test}
# Line tables are enough for sanitizer reports and keep the test build small
# (full debug info made it several gigabytes). The benchmarks are built, not run, so that they
# keep compiling as the code under them changes.
"$root/scripts/build.sh" "$build" -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_FLAGS_DEBUG=-g1 -DWENDRO_SANITIZE=ON -DWENDRO_WERROR=ON -DWENDRO_SHARED_LIBS=ON \
  -DWENDRO_BUILD_BENCH=ON
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=0}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
cd "$build"
# A sanitizer-built test that starts a daemon keeps about a gigabyte resident for the daemon and
# for each terminal holder: one job per 3 GB of memory, so that reclaim does not stall them all.
mem_jobs=$(( $(awk '/MemTotal/ {print int($2 / 1048576)}' /proc/meminfo) / 3 ))
jobs=$(( mem_jobs < $(nproc) ? mem_jobs : $(nproc) ))
ctest --output-on-failure -j "${WENDRO_JOBS:-$(( jobs > 0 ? jobs : 1 ))}" "$@"
# The fuzz targets keep compiling and get a short run each (WENDRO_FUZZ_SECONDS, default 20).
"$root/scripts/fuzz.sh"
