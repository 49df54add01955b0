#!/bin/sh
# Installs the module as the README says, from a copy of the checkout, into a
# fresh virtual environment, with no package index and no wheel folder, and
# imports it there. Arguments: the Python interpreter, the source tree, the
# version the module must report.
set -eu
python=$1 root=$2 version=$3
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir "$work/src"
cp -R "$root/python" "$root/codec" "$root/container" "$root/include" "$work/src/"
rm -rf "$work/src/python/build" "$work/src/python"/*.egg-info
"$python" -m venv --system-site-packages "$work/venv"
cd "$work/src"
PIP_NO_INDEX=1 PIP_FIND_LINKS= "$work/venv/bin/pip" install -q --no-index --no-build-isolation ./python
got=$(cd / && "$work/venv/bin/python" -c "import zorv; print(zorv.__version__)")
where=$(cd / && "$work/venv/bin/python" -c "import zorv; print(zorv.__file__)")
case $where in "$work/venv/"*) ;; *) echo "zorv imported from $where, not the venv"; exit 1 ;; esac
[ "$got" = "$version" ] || { echo "version $got, expected $version"; exit 1; }
echo "installed zorv $got into a fresh venv"
