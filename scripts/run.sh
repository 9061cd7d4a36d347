#!/usr/bin/env bash
# Starts a program on the simulated card. With no display (neither DISPLAY nor WAYLAND_DISPLAY
# set) the program runs on a private virtual X display served by VNC on the loopback interface
# only, behind a one-time password.
set -euo pipefail
prog=$1
name=$(basename "$prog")

# The programs share the simulated cards through a file in the user's private runtime folder.
# Sessions without one (a root shell, some remote logins) get a folder of the user's own, used
# only when it really is private, so that programs started with make run still share a card.
if [[ -z ${XDG_RUNTIME_DIR:-} ]]; then
  folder=/tmp/vorlix-runtime-$(id -u)
  mkdir -p -m 0700 "$folder" 2>/dev/null || true
  if [[ -d $folder && ! -L $folder && -O $folder && $(stat -c %a "$folder") == 700 ]]; then
    export XDG_RUNTIME_DIR=$folder
    echo "XDG_RUNTIME_DIR is not set: using $folder, so that the programs share one card."
  fi
fi

if [[ -n ${DISPLAY:-} || -n ${WAYLAND_DISPLAY:-} ]]; then
  exec "$prog"
fi

"$(dirname "$0")/deps.sh" vnc

n=50
while [[ -e /tmp/.X$n-lock || -e /tmp/.X11-unix/X$n ]]; do n=$((n + 1)); done
port=$((5900 + n))
dir=$(mktemp -d)
chmod 700 "$dir"
password=$(head -c 64 /dev/urandom | tr -dc 'A-Za-z0-9' | head -c 8)
printf '%s\n' "$password" | vncpasswd -f >"$dir/passwd"
chmod 600 "$dir/passwd"

Xvnc ":$n" -localhost -nolisten tcp -rfbport "$port" -SecurityTypes VncAuth \
  -rfbauth "$dir/passwd" -geometry 1280x800 -depth 24 -desktop "$name" >"$dir/xvnc.log" 2>&1 &
xvnc=$!
pwfile=
cleanup() {
  kill "$xvnc" 2>/dev/null || true
  wait "$xvnc" 2>/dev/null || true
  rm -rf "$dir"
  [[ -n $pwfile ]] && rm -f "$pwfile"
}
trap cleanup EXIT INT TERM
for _ in $(seq 100); do [[ -e /tmp/.X11-unix/X$n ]] && break; sleep 0.05; done
if [[ ! -e /tmp/.X11-unix/X$n ]]; then
  echo "Could not start the virtual display:" >&2
  cat "$dir/xvnc.log" >&2
  exit 1
fi

# The password is shown only on the terminal of the user who started the program; when the
# output goes elsewhere (a log) it is left in a file only that user can read.
if [[ -t 1 ]]; then
  shown="one-time password: $password"
else
  mkdir -p "${XDG_RUNTIME_DIR:-$HOME}"
  pwfile="${XDG_RUNTIME_DIR:-$HOME}/$name-vnc-password"
  (umask 077 && printf '%s\n' "$password" >"$pwfile")
  shown="one-time password in $pwfile"
fi
cat <<MSG
No display here, so $name runs on a virtual display served by VNC on this machine only.
  View it:           vncviewer localhost:$port   ($shown)
  From another host: ssh -L $port:localhost:$port $(id -un)@$(hostname)
                     then point the viewer at localhost:$port
Close the program's window, or press Ctrl+C here, to stop.
MSG
DISPLAY=":$n" QT_QPA_PLATFORM=xcb "$prog"
