#!/bin/sh
# Tells whether libplenmor_2.so holds the developer entry points: a developer build exports
# all of them; any other build defines none, exported or hidden (its code is not linked in).
# Usage: check_developer_exports.sh <library> <developer list> <nm> <1 developer build | 0>
set -eu
lib=$1
list=$2
nm=$3
developer=$4
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

"$nm" -D --defined-only "$lib" | awk 'NF >= 3 { print $3 }' | LC_ALL=C sort -u >"$work/dynamic"
# The full table as well, where the library was not stripped of it.
{ cat "$work/dynamic"; "$nm" --defined-only "$lib" 2>/dev/null | awk 'NF >= 3 { print $3 }' || true; } >"$work/all"
[ "$developer" = 1 ] && defined="$work/dynamic" || defined="$work/all"
# A table read wrongly would pass a default build vacuously: it must hold the host hook.
if ! grep -qxF JNI_OnLoad "$work/dynamic"; then
    echo "no dynamic symbol table read from $lib"
    exit 1
fi
names=$(grep -Ev '^(#|$)' "$list")
if [ -z "$names" ]; then
    echo "$list names no symbols"
    exit 1
fi
status=0
for name in $names; do
    if grep -qxF "$name" "$defined"; then present=1; else present=0; fi
    if [ "$present" != "$developer" ]; then
        [ "$developer" = 1 ] && what="missing from a developer build" || what="in a default build"
        echo "$what: $name  $(echo "$name" | c++filt 2>/dev/null || true)"
        status=1
    fi
done
[ "$status" = 0 ] && echo "developer entry points: $( [ "$developer" = 1 ] && echo "all of $(echo "$names" | wc -l) exported" || echo "none of $(echo "$names" | wc -l) in the library" )"
exit "$status"
