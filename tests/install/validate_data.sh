#!/usr/bin/env bash
# Validates the desktop entries and the AppStream metainfo.
set -euo pipefail
data=$1
fail=0
for f in "$data"/*.desktop; do desktop-file-validate "$f" || fail=1; done
for f in "$data"/*.metainfo.xml; do appstreamcli validate --no-net --pedantic "$f" || fail=1; done
exit $fail
