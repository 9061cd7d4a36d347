#!/usr/bin/env bash
# shellcheck disable=SC2016,SC2034 # check's conditions are single-quoted, evaluated by check
# Checks the Debian packages as a lab administrator meets them, on a machine with none of it:
# a fresh, minimal Debian system of this machine's release (Debian 12) in a chroot (made once
# by debootstrap from this machine's own apt sources and kept in $DEB_CHECK_ROOT, default
# /var/tmp/vorlix-deb-check; copied afresh for each round). Needs root.
#   deb-check.sh [FOLDER_WITH_THE_DEBS]      (default build-deb)
# The packages checked are those whose .debs are in the folder, whatever they are; each is
# smoke-tested by its line in the table `smoke` below, if it has one.
# Round 0, the dependencies alone: what apt would install with the packages is installed,
# marked as automatically installed (as a dependency is), and removed again by
# apt-get autoremove --purge; the changes this leaves in the listing of the system's files
# (systemd's machine-id and state folders, say) are printed.
# Round 1, a machine with none of it:
#   - apt-get install ./*.deb installs the lot with its dependencies, and dpkg --verify finds
#     each package's files as shipped; each package passes its smoke test;
#   - the group and the limits.d file are there, the group without members;
#   - each program answers --version with the project's version and starts from its menu
#     entry's command line (Exec=, on Qt's offscreen platform) and runs until stopped;
#   - apt-get purge --autoremove of the packages leaves no file behind: the listing of the
#     system's files after the purge is the one that round 0 left, that is the one before the
#     install but for what the same dependencies leave when they are installed and purged alone.
# Round 2, an administrator's own group and limits.d file are there before: install and purge
#   leave both as they were.
# A step of apt or dpkg is quiet when it works; when it fails its own output is shown (the
# whole of it is kept in $DEB_CHECK_ROOT/apt.log) and the check stops.
set -euo pipefail
debs=$(realpath "${1:-build-deb}")
top=${DEB_CHECK_ROOT:-/var/tmp/vorlix-deb-check}
base=$top/base
sys=$top/system
[[ $(id -u) -eq 0 ]] || { echo "deb-check needs root (chroot, mounts)" >&2; exit 1; }
compgen -G "$debs/*.deb" >/dev/null || { echo "No .deb in $debs (make deb builds them)" >&2; exit 1; }
mkdir -p "$top"

# How each package is smoke-tested once installed: a shell command run in the system, which
# must succeed. A package without a line is installed, verified and purged all the same. The
# programs of vorlix-programs are also started from their menu entries (round 1).
# For a Python module the line is: [python3-NAME]="python3 -c 'import NAME'"
declare -A smoke=(
  [libvorlix1]="ldconfig -p | grep -q 'libvorlix\.so\.1 '"
  [libvorlix-dev]="test -e /usr/include/vorlix/vorlix.h && test -e \"\$(dpkg -L libvorlix-dev | grep '/libvorlix\.so\$')\""
  [vorlix-programs]="wavefeed --help >/dev/null"
  [python3-vorlix]="python3 -c 'import vorlix; print(vorlix.Board(0).name())'"
)

# The packages: the .debs of the folder, by name, and as the system sees them (/debs).
ours=()
files=()
for deb in "$debs"/*.deb; do
  ours+=("$(dpkg-deb -f "$deb" Package)")
  files+=("/debs/$(basename "$deb")")
done

# This machine's Debian apt sources: sources.list.d/debian.sources (deb822) and/or sources.list
# (one line each). The chroot gets the same, so that it sees the updates and security fixes that
# the build linked against.
sources=()
for f in /etc/apt/sources.list.d/debian.sources /etc/apt/sources.list; do
  [[ -f $f ]] && sources+=("$f")
done

# The URI that the sources above give for the suite $1 (the first one).
source_uri() {
  local suite=$1 f
  for f in "${sources[@]}"; do
    if [[ $f == *.sources ]]; then
      # deb822: stanzas split by blank lines; a field may go on over lines that start with a
      # blank; Enabled: no turns a stanza off.
      awk -v suite="$suite" '
        function stanza_end() {
          if (enabled != "no" && index(" " types " ", " deb ") && index(" " suites " ", " " suite " ") &&
              split(uris, u, " ") > 0) { print u[1]; done = 1; exit }
          types = suites = uris = enabled = key = ""
        }
        /^[ \t]*#/ { next }
        /^[ \t]*$/ { stanza_end(); next }
        /^[ \t]/ { if (key == "uris") uris = uris " " $0; else if (key == "suites") suites = suites " " $0
                   else if (key == "types") types = types " " $0; next }
        { key = tolower($1); sub(/:$/, "", key); value = $0; sub(/^[^:]*:[ \t]*/, "", value)
          if (key == "types") types = value; else if (key == "uris") uris = value
          else if (key == "suites") suites = value; else if (key == "enabled") enabled = tolower(value) }
        END { if (!done) stanza_end() }
      ' "$f"
    else
      sed -E 's/#.*//; s/\[[^]]*\]//' "$f" | awk -v suite="$suite" '$1 == "deb" && $3 == suite { print $2 }'
    fi
  done | head -n 1
}

