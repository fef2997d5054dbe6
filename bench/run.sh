#!/bin/sh
# Runs every benchmark against a bench build tree (cmake --preset bench) and prints the one
# table of make bench: each figure as a ratio of two timings taken in this same run, with
# its target beside it. Usage: bench/run.sh BUILD_DIR [TREE_DIR] (make bench: build-bench
# and build, the default build tree, whose lean binaries are measured too).
#
# The raw results stay in BUILD_DIR/bench-results: routines.N.json (Google Benchmark),
# tool-NAME.ROUND.json, lean-NAME.ROUND.json and copy.json (hyperfine), pki.log
# (bench/pki/run.sh), table.md
# (the table printed here).
set -eu

if [ $# -lt 1 ] || [ $# -gt 2 ] || [ ! -d "$1" ]; then
  echo "usage: bench/run.sh BUILD_DIR [TREE_DIR]" >&2
  exit 2
fi
cd "$(dirname "$0")/.."
SRC=$(pwd)
BUILD=$(cd "$1" && pwd)
# The default build tree whose lean binaries are measured against stripped copies.
TREE=$(cd "${2:-build}" 2>/dev/null && pwd || echo "${2:-build}")
BIN=$BUILD/bin
BENCH_BIN=$BUILD/bench-bin
SKIP_BIN=$BUILD/skip-integrity/bin
RESULTS=$BUILD/bench-results

for tool in hyperfine taskset readelf strip sha256sum unshare; do
  command -v "$tool" >/dev/null ||
    { echo "bench/run.sh: $tool is missing (make deps)" >&2; exit 2; }
done
[ -x "$BENCH_BIN/qxbench-routines" ] && [ -x "$BENCH_BIN/qxbench-report" ] ||
  { echo "bench/run.sh: $BUILD is not a bench build (cmake --preset bench)" >&2; exit 2; }

rm -rf "$RESULTS"
mkdir -p "$RESULTS"
WORK=$(mktemp -d "$BUILD/bench-work.XXXXXX")
trap 'rm -rf "$WORK"' EXIT
trap 'exit 130' INT TERM
: >"$RESULTS/notes.txt"
note() { printf '%s\n' "$*" >>"$RESULTS/notes.txt"; }

# One processor for the in-process figures: the last one this process may run on.
CPU=$(taskset -pc $$ | sed 's/.*: *//; s/.*[,-]//')

# Five processes of five repetitions each: where a process lands in memory (stack, heap,
# libraries) moves the short copies by a few cycles either way, so the report takes the
# median over the repetitions of all five.
echo "bench: bounded routines (Google Benchmark, about 30 s)" >&2
for proc in 1 2 3 4 5; do
  if ! taskset -c "$CPU" "$BENCH_BIN/qxbench-routines" \
      --benchmark_repetitions=5 --benchmark_min_time=0.02 \
      --benchmark_enable_random_interleaving=true \
      --benchmark_out="$RESULTS/routines.$proc.json" --benchmark_out_format=json \
      >/dev/null 2>"$RESULTS/routines.$proc.log"; then
    note "bounded routines: benchmark process $proc failed (see $RESULTS/routines.$proc.log)"
  fi
done

# The tools' argument-error paths: arguments and the exit status they must give. The
# status is checked before timing, so that a run refused for another reason (integrity
# check, privileges) is never timed as the argument error.
TOOLS="kcsrelay Invoke-TriageCollection Invoke-HSAPKIHelper Invoke-KorvoHardReset
Invoke-ACPowerCycle qxhsacfg qxhosmicli hsasmartlog hsamutlogger"
tool_case() {
  case $1 in
    kcsrelay) ARGS=""; STATUS=255 ;;
    Invoke-TriageCollection) ARGS="-u -u"; STATUS=16 ;;
    Invoke-HSAPKIHelper) ARGS=""; STATUS=255 ;;
    Invoke-KorvoHardReset) ARGS="-x"; STATUS=0 ;;
    Invoke-ACPowerCycle) ARGS=""; STATUS=255 ;;
    qxhsacfg) ARGS=""; STATUS=0 ;;
    qxhosmicli) ARGS=""; STATUS=1 ;;
    hsasmartlog) ARGS=""; STATUS=255 ;;
    hsamutlogger) ARGS=""; STATUS=255 ;;
  esac
}

