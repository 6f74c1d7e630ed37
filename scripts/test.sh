#!/usr/bin/env bash
# Installs what the build needs, builds the tests with AddressSanitizer and
# UndefinedBehaviorSanitizer and the shipped programs in Release (warnings as errors in both),
# runs the tests, then the fuzz targets (scripts/fuzz.sh).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/install-deps.sh"
build=${WENDRO_TEST_BUILD:-$root/build/test}
# Line tables are enough for sanitizer reports and keep the test build small
# (full debug info made it several gigabytes). The benchmarks are built, not run, so that they
# keep compiling as the code under them changes.
"$root/scripts/build.sh" "$build" -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_FLAGS_DEBUG=-g1 -DWENDRO_SANITIZE=ON -DWENDRO_WERROR=ON -DWENDRO_SHARED_LIBS=ON \
  -DWENDRO_BUILD_BENCH=ON
# The shipped programs as scripts/run-daemon.sh builds them, with warnings as errors: the
# optimiser's flow analysis finds what the unoptimised build does not.
"$root/scripts/build.sh" "${WENDRO_RELEASE_BUILD:-$root/build/release}" -DCMAKE_BUILD_TYPE=Release \
  -DWENDRO_BUILD_TESTS=OFF -DWENDRO_WERROR=ON
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=0}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
cd "$build"
# The job budget. Cores: those this run may use (nproc follows the CPU affinity, so
# `taskset -c 0-7 .ci/run` is an 8-core run). Memory: a sanitizer-built daemon or terminal holder
# keeps about 250 MB resident and a live test program starts several; one job per 2 GB. A test program that starts daemons or
# holders (label `live`) counts as several jobs (its PROCESSORS, tests/CMakeLists.txt): while
# they start, sanitizer-built daemons and holders each keep a core busy, and a machine with more
# of them than cores starves them all past their tests' budgets.
# WENDRO_TEST_JOBS sets the budget by hand (WENDRO_JOBS sets the build's jobs only).
cores=$(nproc)
mem_jobs=$(( $(awk '/MemTotal/ {print int($2 / 1048576)}' /proc/meminfo) / 2 ))
jobs=$(( mem_jobs < cores ? mem_jobs : cores ))
jobs=${WENDRO_TEST_JOBS:-$(( jobs > 0 ? jobs : 1 ))}
echo "test.sh: $cores cores, memory for $mem_jobs jobs: ctest -j $jobs"
ctest --output-on-failure -j "$jobs" "$@"
# The fuzz targets keep compiling and get a short run each (WENDRO_FUZZ_SECONDS, default 20).
"$root/scripts/fuzz.sh"
