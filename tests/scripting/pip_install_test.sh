#!/usr/bin/env bash
# The README's offline install, as a new user makes it where no package index is reachable: a
# virtual environment with the system's packages (Debian's setuptools, wheel and pytest), pip
# install --no-build-isolation of the package with every index shut off, then the example's
# test with the installed package (pytest finds the vorlix_card fixture through the package's
# entry point) and the library found as libvorlix.so.1 through LD_LIBRARY_PATH.
#   pip_install_test.sh PYTHON SOURCE_DIR LIBRARY_DIR STREAM_DAC0
set -euo pipefail
python=$1 src=$2 libdir=$3 example=$4
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# A copy: setuptools builds in the package's folder, and the source tree stays clean.
cp -r "$src/python" "$work/package"
"$python" -m venv --system-site-packages "$work/venv"
PIP_NO_INDEX=1 PIP_DISABLE_PIP_VERSION_CHECK=1 \
  "$work/venv/bin/pip" install --no-build-isolation -q "$work/package"
cd "$work"
env -u PYTHONPATH -u VORLIX_LIBRARY -u PYTEST_DISABLE_PLUGIN_AUTOLOAD LD_LIBRARY_PATH="$libdir" \
  STREAM_DAC0="$example" PYTHONDONTWRITEBYTECODE=1 \
  "$work/venv/bin/python" -m pytest -q -p no:cacheprovider "$src/examples"
# The package came from the environment, typed.
"$work/venv/bin/python" - <<'PY'
import os, sys
import vorlix
assert vorlix.__file__.startswith(sys.prefix), vorlix.__file__
assert os.path.exists(os.path.join(os.path.dirname(vorlix.__file__), "py.typed"))
print("vorlix", vorlix.__version__, "installed in", sys.prefix)
PY