# platform_init HSAPLATFORM DIR: a fresh platform directory DIR on the controller model,
# never a controller that this machine may have behind /dev/ipmi*.
platform_init() {
  "$1" init "$2" >/dev/null 2>&1 || true
  QXHSA_PLATFORM_DIR=$2 "$1" set controller.transport model >/dev/null 2>&1 || true
}

# The tools run on a platform directory of their own, never the machine's.
export QXHSA_PLATFORM_DIR="$WORK/platform"
mkdir -p "$QXHSA_PLATFORM_DIR"
if [ -x "$BIN/hsaplatform" ]; then
  platform_init "$BIN/hsaplatform" "$QXHSA_PLATFORM_DIR"
fi

# Exit status of one run, its output thrown away.
status_of() {
  set +e
  "$@" >/dev/null 2>&1 </dev/null
  rc=$?
  set -e
  echo "$rc"
}

needed() { readelf -d "$1" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p' | sort | tr '\n' ' '; }

ROUNDS=10
RUNS=30
echo "bench: tools, whole processes (hyperfine, about 1 min)" >&2
for tool in $TOOLS; do
  tool_case "$tool"
  exe=$BIN/$tool
  skip=$SKIP_BIN/$tool
  floor=$BENCH_BIN/qxbench-floor-$tool
  notefile=$RESULTS/tool-$tool.note
  missing=""
  [ -x "$floor" ] || missing="no floor program (reconfigure the bench build)"
  [ -x "$skip" ] || missing="no build without the integrity check"
  [ -x "$exe" ] || missing="tool not built yet"
  if [ -n "$missing" ]; then echo "$missing" >"$notefile"; continue; fi
  # shellcheck disable=SC2086  # ARGS is a list of words
  got=$(status_of "$exe" $ARGS)
  # shellcheck disable=SC2086
  gotSkip=$(status_of "$skip" $ARGS)
  if [ "$got" != "$STATUS" ] || [ "$gotSkip" != "$STATUS" ]; then
    echo "argument error \"$ARGS\" ended with status $got ($gotSkip without the check)," \
      "expected $STATUS" >"$notefile"
    continue
  fi
  if [ "$(needed "$exe")" != "$(needed "$floor")" ]; then
    note "$tool: the floor program needs other libraries than the tool:" \
      "$(needed "$floor")/ $(needed "$exe")"
  fi
  # Rounds in turned orders, so that a slow phase of the machine does not fall on one
  # command only; the report pools the runs of all rounds.
  set -- true "/bin/true" floor "$floor" tool "$exe $ARGS" skip "$skip $ARGS"
  for round in $(seq 1 $ROUNDS); do
    hyperfine -N -i --style none --warmup 5 --runs $RUNS \
      --export-json "$RESULTS/tool-$tool.$round.json" \
      -n "$1" "$2" -n "$3" "$4" -n "$5" "$6" -n "$7" "$8" >/dev/null 2>&1 ||
      echo "hyperfine failed in round $round" >"$notefile"
    set -- "$3" "$4" "$5" "$6" "$7" "$8" "$1" "$2"
  done
done

# The lean build tree: each tool's main job on the default platform, run from the default
# build tree (TREE, its binaries with their debug information in .debug/ files) and from a
# copy of the same files stripped, each with its own manifest. Every start hashes the files
# that it loads, so the ratio shows what the build tree's binaries still carry beyond a
# stripped file. The runs happen in a private mount namespace where the system log socket
# is /dev/null, so the jobs that log leave nothing on the machine; the collection tool's
# 30 s waits are shortened by libfaketime (on both sides alike).
lean_job() {
  case $1 in
    kcsrelay) JOB="2 28 18 1" ;;
    Invoke-TriageCollection) JOB="-f $WORK/lean/collections" ;;
    Invoke-HSAPKIHelper) JOB="-getControllerMode" ;;
    Invoke-KorvoHardReset) JOB="-F" ;;
    Invoke-ACPowerCycle) JOB="get-status" ;;
    qxhsacfg) JOB="-g" ;;
    qxhosmicli) JOB="7 --oscstatus BEGIN" ;;
    hsasmartlog) JOB="$WORK/lean/smart" ;;
    hsamutlogger) JOB="Bench method=bench" ;;
  esac
}
FAKETIME_LIB=""
for lib in /usr/lib/*/faketime/libfaketime.so.1 /usr/lib/faketime/libfaketime.so.1; do
  if [ -f "$lib" ]; then FAKETIME_LIB=$lib; break; fi
done
echo "bench: tools' main jobs, build tree against stripped (hyperfine, about 1 min)" >&2
if [ -x "$TREE/bin/kcsrelay" ] && [ -d "$TREE/share/qxhsa/manifest" ]; then
  (
    umask 022
    lean=$WORK/lean
    mkdir -p "$lean/bin" "$lean/lib" "$lean/share/qxhsa/manifest" "$lean/platform" \
      "$lean/collections"
    for entry in "$TREE/share/qxhsa/manifest"/*; do
      name=${entry##*/}
      case $name in lib*) dir=lib ;; *) dir=bin ;; esac
      strip --strip-all -o "$lean/$dir/$name" "$TREE/$dir/$name"
      sha256sum "$lean/$dir/$name" | sed 's/ .*//' >"$lean/share/qxhsa/manifest/$name"
    done
    platform_init "$TREE/bin/hsaplatform" "$lean/platform"
  )
  export QXHSA_PLATFORM_DIR="$WORK/lean/platform"
  for tool in $TOOLS; do
    lean_job "$tool"
    printf '%s\n' "$JOB" | sed "s|$WORK/lean/|DIR/|" >"$RESULTS/lean-$tool.job"
    run=""
    if [ "$tool" = Invoke-TriageCollection ]; then
      [ -n "$FAKETIME_LIB" ] || { echo "libfaketime is missing (make deps)" >"$RESULTS/lean-$tool.note"; continue; }
      run="env LD_PRELOAD=$FAKETIME_LIB FAKETIME=+0x100000 "
    fi
    # shellcheck disable=SC2086  # JOB is a list of words
    got=$(status_of $run "$TREE/bin/$tool" $JOB)
    # shellcheck disable=SC2086
    gotStripped=$(status_of $run "$WORK/lean/bin/$tool" $JOB)
    if [ "$got" != 0 ] || [ "$gotStripped" != 0 ]; then
      echo "main job \"$JOB\" ended with status $got ($gotStripped stripped), expected 0" \
        >"$RESULTS/lean-$tool.note"
      continue
    fi
    unshare -m sh -eu -c '
      results=$1 tool=$2 tree=$3 stripped=$4 rounds=$5 runs=$6
      mount --make-rprivate /
      if [ -e /dev/log ]; then mount --bind /dev/null /dev/log; fi
      set -- tree "$tree" stripped "$stripped"
      for round in $(seq 1 "$rounds"); do
        hyperfine -N --style none --warmup 3 --runs "$runs" \
          --export-json "$results/lean-$tool.$round.json" -n "$1" "$2" -n "$3" "$4" \
          >/dev/null 2>&1 || echo "hyperfine failed in round $round" >"$results/lean-$tool.note"
        set -- "$3" "$4" "$1" "$2"
      done
    ' sh "$RESULTS" "$tool" "$run$TREE/bin/$tool $JOB" "$run$WORK/lean/bin/$tool $JOB" 5 20 ||
      echo "the private mount namespace could not be made (run as root)" >"$RESULTS/lean-$tool.note"
  done
  export QXHSA_PLATFORM_DIR="$WORK/platform"
