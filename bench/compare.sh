#!/usr/bin/env bash
# Compares this tree's programs with those of an older commit on the sample
# and on crafted images: callgrind's instructions of d88cut, d88info,
# d88diff and d88put on the sample (each run in a folder of its own, the
# same image for both), and the wall time (bench/pairs.c, interleaved) and
# peak memory (GNU time) of d88cut and d88info on crafted images.
#   bench/compare.sh OLD_BUILD [crafted names...]
# OLD_BUILD: a release build folder of the older commit, e.g. made with
#   git worktree add /tmp/old COMMIT
#   cmake -S /tmp/old -B /tmp/old/build-bench -DCMAKE_BUILD_TYPE=Release \
#     -DBUILD_TESTING=OFF -DD88CUT_BUILD_BENCHMARKS=ON
#   cmake --build /tmp/old/build-bench
# Needs valgrind and GNU time.
set -euo pipefail
cd "$(dirname "$0")/.."
[ $# -ge 1 ] || { echo "usage: $0 OLD_BUILD [crafted names...]" >&2; exit 2; }
old=$(realpath "$1")
shift
build="build-bench"
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF \
  -DD88CUT_BUILD_BENCHMARKS=ON >/dev/null
cmake --build "$build" -j 4 >/dev/null
new=$(realpath "$build")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"

instructions() {
  valgrind --tool=callgrind --callgrind-out-file=/dev/null "$@" \
    2>&1 >/dev/null | sed -n 's/.*Collected : //p'
}
max_rss_kb() { /usr/bin/time -f %M "$@" 2>&1 >/dev/null | tail -n 1; }

"$new/make_sample_d88" sample.d88
printf '%-28s %14s %14s %8s\n' "sample, instructions" old new new/old
for program in d88cut d88info d88diff d88put; do
  figures=()
  for bin in "$old" "$new"; do
    rm -rf run && mkdir run && cp sample.d88 run/ && cd run
    case $program in
    d88cut) figures+=("$(instructions "$bin/d88cut" sample.d88)") ;;
    d88info) figures+=("$(instructions "$bin/d88info" sample.d88)") ;;
    d88diff)
      cp sample.d88 copy.d88
      figures+=("$(instructions "$bin/d88diff" sample.d88 copy.d88 || true)") ;;
    d88put)
      "$bin/d88cut" sample.d88 >/dev/null
      for f in PROG DRIVER MUS00 MUS01 MUS02 MUS03 MUS04 MUS05 MUS06 MUS07; do
        printf 'x' | dd of="$f" bs=1 seek=7 conv=notrunc status=none
      done
      figures+=("$(instructions "$bin/d88put" sample.d88 out.d88)") ;;
    esac
    cd "$work"
  done
  python3 -c 'import sys; a, b = map(int, sys.argv[2:]);
print(f"{sys.argv[1]:<28} {a:14,} {b:14,} {b / a:8.4f}")' "$program" \
    "${figures[0]//,/}" "${figures[1]//,/}"
done

[ $# -gt 0 ] || exit 0
echo
printf '%-28s %9s %9s %7s %10s %10s %7s\n' "crafted (10 rounds)" old_ms \
  new_ms new/old old_kib new_kib new/old
for name in "$@"; do
  "$new/make_crafted_d88" "$name" "$name.d88"
  for program in d88cut d88info; do
    "$new/bench_pairs" 10 "$old/$program" "$name.d88" \
      -- "$new/$program" "$name.d88" >pairs.txt || true
    old_ms=$(sed -n 1p pairs.txt | cut -f2)
    new_ms=$(sed -n 2p pairs.txt | cut -f2)
    old_kib=$(max_rss_kb "$old/$program" "$name.d88")
    new_kib=$(max_rss_kb "$new/$program" "$name.d88")
    python3 -c 'import sys; n, a, b, c, d = sys.argv[1:]; a, b, c, d = map(float, (a, b, c, d));
print(f"{n:<28} {a:9.1f} {b:9.1f} {b / a:7.3f} {c:10.0f} {d:10.0f} {d / c:7.3f}")' \
      "$program $name" "$old_ms" "$new_ms" "$old_kib" "$new_kib"
  done
  rm -f "$name.d88" PROG DRIVER MUS0?
done
