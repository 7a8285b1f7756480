#!/bin/sh
# Installs the build into a fresh prefix and reads what a user would find there.
set -eu
build=$1
prefix=$(mktemp -d)
trap 'rm -rf "$prefix"' EXIT
cmake --install "$build" --prefix "$prefix" >/dev/null
test -x "$prefix/bin/veltrix2"
test -f "$prefix/share/doc/veltrix2/README.md"
if [ -x "$build/veltrix2-sweep" ]; then test -x "$prefix/bin/veltrix2-sweep"; fi
"$prefix/bin/veltrix2" -h 2>&1 | grep -qx 'Usage: \[-large\] \[minimum_time\]'
page=$(MANWIDTH=80 man -l "$prefix/share/man/man1/veltrix2.1" 2>&1)
for section in NAME SYNOPSIS OPTIONS OUTPUT 'EXIT STATUS' BUILDING; do
    printf '%s\n' "$page" | grep -q "^$section" || { echo "man page lacks $section"; exit 1; }
done
printf '%s\n' "$page" | grep -q 'VELTRIX2_NATIVE'
echo "installed and read the man page"
