#!/usr/bin/env bash
# Installs the Debian packages the project needs, those that are missing only; does nothing
# when all are there. Uses sudo when not run as root.
set -euo pipefail

packages=(
  build-essential cmake ninja-build qt6-base-dev libgl-dev
  # The install test builds a C program against the installed library's pkg-config file.
  pkg-config
  libgtest-dev libgmock-dev libbenchmark-dev
  qt6-base-private-dev
  clang clang-format libclang-rt-14-dev
  xvfb xdotool imagemagick
  desktop-file-utils appstream
  scdoc dbus-daemon
  # GTKWave's vcd2fst and fst2vcd, and sigrok-cli (the library under PulseView): the tests
  # read cardscope's VCD files back with each.
  gtkwave sigrok-cli
  # The Python package: its tests (pytest), and its offline install in a virtual environment
  # (pip install --no-build-isolation needs setuptools and wheel from Debian).
  python3-pytest python3-setuptools python3-wheel python3-venv
)

# `deps.sh vnc` adds what running without a display needs: a virtual X server with VNC;
# `deps.sh deb` what building and checking the Debian packages needs (make deb, make deb-check).
[[ ${1:-} == vnc ]] && packages+=(tigervnc-standalone-server tigervnc-tools)
[[ ${1:-} == deb ]] && packages+=(dpkg-dev debhelper lintian debootstrap dh-python
                                  pybuild-plugin-pyproject)

missing=()
for p in "${packages[@]}"; do
  status=$(dpkg-query -W -f='${Status}' "$p" 2>/dev/null || true)
  [[ $status == "install ok installed" ]] || missing+=("$p")
done
[[ ${#missing[@]} -eq 0 ]] && exit 0

sudo=()
[[ $(id -u) -eq 0 ]] || sudo=(sudo)
export DEBIAN_FRONTEND=noninteractive
echo "Installing the missing Debian packages (${#missing[@]}), which may take several minutes:"
echo "  ${missing[*]}" | fold -s -w 96 | sed '2,$s/^/  /'
started=$SECONDS
log=$(mktemp)
trap 'rm -f "$log"' EXIT

# Reads apt's output: the status lines (APT::Status-Fd) become one line that updates in place
# on a terminal, or a line per tenth of the way in a log; everything else goes to $log, shown
# whole when the step fails.
show_progress() {
  local line kind pct text shown_kind= last=-1 tty=0 waited=0
  [[ -t 1 ]] && tty=1
  while IFS= read -r line; do
    if [[ $line =~ ^(dlstatus|pmstatus):.*:([0-9]+)(\.[0-9]*)?:(.*)$ ]]; then
      kind=installing
      [[ ${BASH_REMATCH[1]} == dlstatus ]] && kind=downloading
      pct=${BASH_REMATCH[2]}
      text=${BASH_REMATCH[4]}
      if [[ $tty -eq 1 ]]; then
        printf '\r\033[K  %s %3d%%  %.60s' "$kind" "$pct" "$text"
      elif ((pct / 10 * 10 > last)) || [[ $kind != "$shown_kind" ]]; then
        last=$((pct / 10 * 10))
        shown_kind=$kind
        echo "  $kind $pct%  $text"
      fi
    else
      printf '%s\n' "$line" >>"$log"
      if [[ $waited -eq 0 && $line == *"Waiting for cache lock"* ]]; then
        waited=1
        [[ $tty -eq 1 ]] && printf '\r\033[K'
        echo "  waiting for another package manager to finish"
      fi
    fi
  done
  [[ $tty -eq 1 ]] && printf '\r\033[K'
  return 0
}

# step TITLE APT_ARGUMENTS...: one apt-get run, its progress shown; on failure its whole output
# and the packages that could not be installed.
step() {
  local title=$1
  shift
  echo "$title"
  : >"$log"
  # The status lines go to fd 3, made a copy of the pipe inside the (sudo) command: apt closes
  # its status fd in dpkg and the packages' scripts, and a script whose standard output is
  # closed fails ("Unable to flush stdout: Bad file descriptor" from libxml-sax-perl's).
  if ! "${sudo[@]}" bash -c 'exec "$@" 3>&1' apt-get apt-get -o APT::Status-Fd=3 \
       -o Dpkg::Use-Pty=0 -o DPkg::Lock::Timeout=600 "$@" 2>&1 | show_progress; then
    echo "apt-get $1 failed:" >&2
    cat "$log" >&2
    echo "Could not install: ${missing[*]}" >&2
    exit 1
  fi
}

step "Updating the package lists" update -q
step "Downloading and installing" install -y -q --no-install-recommends "${missing[@]}"
echo "Installed ${#missing[@]} packages in $((SECONDS - started)) s"
