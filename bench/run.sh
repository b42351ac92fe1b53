#!/usr/bin/env bash
# Benchmarks a whole d88cut run on the sample image against a floor program
# that only reads the image once and writes ten files of the same sizes.
# Reports wall time (mean of many runs), instructions (callgrind) and system
# calls (strace -c -f). A last row runs d88cut on a hostile image from the
# regression corpus, whose every sector read walks 3,000 records first.
# Needs valgrind and strace.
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

cp fuzz/regressions/dense-record-walk.d88 "$work/dense.d88"

wall_us() {  # mean wall time of one run on image $2, in microseconds
  local start end
  start=$(date +%s%N)
  for ((i = 0; i < runs; i++)); do "$1" "$2" >/dev/null; done
  end=$(date +%s%N)
  echo $(((end - start) / runs / 1000))
}

instructions() {
  valgrind --tool=callgrind --callgrind-out-file=/dev/null "$1" "$2" \
    2>&1 >/dev/null | sed -n 's/.*Collected : //p'
}

syscalls() {
  strace -f -c -U calls -o "$work/strace.txt" "$1" "$2" >/dev/null
  awk '$2 == "total" { print $1 }' "$work/strace.txt"
}

cd "$work"
printf '%-10s %12s %14s %10s\n' program wall_us instructions syscalls
for row in "floor sample.d88" "cut sample.d88" "cut dense.d88"; do
  read -r p image <<<"$row"
  exe=${!p}
  "$exe" "$image" >/dev/null  # warm the page cache
  label=$p
  [ "$image" = dense.d88 ] && label=cut-dense
  printf '%-10s %12s %14s %10s\n' "$label" "$(wall_us "$exe" "$image")" \
    "$(instructions "$exe" "$image")" "$(syscalls "$exe" "$image")"
done
