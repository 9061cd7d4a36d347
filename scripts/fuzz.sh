#!/usr/bin/env bash
# Builds the libFuzzer targets with clang and runs each for a bounded time (seconds, default
# 60), starting from the seeds in fuzz/corpus. Prints each target's executions per second and
# coverage; fails when a target finds a crash or a broken invariant. A compiler warning fails
# the build, as in every CI build.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-60}
build=build-fuzz
CC=clang CXX=clang++ cmake -S . -B $build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DVORLIX_FUZZ=ON -DVORLIX_TESTS=OFF -DVORLIX_BENCH=OFF \
  -DVORLIX_WERROR=ON -DVORLIX_SANITIZE=fuzzer-no-link,address,undefined >/dev/null
targets=(fuzz_vorlix fuzz_shared_file fuzz_settings fuzz_counts)
cmake --build $build -j "$(nproc)" --target "${targets[@]}"
# Freed memory waits in a 16 MB quarantine (256 MB by default) before it is reused: a use after
# free is still caught thousands of inputs later, and the allocator hands out warm pages
# instead of faulting in new ones for every input (a tenth of the shared-file target's time).
export ASAN_OPTIONS=detect_leaks=1:quarantine_size_mb=16
status=0
for t in "${targets[@]}"; do
  work=$build/corpus/${t#fuzz_}
  mkdir -p "$work" "$build/artifacts"
  log=$build/$t.log
  if "$build/bin/$t" -max_total_time="$seconds" -print_final_stats=1 \
       -artifact_prefix="$build/artifacts/$t-" "$work" "fuzz/corpus/${t#fuzz_}" >"$log" 2>&1; then
    done_line=$(grep -E '^#[0-9]+[[:space:]]+DONE' "$log" | tail -1)
    execs=$(grep -E '^stat::average_exec_per_sec' "$log" | awk '{print $2}')
    cov=$(sed -nE 's/.* cov: ([0-9]+) ft: ([0-9]+).*/\1 edges, \2 features/p' <<<"$done_line")
    echo "$t: ok, $execs execs/s, coverage $cov"
  else
    echo "$t: FAILED (see $log)"; tail -30 "$log"; status=1
  fi
done
exit $status
