#!/usr/bin/env bash
# Builds the libFuzzer targets with clang (AddressSanitizer + UndefinedBehaviorSanitizer) and
# runs each for a bounded time. A crash leaves its input in build/fuzz/artifacts/ and fails.
#   scripts/fuzz.sh [seconds per target, default 60]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
seconds=${1:-${VARN_FUZZ_SECONDS:-60}}
dir=$root/build/fuzz
jobs=${JOBS:-$(nproc)}

cmake -S "$root" -B "$dir" -DCMAKE_BUILD_TYPE=Debug -DCMAKE_C_COMPILER=clang-14 \
    -DCMAKE_CXX_COMPILER=clang++-14 -DVARN_FUZZ=ON -DVARN_SANITIZE=ON -DVARN_TESTS=OFF >/dev/null
cmake --build "$dir" -j "$jobs" --target fuzz-handle fuzz-framing

mkdir -p "$dir/artifacts"
for target in handle framing; do
    corpus=$dir/corpus-$target
    mkdir -p "$corpus"
    echo "== fuzz-$target for ${seconds}s"
    # The seeds stay in the repository; the grown corpus lives in the build folder.
    "$dir/fuzz/fuzz-$target" -max_total_time="$seconds" -timeout=20 -rss_limit_mb=2048 \
        -print_final_stats=1 -artifact_prefix="$dir/artifacts/$target-" \
        "$corpus" "$root/fuzz/corpus/$target" 2>"$dir/fuzz-$target.log" || {
        tail -n 60 "$dir/fuzz-$target.log" >&2
        echo "fuzz-$target found a failure; its input is in $dir/artifacts/" >&2
        exit 1
    }
    grep -E "^stat::number_of_executed_units|^stat::peak_rss_mb" "$dir/fuzz-$target.log" || true
done
