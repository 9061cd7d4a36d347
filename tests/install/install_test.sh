#!/usr/bin/env bash
# Installs the build into a fresh prefix and checks that each installed program (named on the
# command line after the build folder) has its man page, and starts and keeps running (on the
# offscreen platform, without LD_LIBRARY_PATH) until it is stopped.
set -euo pipefail
build=$1
shift
programs=("$@")
prefix=$(mktemp -d)
trap 'rm -rf "$prefix"' EXIT
cmake --install "$build" --prefix "$prefix" >/dev/null

fail=0
for f in lib/libvorlix.so.1 lib/libvorlix.so include/vorlix/vorlix.h include/vorlix/registers.h \
         lib/pkgconfig/vorlix.pc share/man/man7/vorlix-sim.7 include/vorlix/vorlix_sim.h \
         bin/vorlix-sim share/man/man1/vorlix-sim.1; do
  [[ -e $prefix/$f ]] || { echo "missing $f"; fail=1; }
done
libdir=$(ls -d "$prefix"/lib* | head -1)
for program in "${programs[@]}"; do
  exe=$prefix/bin/$program
  [[ -x $exe ]] || { echo "missing bin/$program"; fail=1; continue; }
  [[ -s $prefix/share/man/man1/$program.1 ]] || { echo "missing the man page of $program"; fail=1; }
  if env -u LD_LIBRARY_PATH ldd "$exe" | grep -q 'libvorlix.so.1 => not found'; then
    echo "$program does not find libvorlix.so.1"; fail=1; continue
  fi
  found=$(env -u LD_LIBRARY_PATH ldd "$exe" | sed -n 's/.*libvorlix.so.1 => \(.*\) (0x.*/\1/p')
  [[ $(realpath "$found") == $(realpath "$libdir/libvorlix.so.1") ]] ||
    { echo "$program links $found, not the installed library"; fail=1; }
  # A program that starts and runs is ended by timeout (124); anything else is a failure.
  set +e
  # A card of its own: a test leaves the user's shared cards alone.
  env -u LD_LIBRARY_PATH QT_QPA_PLATFORM=offscreen VORLIX_SIM=shared=0 timeout 3 "$exe" >/dev/null 2>&1
  rc=$?
  set -e
  [[ $rc -eq 124 ]] || { echo "$program exited with $rc"; fail=1; }
done
# cardscope records without any display: the shared cards of a runtime folder of its own, as VCD.
run=$prefix/run
mkdir -m 700 "$run"
if ! env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM -u LD_LIBRARY_PATH XDG_RUNTIME_DIR="$run" \
     "$prefix/bin/cardscope" --record "$run/out.vcd" --seconds 0.1 >/dev/null 2>&1 ||
   ! grep -q '^\$enddefinitions' "$run/out.vcd"; then
  echo "cardscope --record failed without a display"; fail=1
fi
# A C program built against the installed header and pkg-config file links and runs.
cat >"$prefix/probe.c" <<'C'
#include <vorlix.h>
#include <stdio.h>
int main(void) { printf("%lld\n", (long long)BRD_GetHighestBoardIndex()); return 0; }
C
PKG_CONFIG_PATH=$prefix/lib/pkgconfig
cc "$prefix/probe.c" -o "$prefix/probe" $(PKG_CONFIG_PATH=$PKG_CONFIG_PATH pkg-config --cflags --libs vorlix) \
  -Wl,-rpath,"$prefix/lib"
[[ $(VORLIX_SIM=shared=0 "$prefix/probe") == 1 ]] || { echo "probe against the installed library failed"; fail=1; }
[[ $fail -eq 0 ]] && echo "installed programs run from $prefix"
exit $fail
