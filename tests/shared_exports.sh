#!/bin/sh
# The shared library's dynamic symbol table holds exactly the functions that
# zorv.h declares with ZORV_API: none missing, nothing else.
#
#   shared_exports.sh LIBRARY HEADER
set -eu
lib=${1:?usage: shared_exports.sh LIBRARY HEADER}
header=${2:?usage: shared_exports.sh LIBRARY HEADER}
command -v nm >/dev/null 2>&1 || { echo "SKIP: no nm"; exit 77; }
exported=$(nm -D --defined-only "$lib" | awk '{print $NF}' | sort)
declared=$(sed -n 's/^ZORV_API .*[ *]\(zorv_[a-z0-9_]*\)(.*/\1/p' "$header" | sort)
[ -n "$declared" ] || { echo "FAIL: no ZORV_API declarations found in $header"; exit 1; }
if [ "$exported" != "$declared" ]; then
  echo "FAIL: exported and declared symbols differ (< exported, > declared):"
  listed=$(mktemp)
  printf '%s\n' "$exported" >"$listed"
  printf '%s\n' "$declared" | diff "$listed" - || true
  rm -f "$listed"
  exit 1
fi
echo "PASS: $(printf '%s\n' "$exported" | wc -l) symbols, all zorv_* and all declared"
