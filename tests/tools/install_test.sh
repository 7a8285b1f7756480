#!/bin/sh
# Installs the build into a fresh prefix and reads what a user would find there.
#   tests/tools/install_test.sh BUILD_DIR [EMULATOR...]
# A cross build's programs are run under its emulator, given after the build.
set -eu
build=$1
shift
prefix=$(mktemp -d)
trap 'rm -rf "$prefix"' EXIT
cmake --install "$build" --prefix "$prefix" >/dev/null
for program in veltrix2 veltrix2-plot veltrix2-compare; do
    test -x "$prefix/bin/$program" || { echo "$program not installed"; exit 1; }
done
if [ -x "$build/veltrix2-sweep" ]; then test -x "$prefix/bin/veltrix2-sweep"; fi
doc=$prefix/share/doc/veltrix2
test -f "$doc/README.md"
# Every image the README shows is installed beside it.
for image in $(grep -o 'docs/[a-z-]*\.png' "$doc/README.md"); do
    test -s "$doc/$image" || { echo "README image $image not installed"; exit 1; }
done
"$@" "$prefix/bin/veltrix2" -h 2>&1 | grep -qx 'Usage: \[-large\] \[minimum_time\]'
page=$(MANWIDTH=80 man -l "$prefix/share/man/man1/veltrix2.1" 2>&1)
for section in NAME SYNOPSIS OPTIONS OUTPUT PROGRESS 'CHECKING THE ANSWERS' 'EXIT STATUS' BUILDING; do
    printf '%s\n' "$page" | grep -q "^$section" || { echo "veltrix2(1) lacks $section"; exit 1; }
done
printf '%s\n' "$page" | grep -q 'VELTRIX2_TUNING'
page=$(MANWIDTH=80 man -l "$prefix/share/man/man1/veltrix2-sweep.1" 2>&1)
for section in NAME SYNOPSIS DESCRIPTION COUNTERS 'USEFUL FLAGS' EXAMPLES; do
    printf '%s\n' "$page" | grep -q "^$section" || { echo "veltrix2-sweep(1) lacks $section"; exit 1; }
done
echo "installed: the programs, both manual pages, the README and its images"
