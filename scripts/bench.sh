#!/usr/bin/env bash
# Runs the benchmarks of a release build folder: the Google Benchmark programs (medians of five
# repetitions), the windows' real-time measurements and the streaming soak. BENCH_SECONDS sets
# the length of each real-time run (default 10).
set -uo pipefail
build=${1:-build-release}
seconds=${BENCH_SECONDS:-10}
bin=$build/bin
status=0

run() {
  echo
  echo "== $*"
  "$@" || { echo "FAILED: $*"; status=1; }
}

for b in bench_vorlix bench_stream bench_levelset; do
  [[ -x $bin/$b ]] && run "$bin/$b" --benchmark_repetitions=5 --benchmark_report_aggregates_only=true
done
for b in bench_wavefeed_window bench_bitwatch_poll bench_cardscope; do
  [[ -x $bin/$b ]] && QT_QPA_PLATFORM=${QT_QPA_PLATFORM:-offscreen} run "$bin/$b" --seconds "$seconds"
done
if [[ -x $bin/stream_soak ]]; then
  run "$bin/stream_soak" --seconds "$seconds" --dacs 1 --rate 1000000
  run "$bin/stream_soak" --seconds "$seconds" --dacs 8 --rate 125000
  run "$bin/stream_soak" --seconds "$seconds" --dacs 1 --rate 1000000 --load
  # The verdict must be able to fail: interrupts 30 ms late, beyond the FIFO's 24.6 ms slack,
  # starve the stream with no stall of the machine to blame.
  echo
  echo "== $bin/stream_soak --seconds 3 --dacs 1 --rate 1000000 --late-irq 30000 (must FAIL)"
  "$bin/stream_soak" --seconds 3 --dacs 1 --rate 1000000 --late-irq 30000
  rc=$?
  if [[ $rc -eq 1 ]]; then
    echo "expected FAIL seen"
  else
    echo "FAILED: the soak did not fail with interrupts 30 ms late (exit $rc)"
    status=1
  fi
fi
exit $status
