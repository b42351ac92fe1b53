#!/usr/bin/env bash
# Benchmarks whole runs of d88cut, d88info, d88put, d88diff and d88fs, release
# build.
#
# On the sample image, d88cut against two floors in C, built and hardened
# as d88cut is (full RELRO: every import bound at start): an empty program
# (process start and exit) and bench/floor.c, which does the cut's job in
# C (the ID search, ten temporary files renamed into place, the same lines)
# and must write the same files before it is timed; bench/floor.cc, the
# same job in C++ linked as d88cut is; beside them the empty
# programs again, binding at start what d88cut and the floor bind
# (bench/imports.cmake), to tell a run's start from its work; d88put against
# bench/put_floor.c, which copies the image, patches the same bytes and
# reads the copy back, on the sample and on crafted images.
# d88fs ls against d88info, and d88fs get against bench/fs_floor.c, which
# writes the same files in C, on a FAT12 disk that mtools fills and on
# N88-BASIC and Hu-BASIC disks (bench/fs_disk.cc writes all three as D88).
# Then d88cut and d88info (text, JSON, picture) on each crafted image of
# testing/crafted_images.h (large sparse files, written here), beside
# bench/walk_floor.c, which walks the cut's tracks with one 16-byte read per
# record header and keeps nothing, and bench/listing_floor.c, which lists
# every track of every image so, within d88info's budget of records.
# d88info (text and JSON) over a collection of 2,000 files of the kinds
# people keep (written into the build folder by bench/collection.cc), in
# one run, beside bench/info_floor.c, which reads each file and lists every
# record header of every track; the peak memory at 200 and 2,000 files
# tells whether it grows with their number.
# d88conv, D88 to raw and raw to D88, on the sample and on a 2HD disk,
# beside bench/conv_floor.c, which does the same conversions in C.
# d88fs put of 100 files onto a blank FAT12 2HD disk, beside d88put on a
# disk of as many bytes of sectors.
#
# Wall times come from bench/pairs.c: the commands of a group run in
# interleaved rounds (no shell, three rounds not counted), so that the
# machine's changing load falls on all of them alike; median and
# interquartile range. Maximum memory from GNU time, instructions from
# callgrind (sample rows only), system calls from strace -c -f. The page's
# rows time the native programs with hyperfine.
# Needs hyperfine, valgrind, strace, time, mtools and python3 (Debian
# packages);
# the Python module's rows pybind11-dev and python3-dev; the page's rows
# also a build tree of the page in build-web/ (rebuilt
# here) and web/test's npm packages, with Chromium.
#   bench/run.sh [runs] [sample | collection | conv | put]
# runs: per command on the sample (default 300); "sample": the sample's
# groups only (d88cut, d88put and d88diff; a few minutes instead of most
# of an hour); "collection": the collection's group only; "conv":
# d88conv's group only; "put": d88fs put's group only.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
runs=${1:-300}
only=${2:-all}
case $only in all | sample | collection | conv | put) ;; *)
  echo "usage: $0 [runs] [sample | collection | conv | put]" >&2; exit 2 ;; esac
build="build-bench"

cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF \
  -DD88CUT_BUILD_BENCHMARKS=ON >/dev/null
cmake --build "$build" -j "$(nproc)" >/dev/null
bin=$(realpath "$build")

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"
"$bin/make_sample_d88" sample.d88

max_rss_kb() { /usr/bin/time -f %M "$@" 2>&1 >/dev/null | tail -n 1; }

instructions() {
  valgrind --tool=callgrind --callgrind-out-file=/dev/null "$@" \
    2>&1 >/dev/null | sed -n 's/.*Collected : //p'
}

syscalls() {
  strace -f -c -U calls -o "$work/strace.txt" "$@" >/dev/null 2>&1
  awk '$2 == "total" { print $1 }' "$work/strace.txt"
}

# What each row measured, by label, for the ratios.
declare -A median rss ins calls

# A row for each line of what bench_pairs wrote to $1, labelled with the
# program's name.
rows() {
  local command m iqr label
  while IFS=$'\t' read -r command m iqr; do
    label=$(basename "${command%% *}")
    # shellcheck disable=SC2086
    row "$label" "$m" "$iqr" $command
  done <"$1"
}

