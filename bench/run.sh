#!/usr/bin/env bash
# Benchmarks a whole d88cut run on the sample image against a floor program
# that only reads the image once and writes ten files of the same sizes.
# Reports wall time (mean of many runs), instructions (callgrind) and system
# calls (strace -c -f). Needs valgrind and strace.
#   bench/run.sh [runs]
set -euo pipefail
cd "$(dirname "$0")/.."
runs=${1:-500}
build=build-bench

cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF \
  -DD88CUT_BUILD_BENCHMARKS=ON >/dev/null
cmake --build "$build" -j "$(nproc)" >/dev/null

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
"$build/make_sample_d88" "$work/sample.d88"
cut=$(realpath "$build/d88cut")
floor=$(realpath "$build/bench_floor")

wall_us() {  # mean wall time of one run, in microseconds
  local start end
  start=$(date +%s%N)
  for ((i = 0; i < runs; i++)); do "$1" sample.d88 >/dev/null; done
  end=$(date +%s%N)
  echo $(((end - start) / runs / 1000))
}

instructions() {
  valgrind --tool=callgrind --callgrind-out-file=/dev/null "$1" sample.d88 \
    2>&1 >/dev/null | sed -n 's/.*Collected : //p'
}

syscalls() {
  strace -f -c -o "$work/strace.txt" "$1" sample.d88 >/dev/null
  awk '$NF == "total" { print $(NF-2) == "" ? $(NF-1) : $(NF-2) }' "$work/strace.txt"
}

cd "$work"
printf '%-8s %12s %14s %10s\n' program wall_us instructions syscalls
for p in floor cut; do
  exe=${!p}
  "$exe" sample.d88 >/dev/null  # warm the page cache
  printf '%-8s %12s %14s %10s\n' "$p" "$(wall_us "$exe")" \
    "$(instructions "$exe")" "$(syscalls "$exe")"
done
