#!/bin/sh
# Compares the dynamic symbols that libplenmor_2.so defines with the checked-in list.
# Usage: check_exports.sh <library> <expected list> [nm]
set -eu
lib=$1
expected=$2
nm=${3:-nm}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# Linker-made section bounds and sanitizer bookkeeping are not part of the interface.
"$nm" -D --defined-only "$lib" | awk 'NF >= 3 { print $3 }' |
    grep -Ev '^(__bss_start|_edata|_end|_init|_fini)$|^__(odr_)?asan|^__ubsan|^__sancov' |
    LC_ALL=C sort -u >"$work/actual"
grep -Ev '^(#|$)' "$expected" | LC_ALL=C sort -u >"$work/expected"

if cmp -s "$work/expected" "$work/actual"; then
    echo "libplenmor_2.so exports exactly the $(wc -l <"$work/actual") listed symbols"
    exit 0
fi
echo "Exported symbols differ from $expected ('-' listed but missing, '+' exported but not listed):"
diff "$work/expected" "$work/actual" | grep '^[<>]' | sed 's/^</-/; s/^>/+/' |
    while read -r sign name; do
        echo "$sign $name  $(echo "$name" | c++filt 2>/dev/null || true)"
    done
exit 1
