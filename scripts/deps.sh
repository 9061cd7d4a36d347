#!/usr/bin/env bash
# Installs the Debian packages the project needs, those that are missing only; does nothing
# when all are there. Uses sudo when not run as root.
set -euo pipefail

packages=(
  build-essential cmake ninja-build qt6-base-dev libgl-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  qt6-base-private-dev
  clang clang-format libclang-rt-14-dev
  xvfb xdotool imagemagick
  desktop-file-utils appstream
  scdoc dbus-daemon
  # GTKWave's vcd2fst and fst2vcd: the tests read cardscope's VCD files back with them.
  gtkwave
)

# `deps.sh vnc` adds what running without a display needs: a virtual X server with VNC;
# `deps.sh deb` what building and checking the Debian packages needs (make deb, make deb-check).
[[ ${1:-} == vnc ]] && packages+=(tigervnc-standalone-server tigervnc-tools)
[[ ${1:-} == deb ]] && packages+=(dpkg-dev debhelper lintian debootstrap)

missing=()
for p in "${packages[@]}"; do
  status=$(dpkg-query -W -f='${Status}' "$p" 2>/dev/null || true)
  [[ $status == "install ok installed" ]] || missing+=("$p")
done
[[ ${#missing[@]} -eq 0 ]] && exit 0

echo "Installing missing packages: ${missing[*]}"
sudo=()
[[ $(id -u) -eq 0 ]] || sudo=(sudo)
export DEBIAN_FRONTEND=noninteractive
log=$(mktemp)
if ! { "${sudo[@]}" apt-get update -qq && \
       "${sudo[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"; } >"$log" 2>&1; then
  cat "$log" >&2
  rm -f "$log"
  echo "Could not install: ${missing[*]}" >&2
  exit 1
fi
rm -f "$log"
