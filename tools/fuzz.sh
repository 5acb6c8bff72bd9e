#!/usr/bin/env bash
# Builds every fuzzing harness with clang (libFuzzer, AddressSanitizer,
# UndefinedBehaviorSanitizer) and runs each for FUZZ_SECONDS, in parallel on
# the machine's cores, then prints one table: harness, executions, coverage
# features, corpus size, crashes. Exit status 1 when any harness found a crash.
#
#   tools/fuzz.sh [HARNESS...]     FUZZ_SECONDS (default 600), FUZZ_JOBS (default nproc)
#
# Each harness starts from its seed corpus tests/fuzz/corpus/<name>/ and grows a
# working corpus under build/fuzz/corpus/<name>/ that later runs resume from.
# Findings land in build/fuzz/findings/<name>/ (crash-*, leak-*, timeout-*).
set -euo pipefail
cd "$(dirname "$0")/.."
SRC=$(pwd)
SECONDS_EACH=${FUZZ_SECONDS:-600}
JOBS=${FUZZ_JOBS:-$(nproc)}
OUT=$SRC/build/fuzz
MIRROR=$SRC/build/fuzz-src

# clang's execution character set is UTF-8 only: build a copy of the tree whose
# texts are already GBK, so the harnesses run on the very bytes of the product.
/usr/bin/python3 tools/fuzz_src.py "$SRC" "$MIRROR"
if [ ! -f "$OUT/build.ninja" ]; then
  CC=clang CXX=clang++ cmake -S "$MIRROR" -B "$OUT" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DPLENWICK_TESTS=OFF -DPLENWICK_FUZZ=ON >/dev/null
fi

mapfile -t ALL < <(cd tests/fuzz && ls fuzz_*.cpp | sed -e 's/\.cpp$//' -e '/^fuzz_support$/d')
if [ $# -gt 0 ]; then HARNESSES=("$@"); else HARNESSES=("${ALL[@]}"); fi
cmake --build "$OUT" -j "$JOBS" --target "${HARNESSES[@]}"

run_one() {
  local h=$1
  local corpus=$OUT/corpus/$h findings=$OUT/findings/$h log=$OUT/logs/$h.log
  mkdir -p "$corpus" "$findings" "$OUT/logs"
  [ -d "$SRC/tests/fuzz/corpus/$h" ] && cp -n "$SRC/tests/fuzz/corpus/$h"/* "$corpus"/ 2>/dev/null || true
  local dict=()
  [ -f "$SRC/tests/fuzz/$h.dict" ] && dict=(-dict="$SRC/tests/fuzz/$h.dict")
  (cd "$OUT/logs" && ASAN_OPTIONS=detect_leaks=1:allocator_may_return_null=1 \
    UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
    "$OUT/$h" -max_total_time="$SECONDS_EACH" -print_final_stats=1 -timeout=10 -rss_limit_mb=2048 \
      -max_len=4096 -artifact_prefix="$findings/" "${dict[@]}" "$corpus" >"$log" 2>&1) || true
}
export -f run_one
export OUT SRC SECONDS_EACH

echo "fuzz: ${#HARNESSES[@]} harnesses, ${SECONDS_EACH} s each, ${JOBS} at a time"
printf '%s\n' "${HARNESSES[@]}" | xargs -P "$JOBS" -I{} bash -c 'run_one {}'

bad=0
printf '%-28s %14s %10s %8s %8s\n' harness executions features corpus crashes
for h in "${HARNESSES[@]}"; do
  log=$OUT/logs/$h.log
  execs=$(grep -o 'stat::number_of_executed_units: [0-9]*' "$log" | tail -1 | grep -o '[0-9]*$' || true)
  ft=$(grep -o ' ft: [0-9]*' "$log" | tail -1 | grep -o '[0-9]*$' || true)
  corp=$(find "$OUT/corpus/$h" -type f | wc -l)
  crashes=$(find "$OUT/findings/$h" -type f \( -name 'crash-*' -o -name 'leak-*' -o -name 'timeout-*' \
            -o -name 'oom-*' \) | wc -l)
  # A sanitizer report that did not leave an artifact still counts.
  if [ "$crashes" -eq 0 ] && grep -q -E 'ERROR: (AddressSanitizer|LeakSanitizer|libFuzzer)|runtime error:' "$log"; then
    crashes=1
  fi
  [ "$crashes" -ne 0 ] && bad=1
  printf '%-28s %14s %10s %8s %8s\n' "$h" "${execs:-?}" "${ft:-?}" "$corp" "$crashes"
done
[ $bad -eq 0 ] || echo "fuzz: findings under $OUT/findings/, logs under $OUT/logs/"
exit $bad
