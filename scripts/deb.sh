#!/usr/bin/env bash
# Builds the Debian packages (those of debian/control) from this tree with the Debian tools,
# then checks them with lintian, which must report no error.
#   deb.sh [OUT]     (default build-deb)
# The tree's files (those git tracks or would track) are copied to OUT/vorlix-VERSION and built
# there, so that the tree stays clean and the packages land in OUT. Missing build dependencies
# are installed first, as make deps does.
set -euo pipefail
cd "$(dirname "$0")/.."
out=${1:-build-deb}

./scripts/deps.sh deb
version=$(dpkg-parsechangelog -l debian/changelog -S Version)
src=$out/vorlix-$version
rm -rf "$out"
mkdir -p "$src"
if git rev-parse --is-inside-work-tree >/dev/null 2>&1; then
  git ls-files -z --cached --others --exclude-standard |
    while IFS= read -r -d '' f; do [[ -e $f ]] && printf '%s\0' "$f"; done |
    tar --null -T - -cf - | tar -xf - -C "$src"
else
  tar --exclude='./build*' --exclude="./$out" -cf - . | tar -xf - -C "$src"
fi

cd "$src"
if ! dpkg-checkbuilddeps >/dev/null 2>&1; then
  echo "Installing the packages' build dependencies"
  sudo=()
  [[ $(id -u) -eq 0 ]] || sudo=(sudo)
  if ! DEBIAN_FRONTEND=noninteractive "${sudo[@]}" apt-get build-dep -y -qq ./ >../build-dep.log 2>&1; then
    cat ../build-dep.log >&2
    exit 1
  fi
fi
# No -dbgsym packages: the packages of debian/control are the lot.
export DEB_BUILD_OPTIONS="noautodbgsym parallel=$(nproc) ${DEB_BUILD_OPTIONS:-}"
log=../build.log
# With the system's tools only, as a Debian build machine has them: a Python of pyenv or a venv
# earlier in PATH would give pybuild an interpreter without Debian's build modules.
if ! PATH=/usr/sbin:/usr/bin:/sbin:/bin dpkg-buildpackage --build=binary --no-sign >"$log" 2>&1; then
  tail -40 "$log"
  echo "The package build failed; the whole log: $out/build.log" >&2
  exit 1
fi
cd - >/dev/null

echo "Packages in $out:"
ls -1 "$out"/*.deb
echo "== lintian"
# Warnings that stay are explained in debian/*.lintian-overrides; an error fails.
lintian --fail-on error --display-info --show-overrides "$out"/vorlix_"${version}"_*.changes