row() {  # label, median, iqr, then the command
  local label=$1 iqr=$3
  median[$label]=$2
  shift 3
  ins[$label]=-
  [ "${with_instructions:-0}" = 1 ] && ins[$label]=$(instructions "$@")
  rss[$label]=$(max_rss_kb "$@")
  calls[$label]=$(syscalls "$@")
  printf '%-26s %9s %13s %9s %12s %9s\n' "$label" "${median[$label]}" "$iqr" \
    "${rss[$label]}" "${ins[$label]}" "${calls[$label]}"
}

# One line of ratios of row $1 to row $2, each figure measured in this run.
ratios() {
  python3 - "$1" "$2" "${median[$1]}" "${median[$2]}" "${ins[$1]}" \
    "${ins[$2]}" "${calls[$1]}" "${calls[$2]}" "${rss[$1]}" "${rss[$2]}" <<'PY'
import sys
a, b, *v = sys.argv[1:]
names = ["wall", "instructions", "system calls", "max RSS"]
parts = [f"{n} {float(v[2 * i]) / float(v[2 * i + 1]):.2f}"
         for i, n in enumerate(names) if "-" not in (v[2 * i], v[2 * i + 1])]
print(f"  {a} / {b}: " + ", ".join(parts))
PY
}

header() {
  printf '%-26s %9s %13s %9s %12s %9s\n' row median_ms iqr_ms max_rss_kb \
    instructions syscalls
}

# d88info over 2,000 files in one run, text and JSON, beside the C floor
# that lists the same headers; the collection is written for the group and
# removed after it.
collection_group() {
  local files=2000 rounds=20 dir="$bin/collection" command m iqr label
  rm -rf "$dir"
  "$bin/bench_collection" "$files" "$dir" >"$work/collection.txt"
  echo
  echo "== d88info over a collection ($(cat "$work/collection.txt"), $rounds runs each)"
  cd "$dir"
  local all
  all=$(ls)
  # The floor must list every header d88info's JSON lists.
  local floor_records json_records
  # shellcheck disable=SC2086
  floor_records=$("$bin/bench_info_floor" $all | grep -c -v -e '^image ' -e '\.d88$')
  # shellcheck disable=SC2086
  json_records=$("$bin/d88info" --json $all | grep -o '"deleted":' | wc -l)
  [ "$floor_records" = "$json_records" ] || {
    echo "the floor lists $floor_records headers, d88info --json $json_records" >&2
    exit 1
  }
  # shellcheck disable=SC2086
  "$bin/bench_pairs" "$rounds" "$bin/bench_info_floor" $all \
    -- "$bin/d88info" $all -- "$bin/d88info" --json $all >"$work/many.txt"
  header
  with_instructions=0
  while IFS=$'\t' read -r command m iqr; do
    label="$(basename "${command%% *}") $files files"
    [[ $command == *--json* ]] && label="$(basename "${command%% *}") --json $files files"
    # shellcheck disable=SC2086
    row "$label" "$m" "$iqr" $command
  done <"$work/many.txt"
  ratios "d88info $files files" "bench_info_floor $files files"
  ratios "d88info --json $files files" "bench_info_floor $files files"
  # The peak memory at a tenth of the files: flat if it does not grow.
  local some
  some=$(head -n $((files / 10)) <<<"$all")
  for program in bench_info_floor d88info "d88info --json"; do
    # shellcheck disable=SC2086
    printf '%-26s max RSS %s KiB at %s files, %s KiB at %s\n' "$program" \
      "$(max_rss_kb "$bin"/$program $some)" $((files / 10)) \
      "$(max_rss_kb "$bin"/$program $all)" "$files"
  done
  cd "$work"
  rm -rf "$dir"
}
if [ "$only" = collection ]; then
  collection_group
  exit 0
fi