else
  for tool in $TOOLS; do
    echo "no default build tree at $TREE (make build)" >"$RESULTS/lean-$tool.note"
  done
fi

# The collection copy: the collection tool's CopyFile (as a program of its own, bench-bin/
# qxbench-copy) and cp on the same 256 MiB file, both as whole processes.
echo "bench: collection copy of 256 MiB (hyperfine, about 30 s)" >&2
if [ -x "$BENCH_BIN/qxbench-copy" ]; then
  mkdir -p "$WORK/copy"
  head -c 268435456 /dev/urandom >"$WORK/copy/collection.zip"
  dst=$WORK/copy/copy.zip
  if [ "$(status_of "$BENCH_BIN/qxbench-copy" "$WORK/copy/collection.zip" "$dst")" = 0 ] &&
     cmp -s "$WORK/copy/collection.zip" "$dst"; then
    hyperfine -N --style none --warmup 2 --runs 10 --prepare "rm -f $dst" \
      --export-json "$RESULTS/copy.json" \
      -n tool "$BENCH_BIN/qxbench-copy $WORK/copy/collection.zip $dst" \
      -n cp "cp $WORK/copy/collection.zip $dst" >/dev/null 2>&1 ||
      echo "hyperfine failed" >"$RESULTS/copy.note"
  else
    echo "CopyFile did not make an identical copy" >"$RESULTS/copy.note"
  fi
  rm -rf "$WORK/copy"
