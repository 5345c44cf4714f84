#!/usr/bin/env bash
# Builds the fuzz targets into build/fuzz (clang, libFuzzer, AddressSanitizer, UBSan) and runs each.
#   tests/fuzz/run.sh SECONDS    every target for SECONDS seconds (default 60)
#   tests/fuzz/run.sh --smoke    every target for 5 seconds: a quick check for ./run test
#   tests/fuzz/run.sh --replay   every target over its seed corpus and any saved crashes, no fuzzing
# FUZZ_TARGETS="brand_fuzz state_fuzz" limits the run to those targets.
# Per target it prints the inputs run and whether a sanitizer report or a property failure occurred,
# and ends with "fuzz: N targets, M reports"; the exit status is 1 when M > 0.
set -euo pipefail
HERE=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
ROOT=$(cd "$HERE/../.." && pwd)
OUT="$ROOT/build/fuzz"

mode=fuzz
seconds=60
case "${1:-}" in
  --smoke) seconds=5 ;;
  --replay) mode=replay ;;
  '') ;;
  *[!0-9]*) echo "usage: $0 [SECONDS | --smoke | --replay]" >&2; exit 2 ;;
  *) seconds=$1 ;;
esac

if ! command -v clang++ >/dev/null; then
  echo "fuzz: build failed: clang++ is missing (apt-get install clang libclang-rt-14-dev)"
  exit 2
fi

ALL=(brand_fuzz state_fuzz response_head_fuzz args_fuzz pidfile_fuzz health_url_fuzz messages_fuzz)
read -r -a TARGETS <<<"${FUZZ_TARGETS:-${ALL[*]}}"

generator=()
command -v ninja >/dev/null && generator=(-G Ninja)
if [ ! -f "$OUT/CMakeCache.txt" ]; then
  mkdir -p "$OUT"
  if ! CC=clang CXX=clang++ cmake -S "$HERE" -B "$OUT" "${generator[@]}" -DCMAKE_BUILD_TYPE=RelWithDebInfo >"$OUT/build.log" 2>&1; then
    tail -n 40 "$OUT/build.log" >&2
    rm -f "$OUT/CMakeCache.txt"
    echo "fuzz: build failed (log: $OUT/build.log)"
    exit 2
  fi
fi
if ! nice cmake --build "$OUT" --target "${TARGETS[@]}" -- >"$OUT/build.log" 2>&1; then
  tail -n 40 "$OUT/build.log" >&2
  echo "fuzz: build failed (log: $OUT/build.log)"
  exit 2
fi

export ASAN_OPTIONS=${ASAN_OPTIONS:-abort_on_error=1:detect_leaks=1:allocator_may_return_null=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}

dict_of() {
  case "$1" in
    brand_fuzz | state_fuzz) echo "$HERE/dict/json.dict" ;;
    response_head_fuzz) echo "$HERE/dict/http.dict" ;;
    args_fuzz | pidfile_fuzz | health_url_fuzz) echo "$HERE/dict/url.dict" ;;
    *) echo "" ;;
  esac
}

reports=0
for t in "${TARGETS[@]}"; do
  log="$OUT/logs/$t.log"
  mkdir -p "$OUT/logs" "$OUT/corpus/$t" "$OUT/artifacts/$t"
  seeds="$HERE/corpus/$t"
  args=(-print_final_stats=1 -timeout=10 -rss_limit_mb=2048 -max_len=8192 "-artifact_prefix=$OUT/artifacts/$t/")
  dict=$(dict_of "$t")
  [ -n "$dict" ] && [ -f "$dict" ] && args+=("-dict=$dict")
  status=0
  if [ "$mode" = replay ]; then
    inputs=()
    [ -d "$seeds" ] && inputs+=("$seeds")
    [ -d "$HERE/crashes/$t" ] && inputs+=("$HERE/crashes/$t")
    nice "$OUT/$t" -runs=0 "${args[@]}" "${inputs[@]}" >"$log" 2>&1 || status=$?
  else
    inputs=("$OUT/corpus/$t")
    [ -d "$seeds" ] && inputs+=("$seeds")
    nice "$OUT/$t" -max_total_time="$seconds" "${args[@]}" "${inputs[@]}" >"$log" 2>&1 || status=$?
  fi
  runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -1)
  if [ "$status" -ne 0 ] || grep -qE 'ERROR: (AddressSanitizer|LeakSanitizer|libFuzzer)|runtime error:|PROPERTY FAILED' "$log"; then
    reports=$((reports + 1))
    what=$(grep -m1 -E 'ERROR: (AddressSanitizer|LeakSanitizer|libFuzzer)|runtime error:|PROPERTY FAILED' "$log" || echo "exit status $status")
    saved=$(sed -n 's/.*Test unit written to //p' "$log" | tail -1)
    echo "fuzz: $t: ${runs:-?} inputs, REPORT: $what"
    [ -n "$saved" ] && echo "fuzz: $t:   input saved at $saved"
    echo "fuzz: $t:   log: $log"
  else
    echo "fuzz: $t: ${runs:-?} inputs, no report"
  fi
done
echo "fuzz: ${#TARGETS[@]} targets, $reports reports"
[ "$reports" -eq 0 ]