# The system's mounts of /proc, /dev and /sys: undone on exit, and before the system is
# removed, which never crosses into a mount (--one-file-system) in case one is still there.
mounted=()
cleanup() {
  for ((i = ${#mounted[@]} - 1; i >= 0; i--)); do umount -l "${mounted[i]}" 2>/dev/null || true; done
  mounted=()
}
trap cleanup EXIT

if [[ ! -x $base/usr/bin/apt-get ]]; then
  if ! command -v debootstrap >/dev/null &&
     ! DEBIAN_FRONTEND=noninteractive apt-get install -y -qq debootstrap >"$top/apt.log" 2>&1; then
    cat "$top/apt.log" >&2
    exit 1
  fi
  # shellcheck disable=SC1091
  suite=$(. /etc/os-release && echo "${VERSION_CODENAME:-}")
  mirror=$(source_uri "$suite")
  [[ -n $suite && -n $mirror ]] || {
    echo "No apt source for this machine's release (${suite:-unknown}) in: ${sources[*]:-none}" >&2
    exit 1
  }
  echo "== Making a minimal Debian ($suite) system in $base (once), from this machine's sources"
  rm -rf --one-file-system "$base"
  debootstrap --variant=minbase "$suite" "$base" "$mirror" >"$top.log" 2>&1 ||
    { tail -20 "$top.log"; exit 1; }
fi

in_sys() { chroot "$sys" /usr/bin/env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin HOME=/root \
             DEBIAN_FRONTEND=noninteractive LC_ALL=C.UTF-8 "$@"; }

# Runs a step of apt or dpkg in the system, its output to $top/apt.log; when it fails, shows
# what it said and stops the check.
apt_step() {
  if ! in_sys "$@" >"$top/apt.log" 2>&1; then
    local command="$*"
    [[ ${#command} -le 100 ]] || command="${command:0:100}..."
    echo "FAIL in the system: $command" >&2
    tail -n 60 "$top/apt.log" | sed 's/^/     /' >&2
    echo "     (the whole output: $top/apt.log; the system: $sys)" >&2
    exit 1
  fi
}

fresh_system() {
  cleanup
  # A run that was killed leaves its mounts.
  for m in proc dev sys; do ! mountpoint -q "$sys/$m" || umount -l "$sys/$m"; done
  rm -rf --one-file-system "$sys"
  cp -a "$base" "$sys"
  cp /etc/resolv.conf "$sys/etc/resolv.conf"
  if [[ ${#sources[@]} -gt 0 ]]; then
    rm -f "$sys/etc/apt/sources.list"
    for f in "${sources[@]}"; do cp "$f" "$sys$f"; done
  fi
  for m in proc dev sys; do
    mount --bind "/$m" "$sys/$m"
    mounted+=("$sys/$m")
  done
  mkdir -p "$sys/debs"
  cp "$debs"/*.deb "$sys/debs/"
  apt_step apt-get update -qq
}

# Every file, folder and link of the system, less the package tools' own records, the mounts
# and scratch folders, and the backups of the account files that the shadow tools write on any
# change of the groups (the group's own line is checked instead).
listing() {
  (cd "$sys" && find . -xdev \
     \( -path ./proc -o -path ./sys -o -path ./dev -o -path ./tmp -o -path ./run \
        -o -path ./debs -o -path ./var/lib/apt -o -path ./var/lib/dpkg -o -path ./var/cache/apt \
        -o -path ./var/cache/debconf -o -path ./var/cache/ldconfig -o -path ./var/log \
        -o -path ./etc/group- -o -path ./etc/gshadow- -o -path ./etc/passwd- \
        -o -path ./etc/shadow- \) -prune \
     -o -print | sort)
}

fail=0
check() { if eval "$2"; then echo "ok   $1"; else echo "FAIL $1"; fail=1; fi; }
group=vorlix-realtime
limits=/etc/security/limits.d/$group.conf

# Installs the packages, with their dependencies, in round 1 and 2.
install_ours() { apt_step apt-get install -y -qq "${files[@]}"; }
purge_ours() { apt_step apt-get purge -y -qq --autoremove "${ours[@]}"; }

echo "== Round 0: the dependencies alone, installed and purged"
fresh_system
listing >"$top/before.txt"
# What installing the packages would do, less the packages: new packages ("Inst NAME (VERSION")
# and upgrades of the system's own ("Inst NAME [OLD] (NEW"), whose dependencies need the update.
# The upgrades stay, as they do after round 1's purge: the system's own packages cannot go (a
# purge of them asks apt to remove essential ones, util-linux and bsdutils, or the libraries
# that those pre-depend on, libblkid1 and libmount1, which its resolver refuses).
# The new ones are marked as automatically installed, as dependencies are, and removed by
# autoremove, as round 1's purge --autoremove removes them.
apt_step apt-get install -s "${files[@]}"
not_ours=()
for p in "${ours[@]}"; do not_ours+=(-e "$p"); done
new=$(sed -n 's/^Inst \([^ ]*\) (.*/\1/p' "$top/apt.log" | { grep -vxF "${not_ours[@]}" || true; })
upgrades=$(sed -n 's/^Inst \([^ ]*\) \[.*/\1/p' "$top/apt.log" | { grep -vxF "${not_ours[@]}" || true; })
echo "   $(wc -w <<<"$new") new packages, $(wc -w <<<"$upgrades") upgrades of the system's own"
# shellcheck disable=SC2086 # one word per package
apt_step apt-get install -y -qq $new $upgrades
# shellcheck disable=SC2086
[[ -z $new ]] || apt_step apt-mark auto $new
apt_step apt-get autoremove -y -qq --purge
listing >"$top/deps-left.txt"
echo "   what the dependencies alone leave behind (+) or take away (-):"
{ diff "$top/before.txt" "$top/deps-left.txt" || true; } | sed -n 's/^> /     + /p; s/^< /     - /p'

echo "== Round 1: a machine with none of it"
fresh_system
install_ours
for p in "${ours[@]}"; do
  check "$p is installed" \
    '[[ $(in_sys dpkg-query -W -f="\${Status}" "$p") == "install ok installed" ]]'
  check "$p: dpkg --verify finds its files as shipped" \
    'out=$(in_sys dpkg --verify "$p" 2>&1) && [[ -z $out ]] || { echo "$out"; false; }'
  if [[ -n ${smoke[$p]:-} ]]; then
    check "$p: ${smoke[$p]}" \
      'out=$(in_sys sh -c "${smoke[$p]}" 2>&1) || { echo "$out"; false; }'
  else
    echo "     (no smoke test for $p)"
  fi
done
check "the group $group is there, with no member" \
  '[[ $(in_sys getent group $group | cut -d: -f4) == "" ]] && in_sys getent group $group >/dev/null'
check "$limits grants the group real-time priority" \
  'grep -q "^@$group - rtprio [1-9]" "$sys$limits"'
for desktop in "$sys"/usr/share/applications/org.vorlix.*.desktop; do
  exec_line=$(sed -n 's/^Exec=//p' "$desktop")
  program=${exec_line%% *}
  # The project's version is the package's, less any Debian revision.
  owner=$(in_sys dpkg-query -S "${desktop#"$sys"}" | cut -d: -f1)
  version=$(in_sys dpkg-query -W -f='${Version}' "$owner")
  version=${version%-*}
  check "$program --version says $program $version" \
    '[[ $(in_sys "$program" --version) == "$program $version" ]]'
  set +e
  in_sys QT_QPA_PLATFORM=offscreen XDG_RUNTIME_DIR=/tmp timeout 3 sh -c "$exec_line" \
    >/dev/null 2>"$top/$program.err"
  rc=$?
  set -e
  check "'$exec_line' from $(basename "$desktop") starts and runs until stopped" \
    '[[ $rc -eq 124 ]] || { cat "$top/$program.err"; false; }'
  check "$program has its man page" '[[ -e $sys/usr/share/man/man1/$program.1.gz ]]'
done
check "vorlix-sim(7) is there" '[[ -e $sys/usr/share/man/man7/vorlix-sim.7.gz ]]'
purge_ours
listing >"$top/after.txt"
echo "   listing before the install: $(wc -l <"$top/before.txt") entries; after the purge:" \
     "$(wc -l <"$top/after.txt"), after the dependencies alone: $(wc -l <"$top/deps-left.txt")"
check "the purge leaves no file behind (the listing is the dependencies' alone)" \
  'diff "$top/deps-left.txt" "$top/after.txt"'
check "the group is gone" '! in_sys getent group $group >/dev/null'

echo "== Round 2: the administrator's own group and limits.d file are there before"
fresh_system
in_sys groupadd --system --gid 990 $group
mkdir -p "$sys/etc/security/limits.d"
printf '# the administrator'"'"'s own\n@%s - rtprio 10\n' "$group" >"$sys$limits"
cp "$sys$limits" "$top/own.conf"
own_group=$(in_sys getent group $group)
install_ours
check "install leaves the administrator's limits.d file as it was" 'cmp -s "$sys$limits" "$top/own.conf"'
check "install leaves the administrator's group as it was" '[[ $(in_sys getent group $group) == "$own_group" ]]'
purge_ours
check "purge leaves the administrator's limits.d file" 'cmp -s "$sys$limits" "$top/own.conf"'
check "purge leaves the administrator's group" '[[ $(in_sys getent group $group) == "$own_group" ]]'

cleanup
rm -rf --one-file-system "$sys"
[[ $fail -eq 0 ]] && echo "deb-check: all passed"
exit $fail