# d88conv, D88 to raw and raw to D88, beside bench/conv_floor.c, which
# walks the same records and copies the same sectors in C, and must write
# the same bytes before it is timed: on the sample (2D, 40 x 2 x 16 x 256)
# and on the 2HD disk of d88fs's group (77 x 2 x 8 x 1024, 1.2 MB). Wall
# times from hyperfine (median and interquartile range of its runs),
# instructions on the sample's rows.
conv_group() {
  local name d88 raw geometry json label way command m iqr
  local -a options back
  echo
  echo "== d88conv, D88 to raw and raw to D88, beside bench/conv_floor.c ($runs runs each)"
  "$bin/bench_fs_disk" conv-2hd.d88
  header
  for name in sample 2hd; do
    if [ "$name" = sample ]; then
      # The sample's name is lost in a raw image; its size has three
      # geometries.
      d88=sample.d88 geometry=40,2,16,256 with_instructions=1
      options=(--lossy) back=(--geometry "$geometry")
    else
      d88=conv-2hd.d88 geometry=77,2,8,1024 with_instructions=0
      options=() back=()
    fi
    raw=conv-$name.raw
    # The floor must write d88conv's bytes, both ways.
    "$bin/d88conv" "${options[@]}" --to raw "$d88" "$raw" >/dev/null 2>&1
    "$bin/bench_conv_floor" to-raw "$d88" floor.raw "$geometry" >/dev/null
    cmp "$raw" floor.raw
    "$bin/d88conv" "${back[@]}" --from raw "$raw" conv-back.d88 >/dev/null
    "$bin/bench_conv_floor" to-d88 "$raw" floor.d88 "$geometry" >/dev/null
    cmp conv-back.d88 floor.d88
    rm -f floor.raw floor.d88 conv-back.d88
    json=$work/conv-$name.json
    hyperfine -N --warmup 3 --runs "$runs" --export-json "$json" \
      "$bin/bench_conv_floor to-raw $d88 out.raw $geometry" \
      "$bin/d88conv ${options[*]} --to raw $d88 out.raw" \
      "$bin/bench_conv_floor to-d88 $raw out.d88 $geometry" \
      "$bin/d88conv ${back[*]} --from raw $raw out.d88" >/dev/null \
      2>"$work/hyperfine.txt" || { cat "$work/hyperfine.txt" >&2; exit 1; }
    python3 - "$json" <<'PY' >"$work/conv.txt"
import json, statistics, sys
for r in json.load(open(sys.argv[1]))["results"]:
    t = sorted(x * 1000 for x in r["times"])
    q = statistics.quantiles(t, n=4)
    print(f'{r["command"]}\t{statistics.median(t):.2f}\t{q[0]:.2f}-{q[2]:.2f}')
PY
    while IFS=$'\t' read -r command m iqr; do
      # shellcheck disable=SC2086
      set -- $command
      label=$(basename "$1") way=to-d88
      [[ $command == *" to-raw "* || $command == *" --to raw "* ]] &&
        way=to-raw
      label="${label#bench_} $way $name"
      # shellcheck disable=SC2086
      row "$label" "$m" "$iqr" $command
    done <"$work/conv.txt"
    ratios "d88conv to-raw $name" "conv_floor to-raw $name"
    ratios "d88conv to-d88 $name" "conv_floor to-d88 $name"
    rm -f "$raw" out.raw out.d88
  done
  rm -f conv-2hd.d88
}
if [ "$only" = conv ]; then
  conv_group
  exit 0
fi

