#!/usr/bin/env bash
# Each shared library exports exactly the functions its public headers
# declare: no internal or C++ symbol leaks, and nothing declared is missing.
# usage: check_exports.sh LIBRARY HEADER...
set -euo pipefail
lib=$1
shift
declared=$(cat "$@" | sed -e 's|/\*.*\*/||g' | grep -E '^[A-Za-z_][A-Za-z0-9_ ]*[ *]+[A-Z][A-Za-z0-9_]*\(' |
  grep -vE '^(typedef|#)' | sed -E 's/^.*[ *]([A-Z][A-Za-z0-9_]*)\(.*/\1/' | sort -u)
exported=$(nm -D --defined-only "$lib" | awk '$2 ~ /^[TDBRVW]$/ {print $3}' | sed 's/@.*//' | sort -u)
status=0
extra=$(comm -13 <(echo "$declared") <(echo "$exported"))
missing=$(comm -23 <(echo "$declared") <(echo "$exported"))
if [ -n "$extra" ]; then
  echo "$lib exports symbols no public header declares:"; echo "$extra" | head -20; status=1
fi
if [ -n "$missing" ]; then
  echo "$lib lacks functions its headers declare:"; echo "$missing"; status=1
fi
[ $status -eq 0 ] && echo "$lib: $(echo "$exported" | wc -l) exported functions, all declared"
exit $status
