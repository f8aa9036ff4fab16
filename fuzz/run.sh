#!/usr/bin/env bash
# Runs every fuzz target of a fuzz build for a bounded time each:
#   fuzz/run.sh <build-dir> <seconds> [target ...]
# Seeds come from fuzz/corpus/<target>/; what the fuzzer learns is kept in
# <build-dir>/corpus/<target>/ and crashes land in <build-dir>/artifacts/.
# Exits non-zero when any target failed, after running all of them.
set -uo pipefail
build="$1"
seconds="$2"
shift 2
source_dir="$(cd "$(dirname "$0")" && pwd)"
# Every harness in the source tree is expected to be built: a missing program
# counts as a failure, not as nothing to run.
if [ $# -gt 0 ]; then targets=("$@"); else
  targets=()
  for f in "$source_dir"/*_fuzz.cpp; do targets+=("$(basename "$f" _fuzz.cpp)"); done
fi
mkdir -p "$build/artifacts"
failed=()
summary=()
for t in "${targets[@]}"; do
  if [ ! -x "$build/fuzz/fuzz_$t" ]; then
    echo "fuzz_$t: not built"
    failed+=("$t")
    continue
  fi
  mkdir -p "$build/corpus/$t"
  log="$build/artifacts/$t.log"
  "$build/fuzz/fuzz_$t" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -print_final_stats=1 \
    -artifact_prefix="$build/artifacts/$t-" "$build/corpus/$t" "$source_dir/corpus/$t" >"$log" 2>&1
  status=$?
  runs=$(grep -o 'stat::number_of_executed_units: *[0-9]*' "$log" | grep -o '[0-9]*$')
  rate=$(grep -o 'stat::average_exec_per_sec: *[0-9]*' "$log" | grep -o '[0-9]*$')
  line="fuzz_$t: ${runs:-?} executions in ${seconds}s (${rate:-?}/s), exit $status"
  echo "$line"
  summary+=("$line")
  if [ $status -ne 0 ]; then
    failed+=("$t")
    tail -n 40 "$log"
  fi
done
printf '%s\n' "--- fuzz summary" "${summary[@]}"
if [ ${#failed[@]} -gt 0 ]; then
  echo "failed: ${failed[*]}"
  exit 1
fi
