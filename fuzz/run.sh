#!/usr/bin/env bash
# Runs every fuzz target of a fuzz build for the given number of seconds
# each, starting from the seeds that make_seeds writes and from the corpus
# that earlier runs left in the build directory. Fails on the first finding;
# the input that caused it is left under <build>/fuzz-artifacts/<target>/.
#   fuzz/run.sh <build directory> <seconds per target>
# FUZZ_TARGETS="ini manifest" runs only those targets.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:?build directory}
seconds=${2:?seconds per target}
targets=(${FUZZ_TARGETS:-decompress_blocks unpack record_load update manifest ini})

seeds="$build/fuzz-seeds"
rm -rf "$seeds"
"$build/fuzz/make_seeds" "$seeds"

failed=()
for target in "${targets[@]}"; do
  corpus="$build/fuzz-corpus/$target"
  artifacts="$build/fuzz-artifacts/$target"
  mkdir -p "$corpus" "$artifacts"
  log="$build/fuzz-$target.log"
  dict=()
  [ -f "fuzz/${target}_fuzzer.dict" ] && dict=(-dict="fuzz/${target}_fuzzer.dict")
  echo "== ${target}_fuzzer: ${seconds} s"
  # Leaks fail the run as crashes do; a single input may take at most 10 s.
  if UBSAN_OPTIONS=print_stacktrace=1 \
      "$build/fuzz/${target}_fuzzer" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -detect_leaks=1 \
      -print_final_stats=1 -artifact_prefix="$artifacts/" "${dict[@]}" "$corpus" "$seeds/$target" >"$log" 2>&1; then
    grep -E '^stat::(number_of_executed_units|new_units_added)' "$log" || true
  else
    echo "${target}_fuzzer FAILED; its log follows"
    tail -n 60 "$log"
    failed+=("$target")
  fi
done

if [ ${#failed[@]} -ne 0 ]; then
  echo "fuzzing found problems in: ${failed[*]}"
  exit 1
fi
echo "fuzzing: no crash, leak, hang or sanitizer report in ${#targets[@]} targets"
