#!/usr/bin/env bash
# Builds the libFuzzer targets with clang (AddressSanitizer + UndefinedBehaviorSanitizer) and
# runs each for a bounded time, JOBS targets at once. A crash, leak, time-out or memory blow-up
# leaves its input in build/fuzz/artifacts/ and fails the run after all targets have run.
#   scripts/fuzz.sh [seconds per target, default FUZZ_SECONDS or 10] [target...]
# Without target names every target of fuzz/CMakeLists.txt runs.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
seconds=${1:-${FUZZ_SECONDS:-10}}
shift || true
dir=$root/build/fuzz
jobs=${JOBS:-$(nproc)}

# A new build folder uses Ninja (see the Makefile); one made earlier keeps its generator.
generator=()
[[ -f "$dir/CMakeCache.txt" ]] || generator=(-G Ninja)
cmake "${generator[@]}" -S "$root" -B "$dir" -DCMAKE_BUILD_TYPE=Debug -DCMAKE_C_COMPILER=clang-14 \
    -DCMAKE_CXX_COMPILER=clang++-14 -DVARN_FUZZ=ON -DVARN_SANITIZE=ON -DVARN_TESTS=OFF >/dev/null
if (($#)); then
    targets=("$@")
    cmake --build "$dir" -j "$jobs" --target "${targets[@]/#/fuzz-}"
else
    mapfile -t targets <"$dir/fuzz/targets.txt"
    cmake --build "$dir" -j "$jobs" --target fuzz-all
fi

mkdir -p "$dir/artifacts"
# One target: the seeds stay in the repository, the grown corpus lives in the build folder.
# Its exit status goes to a file, so the statuses do not depend on the shell's job table.
run() {
    local target=$1
    local corpus=$dir/corpus-$target
    mkdir -p "$corpus"
    local status=0
    "$dir/fuzz/fuzz-$target" -max_total_time="$seconds" -timeout=20 -rss_limit_mb=2048 \
        -print_final_stats=1 -artifact_prefix="$dir/artifacts/$target-" \
        "$corpus" "$root/fuzz/corpus/$target" >"$dir/fuzz-$target.log" 2>&1 || status=$?
    echo "$status" >"$dir/fuzz-$target.status"
}

echo "== ${#targets[@]} fuzz targets, ${seconds}s each, $jobs at once"
for target in "${targets[@]}"; do
    rm -f "$dir/fuzz-$target.status"
    while (($(jobs -rp | wc -l) >= jobs)); do
        wait -n || true
    done
    run "$target" &
done
wait

failed=()
for target in "${targets[@]}"; do
    status=$(cat "$dir/fuzz-$target.status" 2>/dev/null || echo missing)
    units=$(sed -n 's/^stat::number_of_executed_units: *//p' "$dir/fuzz-$target.log")
    rss=$(sed -n 's/^stat::peak_rss_mb: *//p' "$dir/fuzz-$target.log")
    printf 'fuzz-%-9s %9s runs %5s MB  %s\n' "$target" "${units:-?}" "${rss:-?}" \
        "$([[ $status == 0 ]] && echo ok || echo "FAILED ($status)")"
    [[ $status == 0 ]] || failed+=("$target")
done
for target in "${failed[@]}"; do
    echo "---- fuzz-$target (log: $dir/fuzz-$target.log)" >&2
    tail -n 60 "$dir/fuzz-$target.log" >&2
done
if ((${#failed[@]})); then
    echo "fuzzing found failures in: ${failed[*]}; inputs in $dir/artifacts/" >&2
    exit 1
fi
