#!/usr/bin/env bash
# Checks the Debian packages as a lab administrator meets them, on a machine with none of it:
# a fresh, minimal Debian 12 system in a chroot (made once by debootstrap and kept in
# $DEB_CHECK_ROOT, default /var/tmp/vorlix-deb-check; copied afresh for each round). Needs root.
#   deb-check.sh [FOLDER_WITH_THE_DEBS]      (default build-deb)
# Round 1, a machine with none of it:
#   - apt-get install ./*.deb installs the lot with its dependencies;
#   - the group and the limits.d file are there, the group without members;
#   - each program answers --version with the project's version and starts from its menu
#     entry's command line (Exec=, on Qt's offscreen platform) and runs until stopped;
#   - apt-get purge (with the dependencies it brought) leaves no file behind: the listing of
#     the system's files after the purge is the one before the install, but for what the same
#     dependencies leave when they are installed and purged alone (round 0: systemd's
#     machine-id and state folders, say), which the check prints.
# Round 2, an administrator's own group and limits.d file are there before: install and purge
#   leave both as they were.
set -euo pipefail
debs=$(realpath "${1:-build-deb}")
top=${DEB_CHECK_ROOT:-/var/tmp/vorlix-deb-check}
base=$top/base
sys=$top/system
[[ $(id -u) -eq 0 ]] || { echo "deb-check needs root (chroot, mounts)" >&2; exit 1; }
ls "$debs"/*.deb >/dev/null

mounted=()
cleanup() {
  for ((i = ${#mounted[@]} - 1; i >= 0; i--)); do umount -l "${mounted[i]}" 2>/dev/null || true; done
  mounted=()
}
trap cleanup EXIT

if [[ ! -x $base/usr/bin/apt-get ]]; then
  command -v debootstrap >/dev/null ||
    DEBIAN_FRONTEND=noninteractive apt-get install -y -qq debootstrap >/dev/null
  echo "== Making a minimal Debian 12 system in $base (once)"
  rm -rf "$base"
  debootstrap --variant=minbase bookworm "$base" http://deb.debian.org/debian >"$top.log" 2>&1 ||
    { tail -20 "$top.log"; exit 1; }
  # The same suites as this machine: the updates and security fixes that the build linked.
  cp /etc/apt/sources.list.d/debian.sources "$base/etc/apt/sources.list.d/" 2>/dev/null &&
    rm -f "$base/etc/apt/sources.list"
fi

in_sys() { chroot "$sys" /usr/bin/env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin HOME=/root \
             DEBIAN_FRONTEND=noninteractive LC_ALL=C.UTF-8 "$@"; }

fresh_system() {
  cleanup
  rm -rf "$sys"
  cp -a "$base" "$sys"
  cp /etc/resolv.conf "$sys/etc/resolv.conf"
  for m in proc dev sys; do
    mount --bind "/$m" "$sys/$m"
    mounted+=("$sys/$m")
  done
  mkdir -p "$sys/debs"
  cp "$debs"/*.deb "$sys/debs/"
  in_sys apt-get update -qq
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
version=$(dpkg-deb -f "$(ls "$debs"/vorlix-programs_*.deb)" Version)

ours="libvorlix1 libvorlix-dev vorlix-programs"
echo "== Round 0: the dependencies alone, installed and purged"
fresh_system
listing >"$top/before.txt"
deps=$(in_sys sh -c 'apt-get install -s /debs/*.deb' | sed -n 's/^Inst \([^ ]*\) .*/\1/p' |
       grep -vxF -e libvorlix1 -e libvorlix-dev -e vorlix-programs | tr '\n' ' ')
echo "   $(wc -w <<<"$deps") packages"
# shellcheck disable=SC2086 # one word per package
in_sys apt-get install -y -qq $deps >/dev/null 2>&1
# shellcheck disable=SC2086
in_sys apt-get purge -y -qq --autoremove $deps >/dev/null 2>&1
listing >"$top/deps-left.txt"
echo "   what the dependencies alone leave behind:"
{ diff "$top/before.txt" "$top/deps-left.txt" || true; } | sed -n 's/^> /     /p'

echo "== Round 1: a machine with none of it"
fresh_system
in_sys sh -c 'apt-get install -y -qq /debs/*.deb >/tmp/install.log 2>&1' ||
  { tail -20 "$sys/tmp/install.log"; exit 1; }
check "the three packages are installed" \
  '[[ $(in_sys dpkg-query -W -f="\${Status}\n" libvorlix1 libvorlix-dev vorlix-programs |
       grep -c "install ok installed") -eq 3 ]]'
check "the group $group is there, with no member" \
  '[[ $(in_sys getent group $group | cut -d: -f4) == "" ]] && in_sys getent group $group >/dev/null'
check "$limits grants the group real-time priority" \
  'grep -q "^@$group - rtprio [1-9]" "$sys$limits"'
for desktop in "$sys"/usr/share/applications/org.vorlix.*.desktop; do
  exec_line=$(sed -n 's/^Exec=//p' "$desktop")
  program=${exec_line%% *}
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
# shellcheck disable=SC2086
in_sys apt-get purge -y -qq --autoremove $ours >/dev/null 2>&1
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
in_sys sh -c 'apt-get install -y -qq /debs/*.deb >/tmp/install.log 2>&1' ||
  { tail -20 "$sys/tmp/install.log"; exit 1; }
check "install leaves the administrator's limits.d file as it was" 'cmp -s "$sys$limits" "$top/own.conf"'
check "install leaves the administrator's group as it was" '[[ $(in_sys getent group $group) == "$own_group" ]]'
# shellcheck disable=SC2086
in_sys apt-get purge -y -qq --autoremove $ours >/dev/null 2>&1
check "purge leaves the administrator's limits.d file" 'cmp -s "$sys$limits" "$top/own.conf"'
check "purge leaves the administrator's group" '[[ $(in_sys getent group $group) == "$own_group" ]]'

cleanup
rm -rf "$sys"
[[ $fail -eq 0 ]] && echo "deb-check: all passed"
exit $fail