else
  echo "collection tool's modules not built" >"$RESULTS/copy.note"
fi

# The provisioning figure: bench/pki/run.sh times -install against the openssl pipeline
# and prints both medians and their ratio; its table row is made from those lines.
PKI_FIGURE="\`Invoke-HSAPKIHelper -install\`"
PKI_AGAINST="openssl CLI pipeline making the same key store"
PKI_TARGET="≤ 1.0× (medians, ≥ 20 runs)"
pki_row() { printf '%s\t%s\t%s\t%s\t%s\n' "$PKI_FIGURE" "$PKI_AGAINST" "$1" "$PKI_TARGET" "$2"; }
if [ -f "$SRC/bench/pki/run.sh" ]; then
  echo "bench: Invoke-HSAPKIHelper -install against openssl (bench/pki, about 1 min)" >&2
  # 40 runs a side: a key generation varies by hundreds of milliseconds from run to run.
  if RUNS=40 sh "$SRC/bench/pki/run.sh" "$BUILD" >"$RESULTS/pki.log" 2>&1; then
    ratio=$(sed -n 's/^ *ratio (tool \/ pipeline) *\([0-9.]*\).*/\1/p' "$RESULTS/pki.log")
    toolMs=$(sed -n 's/^ *Invoke-HSAPKIHelper -install *\([0-9.]*\) ms.*/\1/p' "$RESULTS/pki.log")
    pipeMs=$(sed -n 's/^ *openssl req + openssl pkcs12 *\([0-9.]*\) ms.*/\1/p' "$RESULTS/pki.log")
    runs=$(sed -n 's/^Medians over \([0-9]*\) runs.*/\1/p' "$RESULTS/pki.log")
    if [ -n "$ratio" ] && [ -n "$toolMs" ] && [ -n "$pipeMs" ]; then
      verdict=$(awk -v r="$ratio" 'BEGIN { print (r <= 1.0) ? "met" : "**missed**" }')
      pki_row "${ratio}× (medians $toolMs ms / $pipeMs ms, $runs runs each)" "$verdict"
    else
      pki_row "not measured: bench/pki printed no ratio (see bench-results/pki.log)" "pending"
    fi
  else
    pki_row "not measured: bench/pki/run.sh failed (see bench-results/pki.log)" "pending"
  fi
else
  pki_row "not measured: bench/pki is not in the tree" "pending"
fi >"$RESULTS/extra.rows"

