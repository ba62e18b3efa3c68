#!/usr/bin/env bash
# clang-tidy-14 with the repository's .clang-tidy over the sources of the libraries and the
# programs. Any finding of a check named in WarningsAsErrors fails the run. The cognitive
# complexity check is reported for new code only: for lines changed since LINT_BASE (default
# the merge base with `main`), as warnings that do not fail the run.
#   scripts/lint.sh [file...]   (default: every tracked library and program source)
# The compile database comes from a configure-only clang build folder without precompiled
# headers (clang-tidy cannot read GCC's precompiled header flags) and without unity batches
# (clang-tidy needs each source's own command).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
dir=build/lint
jobs=${JOBS:-$(nproc)}

cmake -S . -B "$dir" -DCMAKE_BUILD_TYPE=Debug -DCMAKE_C_COMPILER=clang-14 \
    -DCMAKE_CXX_COMPILER=clang++-14 -DCMAKE_DISABLE_PRECOMPILE_HEADERS=ON \
    -DCMAKE_EXPORT_COMPILE_COMMANDS=ON -DVARN_UNITY_BATCH=1 -DVARN_TESTS=OFF >/dev/null

if (($#)); then
    files=("$@")
else
    mapfile -t files < <(git ls-files 'platform/src/*.cpp' 'VarnCore/src/*.cpp' \
        'VarnMeetings/src/*.cpp' 'clips/src/*.cpp' 'media/src/*.cpp' 'agent-server/src/*.cpp' \
        'cli/*.cpp')
fi

echo "== clang-tidy over ${#files[@]} sources, $jobs at once"
log=$dir/clang-tidy.log
status=0
printf '%s\0' "${files[@]}" |
    xargs -0 -P "$jobs" -n 4 clang-tidy-14 -p "$dir" --quiet \
        --checks=-readability-function-cognitive-complexity >"$log" 2>/dev/null || status=$?
grep -E "(warning|error):" "$log" | sort -u || true
if ((status)); then
    echo "clang-tidy found errors (log: $log)" >&2
    exit 1
fi

base=${LINT_BASE:-$(git merge-base HEAD main 2>/dev/null || true)}
if [[ -z "$base" ]]; then
    echo "== no LINT_BASE and no branch main: cognitive complexity of new code not checked"
    exit 0
fi
echo "== cognitive complexity of code changed since $(git rev-parse --short "$base")"
git diff -U0 "$base" -- 'platform/src/*.cpp' 'VarnCore/src/*.cpp' 'VarnMeetings/src/*.cpp' \
    'clips/src/*.cpp' 'media/src/*.cpp' 'agent-server/src/*.cpp' 'cli/*.cpp' |
    clang-tidy-diff-14.py -clang-tidy-binary clang-tidy-14 -p1 -path "$dir" -j "$jobs" -quiet \
        -checks='-*,readability-function-cognitive-complexity' 2>/dev/null |
    grep -E 'warning:' || echo "none above the threshold"