# d88fs put of 100 files of 1 to 8 KiB (fixed seed, 435 KiB in all) onto a
# blank FAT12 2HD disk that d88fs format writes (77 x 2 x 8 x 1024), beside
# d88put writing its ten files, each edited, into a disk of 77 x 2 tracks of
# 32 sectors of 256 bytes (bench/fs_disk.cc: as many bytes of sectors, a
# D88 file 5 per cent larger for its record headers). Both write a whole
# copy of the image and read it back. The put must read back, file for
# file, before it is timed. Wall times from hyperfine (median and
# interquartile range), then from interleaved rounds; instructions from
# callgrind.
put_group() {
  local json command m iqr label f
  local -a files
  echo
  echo "== d88fs put of 100 files onto a blank FAT12 2HD disk, beside d88put on"
  echo "   a 2HD-sized disk ($runs runs each)"
  mkdir put-group
  cd put-group
  "$bin/d88fs" format --fs fat12 --media 2hd blank.d88 >/dev/null
  python3 - <<'PY'
import random
r = random.Random(2027)
for i in range(100):
    open(f"F{i:03d}", "wb").write(r.randbytes(r.randint(1024, 8192)))
PY
  files=(F0??)
  "$bin/d88fs" put blank.d88 fs-out.d88 "${files[@]}" >/dev/null
  mkdir back
  "$bin/d88fs" get -C back fs-out.d88 >/dev/null
  for f in "${files[@]}"; do cmp "$f" "back/$f"; done
  rm -rf back fs-out.d88
  "$bin/bench_fs_disk" put2hd put2hd.d88
  "$bin/d88cut" put2hd.d88 >/dev/null
  for f in PROG DRIVER MUS00 MUS01 MUS02 MUS03 MUS04 MUS05 MUS06 MUS07; do
    printf 'x' | dd of="$f" bs=1 seek=7 conv=notrunc status=none
  done
  json=$work/put.json
  hyperfine -N --warmup 3 --runs "$runs" --export-json "$json" \
    "$bin/d88put put2hd.d88 out.d88" \
    "$bin/d88fs put blank.d88 out.d88 ${files[*]}" >/dev/null \
    2>"$work/hyperfine.txt" || { cat "$work/hyperfine.txt" >&2; exit 1; }
  python3 - "$json" <<'PY' >"$work/put.txt"
import json, statistics, sys
for r in json.load(open(sys.argv[1]))["results"]:
    t = sorted(x * 1000 for x in r["times"])
    q = statistics.quantiles(t, n=4)
    print(f'{r["command"]}\t{statistics.median(t):.2f}\t{q[0]:.2f}-{q[2]:.2f}')
PY
  header
  with_instructions=1
  while IFS=$'\t' read -r command m iqr; do
    # shellcheck disable=SC2086
    set -- $command
    label="$(basename "$1") 2hd"
    [ "$label" = "d88fs 2hd" ] && label="d88fs put 100 files"
    # shellcheck disable=SC2086
    row "$label" "$m" "$iqr" $command
  done <"$work/put.txt"
  ratios "d88fs put 100 files" "d88put 2hd"
  # The same two in interleaved rounds, which spread the machine's changing
  # load over both as hyperfine's runs of one command after the other do not.
  "$bin/bench_pairs" "$runs" "$bin/d88put" put2hd.d88 out.d88 \
    -- "$bin/d88fs" put blank.d88 out.d88 "${files[@]}" >"$work/put-pairs.txt"
  python3 - "$work/put-pairs.txt" <<'PY'
import sys
rows = [line.rstrip("\n").split("\t") for line in open(sys.argv[1])]
put, fs = (float(r[1]) for r in rows)
print(f"  interleaved rounds: d88put {put:.2f} ms (IQR {rows[0][2]}), "
      f"d88fs put {fs:.2f} ms (IQR {rows[1][2]}): wall {fs / put:.2f}")
PY
  cd "$work"
  rm -rf put-group
}
if [ "$only" = put ]; then
  put_group
  exit 0
fi

# The floor must do d88cut's job before it is timed against it: the same
# ten files, byte for byte, and the same lines; so must its C++ twin.
mkdir floor-check floor-cxx-check cut-check
cp sample.d88 floor-check/ && cp sample.d88 floor-cxx-check/ &&
  cp sample.d88 cut-check/
(cd floor-check && "$bin/bench_floor" sample.d88 >lines)
(cd floor-cxx-check && "$bin/bench_floor_cxx" sample.d88 >lines)
(cd cut-check && "$bin/d88cut" sample.d88 >lines)
diff -r floor-check cut-check
diff -r floor-cxx-check cut-check
rm -rf floor-check floor-cxx-check cut-check

echo "== sample image ($runs runs each)"
"$bin/bench_pairs" "$runs" "$bin/bench_empty" -- "$bin/bench_empty_cxx" \
  -- "$bin/bench_floor_imports" -- "$bin/bench_d88cut_imports" \
  -- "$bin/bench_floor" sample.d88 -- "$bin/bench_floor_cxx" sample.d88 \
  -- "$bin/d88cut" sample.d88 -- "$bin/d88info" sample.d88 >sample.txt
