#!/usr/bin/env bash
# Builds the fuzz targets of fuzz/ with clang 16 (libFuzzer, AddressSanitizer,
# UndefinedBehaviorSanitizer) in build/fuzz and runs each one for WENDRO_FUZZ_SECONDS seconds
# (default 20; 0 builds only). New inputs the fuzzer finds stay in build/fuzz/corpus, a failing
# input in build/fuzz/artifacts; the seeds in fuzz/corpus are only read.
# usage: scripts/fuzz.sh [target...]   (targets: json_reader toml_parser daemon_config client_message
#   peer_message peer_chunks forge_replies factory_rules risk_rules company_roster action_block plan_block)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${WENDRO_FUZZ_BUILD:-$root/build/fuzz}
seconds=${WENDRO_FUZZ_SECONDS:-20}
jobs=${WENDRO_JOBS:-$(nproc)}
export CCACHE_BASEDIR=${CCACHE_BASEDIR:-$root}
export CCACHE_NOHASHDIR=${CCACHE_NOHASHDIR:-true}

targets=("$@")
if [ ${#targets[@]} -eq 0 ]; then
  for src in "$root"/fuzz/*.cpp; do targets+=("$(basename "$src" .cpp)"); done
fi

if [ ! -f "$build/build.ninja" ]; then
  # clang 16: clang 14 cannot compile libstdc++ 12's <expected>. libstdc++ 12 offers
  # <expected> only when __cpp_concepts says 202002; clang 16 implements what it needs
  # (conditionally trivial special members) but still reports 201907.
  cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_FLAGS_DEBUG=-g1 \
    -DCMAKE_C_COMPILER=clang-16 -DCMAKE_CXX_COMPILER=clang++-16 \
    "-DCMAKE_CXX_FLAGS=-D__cpp_concepts=202002L -Wno-macro-redefined -fsanitize=address,undefined,fuzzer-no-link -fno-omit-frame-pointer -fno-sanitize-recover=undefined" \
    "-DCMAKE_EXE_LINKER_FLAGS=-fsanitize=address,undefined" \
    -DWENDRO_BUILD_TESTS=OFF -DWENDRO_FUZZ=ON >/dev/null
fi
cmake --build "$build" -j "$jobs" --target "${targets[@]/#/fuzz_}"
[ "$seconds" -eq 0 ] && exit 0

export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
mkdir -p "$build/artifacts"
for t in "${targets[@]}"; do
  mkdir -p "$build/corpus/$t"
  echo "fuzzing $t for ${seconds}s"
  "$build/fuzz/fuzz_$t" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -print_final_stats=1 \
    -artifact_prefix="$build/artifacts/$t-" "$build/corpus/$t" "$root/fuzz/corpus/$t" 2>"$build/$t.log" ||
    { tail -n 60 "$build/$t.log"; echo "fuzz_$t failed; the input is in $build/artifacts" >&2; exit 1; }
  grep -E "^stat::number_of_executed_units|^Done " "$build/$t.log" || true
done
