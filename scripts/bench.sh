#!/usr/bin/env bash
# Runs every benchmark binary of an optimised build, one after the other.
set -euo pipefail
dir=${1:-build/release}
found=0
for b in "$dir"/bench/varn-bench-*; do
    [[ -x "$b" ]] || continue
    found=1
    echo "== $(basename "$b")"
    "$b" --benchmark_min_time=0.2
done
for s in "$(dirname "$0")"/../bench/*.sh; do
    [[ -x "$s" ]] || continue
    found=1
    echo "== $(basename "$s")"
    "$s" "$dir"
done
((found)) || echo "no benchmarks built"
