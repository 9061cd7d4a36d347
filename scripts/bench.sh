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
fi
exit $status