# The device transport's figure: bench/vm/run.sh times kcsrelay against ipmitool and
# ipmi-raw in one QEMU guest on QEMU's built-in controller.
VM_FIGURE="\`kcsrelay 2 28 18 1\` over the kernel's IPMI device (QEMU guest, built-in controller)"
VM_AGAINST="faster of \`ipmitool -I open raw 6 1\` and \`ipmi-raw 0 6 1\` (whole processes)"
VM_TARGET="≤ 0.8× (medians, ≥ 20 runs)"
vm_row() { printf '%s\t%s\t%s\t%s\t%s\n' "$VM_FIGURE" "$VM_AGAINST" "$1" "$VM_TARGET" "$2"; }
echo "bench: kcsrelay against ipmitool and ipmi-raw in a QEMU guest (bench/vm, about 1 min)" >&2
if sh "$SRC/bench/vm/run.sh" "$BUILD" >"$RESULTS/vm.log" 2>&1; then
  ratio=$(sed -n 's/^ *ratio (kcsrelay \/ faster peer) *\([0-9.]*\).*/\1/p' "$RESULTS/vm.log")
  k=$(sed -n 's/^ *kcsrelay 2 28 18 1 *\([0-9.]*\) ms.*/\1/p' "$RESULTS/vm.log")
  t=$(sed -n 's/^ *ipmitool -I open raw 6 1 *\([0-9.]*\) ms.*/\1/p' "$RESULTS/vm.log")
  r=$(sed -n 's/^ *ipmi-raw 0 6 1 *\([0-9.]*\) ms.*/\1/p' "$RESULTS/vm.log")
  runs=$(sed -n 's/^Medians over \([0-9]*\) runs.*/\1/p' "$RESULTS/vm.log")
  if [ -n "$ratio" ]; then
    verdict=$(awk -v r="$ratio" 'BEGIN { print (r <= 0.8) ? "met" : "**missed**" }')
    vm_row "${ratio}× (medians $k ms; ipmitool $t ms, ipmi-raw $r ms; $runs runs each)" "$verdict"
  else
    vm_row "not measured: bench/vm printed no ratio (see bench-results/vm.log)" "pending"
  fi
else
  vm_row "not measured: bench/vm/run.sh failed (see bench-results/vm.log)" "pending"
fi >>"$RESULTS/extra.rows"

# The scenario check of every tool's start, in process: an absolute time, since the check is
# a fixed cost of every tool's first platform call and has no peer to be compared with.
SC_FIGURE="scenario shape check at each tool's start (default scenario; a busy one beside)"
SC_AGAINST="none (absolute; per key beside, flat when the check grows with the keys alone)"
SC_TARGET="< 0.05 ms (median of 201 batches)"
sc_row() { printf '%s\t%s\t%s\t%s\t%s\n' "$SC_FIGURE" "$SC_AGAINST" "$1" "$SC_TARGET" "$2"; }
echo "bench: scenario shape check (in process, a second)" >&2
if [ -x "$BENCH_BIN/qxbench-scenario" ] &&
   taskset -c "$CPU" "$BENCH_BIN/qxbench-scenario" >"$RESULTS/scenario.txt" 2>&1; then
  # shellcheck disable=SC2046  # the six figures, one word each
  set -- $(sed -n 's/^default keys \([0-9]*\) check_ms \([0-9.]*\) per_key_us \([0-9.]*\)$/\1 \2 \3/p' "$RESULTS/scenario.txt") \
         $(sed -n 's/^busy keys \([0-9]*\) check_ms \([0-9.]*\) per_key_us \([0-9.]*\)$/\1 \2 \3/p' "$RESULTS/scenario.txt")
  if [ $# = 6 ]; then
    verdict=$(awk -v t="$2" 'BEGIN { print (t < 0.05) ? "met" : "**missed**" }')
    sc_row "$2 ms for $1 keys ($3 µs a key); busy: $5 ms for $4 keys ($6 µs a key)" "$verdict"
  else
    sc_row "not measured: qxbench-scenario printed no figures (see bench-results/scenario.txt)" "pending"
  fi
else
  sc_row "not measured: qxbench-scenario failed (see bench-results/scenario.txt)" "pending"
fi >>"$RESULTS/extra.rows"

# shellcheck disable=SC2086
"$BENCH_BIN/qxbench-report" "$RESULTS" $TOOLS >"$RESULTS/table.md"
CPU_NAME=$(sed -n 's/^model name[^:]*: //p' /proc/cpuinfo | head -n 1)
echo "Measured $(date -u '+%Y-%m-%d %H:%M UTC') on $CPU_NAME, $(nproc) processors, $(uname -sr)."
echo
cat "$RESULTS/table.md"
if [ -s "$RESULTS/notes.txt" ]; then
  echo
  cat "$RESULTS/notes.txt"
fi