header
with_instructions=1
rows sample.txt
ratios d88cut bench_floor
ratios bench_floor_cxx bench_floor
ratios d88cut bench_floor_cxx
ratios bench_empty_cxx bench_empty
ratios d88cut bench_empty_cxx
# The work alone: each run less its empty program that binds what it binds.
# The C++ floor is taken less the empty C++ program, which binds eight
# names fewer (the floor's file calls).
python3 - "${ins[d88cut]}" "${ins[bench_d88cut_imports]}" \
  "${ins[bench_floor]}" "${ins[bench_floor_imports]}" \
  "${ins[bench_floor_cxx]}" "${ins[bench_empty_cxx]}" <<'PY'
import sys
cut, cut_start, floor, floor_start, cxx, cxx_start = map(float, sys.argv[1:])
print(f"  instructions after the start: d88cut {cut - cut_start:,.0f}, "
      f"C floor {floor - floor_start:,.0f} "
      f"({(cut - cut_start) / (floor - floor_start):.2f} times), "
      f"C++ floor {cxx - cxx_start:,.0f}")
PY

echo
echo "== d88put on the sample ($runs runs each), all ten files edited"
"$bin/d88cut" sample.d88 >/dev/null
for f in PROG DRIVER MUS00 MUS01 MUS02 MUS03 MUS04 MUS05 MUS06 MUS07; do
  printf 'x' | dd of="$f" bs=1 seek=7 conv=notrunc status=none
done
# The floor must do d88put's job before it is timed against it.
"$bin/bench_put_floor" sample.d88 floor.d88 >/dev/null
"$bin/d88put" sample.d88 put.d88 >/dev/null
cmp floor.d88 put.d88
"$bin/bench_pairs" "$runs" "$bin/bench_put_floor" sample.d88 out.d88 \
  -- "$bin/d88put" sample.d88 out.d88 >put.txt
header
with_instructions=1
rows put.txt
ratios d88put bench_put_floor
rm -f PROG DRIVER MUS0? floor.d88 put.d88 out.d88

if [ "$only" = all ]; then # the crafted puts take minutes
echo
echo "== d88put on crafted images (5 runs each), PROG edited"
# The floor writes every byte of the image; d88put keeps its holes.
header
with_instructions=0
for name in pair-chain large-tracks; do
  "$bin/make_crafted_d88" "$name" "$name.d88"
  "$bin/d88cut" "$name.d88" >/dev/null
  printf 'x' | dd of=PROG bs=1 seek=7 conv=notrunc status=none
  "$bin/bench_put_floor" "$name.d88" floor.d88 >/dev/null
  "$bin/d88put" "$name.d88" put.d88 >/dev/null
  cmp floor.d88 put.d88
  printf '%-26s input %s KiB on disk, the floor'"'"'s copy %s KiB, d88put'"'"'s %s KiB\n' \
    "$name" "$(du -k "$name.d88" | cut -f1)" "$(du -k floor.d88 | cut -f1)" \
    "$(du -k put.d88 | cut -f1)"
  rm -f floor.d88 put.d88
  "$bin/bench_pairs" 5 "$bin/bench_put_floor" "$name.d88" out.d88 \
    -- "$bin/d88put" "$name.d88" out.d88 >put.txt
  while IFS=$'\t' read -r command m iqr; do
    # shellcheck disable=SC2086
    row "$(basename "${command%% *}") $name" "$m" "$iqr" $command
  done <put.txt
  ratios "d88put $name" "bench_put_floor $name"
  rm -f PROG DRIVER MUS0? out.d88 "$name.d88"
done
fi

echo
echo "== d88diff on two copies of the sample, beside d88info on one ($runs runs each)"
cp sample.d88 copy.d88
"$bin/bench_pairs" "$runs" "$bin/d88info" sample.d88 \
  -- "$bin/d88diff" sample.d88 copy.d88 >diff.txt || true
header
with_instructions=1
rows diff.txt
ratios d88diff d88info
rm -f copy.d88

