#!/usr/bin/env bash
# cardscope --board N on a machine with no shared card: the board is looked up without making
# the shared file (the window only offers to), and a card that is not there is said on one
# line with exit status 2, before any window.
set -u
cardscope=$1
runtime=$(mktemp -d)
chmod 700 "$runtime"
trap 'rm -rf "$runtime"' EXIT
out=$(env -u VORLIX_SIM XDG_RUNTIME_DIR="$runtime" QT_QPA_PLATFORM=offscreen \
  timeout 20 "$cardscope" --board 1 2>&1)
status=$?
fail=0
[[ $status -eq 2 ]] || { echo "exit status $status, not 2: $out"; fail=1; }
[[ $out == *"no card 1"* ]] || { echo "no message about card 1: $out"; fail=1; }
[[ ! -e $runtime/vorlix-sim ]] || { echo "the shared file was made"; fail=1; }
exit $fail
