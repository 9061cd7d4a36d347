#!/usr/bin/env bash
# Each program's command line, run as a user would: --version says the project's version,
# --help lists --board, and bad input ends with one line on standard error and status 2. All of
# it without a display: the programs must answer before they start their user interface (with
# QT_QPA_PLATFORM=xcb and no DISPLAY, starting it would abort).
#   cli_test.sh BIN_DIR VERSION PROGRAM...
set -uo pipefail
bin=$1 version=$2
shift 2
runtime=$(mktemp -d)
trap 'rm -rf "$runtime"' EXIT
fail=0

# Runs a program; sets out, err and rc.
run() {
  local program=$1
  shift
  out=$(env -u DISPLAY -u WAYLAND_DISPLAY -u VORLIX_SIM QT_QPA_PLATFORM=xcb \
        XDG_RUNTIME_DIR="$runtime" timeout 20 "$bin/$program" "$@" 2>"$runtime/err")
  rc=$?
  err=$(cat "$runtime/err")
}

check() {
  local what=$1 ok=$2
  [[ $ok == yes ]] || { echo "FAIL $what: rc=$rc out=[$out] err=[$err]"; fail=1; }
}

# Bad input: arguments, and the start of the one line it must print.
bad_cases=(
  "--board|--board needs a card number"
  "--board -1|--board takes a card number"
  "--board x1|--board takes a card number"
  "--board 2|no card 2 (the cards are 0 to 1)"
  "--board 99999999999999999999|no card 99999999999999999999"
  "--frobnicate|unknown option --frobnicate"
)

for program in "$@"; do
  run "$program" --version
  check "$program --version" "$([[ $rc -eq 0 && $out == "$program $version" && -z $err ]] && echo yes)"
  run "$program" --help
  check "$program --help" "$([[ $rc -eq 0 && $out == *"Usage: $program"* && $out == *--board* ]] && echo yes)"
  for c in "${bad_cases[@]}"; do
    IFS='|' read -r args expected <<<"$c"
    # shellcheck disable=SC2086 # the arguments split on purpose
    run "$program" $args
    lines=$(printf '%s\n' "$err" | grep -c .)
    check "$program $args" "$([[ $rc -eq 2 && -z $out && $lines -eq 1 &&
                                  $err == "$program: $expected"* ]] && echo yes)"
  done
done
[[ $fail -eq 0 ]] && echo "command lines of $* behave"
exit $fail