echo
echo "== d88fs: ls beside d88info, get beside bench/fs_floor.c, which writes the"
echo "   same files ($runs runs each), on a FAT12 2HD disk that mformat and mcopy"
echo "   filled (250 files of 100 to 3,100 bytes, 100 of them in a folder, and"
echo "   one of 600 KiB), an N88-BASIC 2D disk (100 files of one cluster and one"
echo "   of 50) and a Hu-BASIC 2D disk (60 files of one cluster and one of 15)"
if command -v mformat >/dev/null && command -v mcopy >/dev/null; then
  mkdir -p fat-files/SUB
  python3 - <<'PY'
import random
r = random.Random(52)
for i in range(150):
    open(f"fat-files/F{i:04d}.BIN", "wb").write(r.randbytes(100 + i * 7919 % 3000))
for i in range(100):
    open(f"fat-files/SUB/S{i:04d}.TXT", "wb").write(r.randbytes(100 + i * 4099 % 2000))
open("fat-files/LARGE.DAT", "wb").write(r.randbytes(600 * 1024 + 123))
PY
  truncate -s $((1232 * 1024)) fat.img
  MTOOLS_SKIP_CHECK=1 mformat -i fat.img -T 1232 -h 2 -s 8 -S 3 -M 1024 \
    -r 6 -c 1 -m 0xFE ::
  MTOOLS_SKIP_CHECK=1 mcopy -s -i fat.img fat-files/* ::
  "$bin/bench_fs_disk" fat fat.img fat.d88
  rm -rf fat.img fat-files
  disks="fat n88 hu"
else
  echo "(no FAT12 disk: install mtools)"
  disks="n88 hu"
fi
"$bin/bench_fs_disk" n88 n88.d88
"$bin/bench_fs_disk" hu hu.d88
header
with_instructions=0
for disk in $disks; do
  # The floor must write the same files and lines as d88fs get.
  mkdir fs-floor fs-get
  "$bin/bench_fs_floor" "$disk.d88" fs-floor >fs-floor.txt
  "$bin/d88fs" get -C fs-get "$disk.d88" >fs-get.txt
  diff -r fs-floor fs-get && cmp -s fs-floor.txt fs-get.txt
  "$bin/bench_pairs" "$runs" "$bin/d88info" "$disk.d88" \
    -- "$bin/d88fs" ls "$disk.d88" >fs.txt
  "$bin/bench_pairs" "$runs" "$bin/bench_fs_floor" "$disk.d88" fs-floor \
    -- "$bin/d88fs" get -C fs-get "$disk.d88" >>fs.txt
  while IFS=$'\t' read -r command m iqr; do
    # shellcheck disable=SC2086
    set -- $command
    label=$(basename "$1")
    [ "$label" = d88fs ] && label="d88fs $2"
    # shellcheck disable=SC2086
    row "$label $disk" "$m" "$iqr" $command
  done <fs.txt
  ratios "d88fs ls $disk" "d88info $disk"
  ratios "d88fs get $disk" "bench_fs_floor $disk"
  rm -rf "$disk.d88" fs-floor fs-get fs-floor.txt fs-get.txt
done

conv_group
put_group

[ "$only" = sample ] && exit 0

collection_group

echo
echo "== crafted images (10 runs each)"
header
with_instructions=0
for name in long-chain long-chain-all seven-chains pair-chain forty-pair-chains \
  many-chains zero-tail images-on-chain large-tracks dense-chains small-chains \
  marked-images marked-images-32 marked-tracks marked-chain; do
  "$bin/make_crafted_d88" "$name" "$name.d88"
  "$bin/bench_pairs" 10 "$bin/bench_walk_floor" "$name.d88" \
    -- "$bin/bench_listing_floor" "$name.d88" -- "$bin/d88cut" "$name.d88" \
    -- "$bin/d88info" "$name.d88" -- "$bin/d88info" --json "$name.d88" \
    -- "$bin/d88info" --svg "$name.d88" >crafted.txt
  while IFS=$'\t' read -r command m iqr; do
    label="$(basename "${command%% *}") $name"
    [[ $command == *--json* ]] && label="$(basename "${command%% *}") --json $name"
    [[ $command == *--svg* ]] && label="$(basename "${command%% *}") --svg $name"
    # shellcheck disable=SC2086
    row "$label" "$m" "$iqr" $command
  done <crafted.txt
  ratios "d88cut $name" "bench_walk_floor $name"
  for info in "d88info" "d88info --json" "d88info --svg"; do
    ratios "$info $name" "bench_listing_floor $name"
  done
  json=$("$bin/d88info" --json "$name.d88" | wc -c)
  svg=$("$bin/d88info" --svg "$name.d88" | wc -c)
  report=$("$bin/d88info" "$name.d88" | wc -c)
  longest=$("$bin/d88info" "$name.d88" | awk '{ if (length($0) > m) m = length($0) } END { print m }')
  printf '%-26s d88info prints %s bytes (JSON %s, SVG %s), longest line %s\n' \
    "" "$report" "$json" "$svg" "$longest"
  rm -f "$name.d88" PROG DRIVER MUS0?
done

echo
echo "== a pipe of 200,000,000 bytes, copied into memory"
# The peak memory of d88cut reading a pipe, against the input's size.
/usr/bin/time -o "$work/rss.txt" -f %M "$bin/d88cut" /dev/stdin \
  < <(head -c 200000000 /dev/zero) >/dev/null 2>&1
pipe_rss=$(tail -n 1 "$work/rss.txt")
python3 -c "import sys; r = int(sys.argv[1]);
print(f'd88cut max RSS {r} KiB: {r * 1024 / 200000000:.2f} times the input')" "$pipe_rss"

# The Python module's cut in one process, beside d88cut's whole run and a
# plain struct reader over the whole file, on the sample and on 300 MB.
echo
echo "== the Python module"
if compgen -G "$bin/python/d88*.so" >/dev/null; then
  /usr/bin/python3 "$root/bench/python_cut.py" "$bin" sample.d88 50
else
  echo "skipped: the module was not built (install pybind11-dev and python3-dev)"
fi

# The page, as a user meets it: from choosing the file to the links, in
# Chromium, beside d88cut and d88info run natively on the same file (the
# page runs both). Needs the page built in build-web/ (see the README) and
# web/test's npm packages; skipped, and said so, without them.
echo
echo "== the page (5 runs each, after one not counted)"
page="$root/build-web/web/index.html"
# The page as the sources stand: one built before the last change would
# time an older reader. (Emscripten's tools look for Debian's node modules.)
if [ -f "$root/build-web/CMakeCache.txt" ]; then
  NODE_PATH=${NODE_PATH:-/usr/share/nodejs} cmake --build "$root/build-web" \
    >/dev/null
fi
if [ -f "$page" ] && [ -d "$root/web/test/node_modules/puppeteer-core" ] &&
  command -v chromium >/dev/null; then
  "$bin/make_crafted_d88" long-chain long-chain.d88
  "$bin/make_crafted_d88" large-tracks large-tracks.d88
  printf '%-26s %9s %13s\n' row median_ms iqr_ms
  for image in sample.d88 long-chain.d88 large-tracks.d88; do
    hyperfine -N --warmup 1 --runs 5 --export-json native.json \
      "$bin/d88info $image" "$bin/d88cut $image" >/dev/null
    python3 - native.json "$image" <<'PY'
import json, statistics, sys
total = [sum(t) * 1000 for t in zip(*(r["times"] for r in json.load(open(sys.argv[1]))["results"]))]
print(f'{"native, " + sys.argv[2]:<26} {statistics.median(total):9.2f}   (d88info then d88cut)')
PY
    rm -f PROG DRIVER MUS0?
  done
  (cd "$root/web/test" && node page_bench.mjs --page "$page" --runs 5 \
    "$work/sample.d88" "$work/long-chain.d88" "$work/large-tracks.d88") |
    while IFS=$'\t' read -r label median iqr; do
      printf '%-26s %9s %13s\n' "$label" "$median" "$iqr"
    done
  rm -f long-chain.d88 large-tracks.d88
else
  echo "skipped: build the page in build-web/ and run npm ci in web/test first"
fi
