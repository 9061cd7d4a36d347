#!/usr/bin/env bash
# The Debian packaging agrees with CMake, where the project keeps its version and the
# real-time group: the package's version, and the group that the maintainer scripts create and
# remove and that the limits.d file grants.
#   debian_test.sh SOURCE_DIR VERSION GROUP LIMITS_FILE
set -uo pipefail
src=$1 version=$2 group=$3 limits=$4
fail=0
changelog=$(dpkg-parsechangelog -l "$src/debian/changelog" -S Version)
[[ $changelog == "$version" ]] ||
  { echo "debian/changelog is at $changelog, the project (CMakeLists.txt) at $version"; fail=1; }
for script in "$src"/debian/vorlix-programs.postinst "$src"/debian/vorlix-programs.postrm; do
  grep -qx "group=$group" "$script" || { echo "$(basename "$script") does not name $group"; fail=1; }
done
grep -q "^@$group - rtprio [1-9]" "$limits" || { echo "$limits does not grant $group"; fail=1; }
grep -qx "usr/share/vorlix" "$src/debian/vorlix-programs.install" ||
  { echo "the package does not ship the limits.d template"; fail=1; }
[[ $fail -eq 0 ]] && echo "debian/ agrees with CMake: version $version, group $group"
exit $fail
