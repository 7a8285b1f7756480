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
for program in veltrix2 veltrix2-plot veltrix2-compare veltrix2-results veltrix2-bisect; do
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
# The package's papers: its copyright and its changelog, compressed.
grep -q '^Copyright: ' "$doc/copyright"
gzip -dc "$doc/changelog.gz" | head -1 | grep -q '^veltrix2 ('
# The Python tools find their package where it was installed.
for program in veltrix2-plot veltrix2-compare veltrix2-bisect; do
    "$prefix/bin/$program" --help >/dev/null || { echo "$program does not start when installed"; exit 1; }
done
test -f "$prefix/share/veltrix2/veltrix2/__init__.py"
"$prefix/bin/veltrix2-plot" "$doc/README.md" 2>&1 | grep -q '^veltrix2-plot: .*README.md is not a veltrix2-sweep JSON report' ||
    { echo "the installed veltrix2-plot does not refuse a README"; exit 1; }
# Manual pages, compressed, one for every program.
page=$(MANWIDTH=80 man -l "$prefix/share/man/man1/veltrix2.1.gz" 2>&1)
for section in NAME SYNOPSIS OPTIONS OUTPUT PROGRESS 'CHECKING THE ANSWERS' 'EXIT STATUS' BUILDING; do
    printf '%s\n' "$page" | grep -q "^$section" || { echo "veltrix2(1) lacks $section"; exit 1; }
done
printf '%s\n' "$page" | grep -q 'VELTRIX2_TUNING'
# The manual's example of --version has this build's own tuning line.
tuning=$("$@" "$prefix/bin/veltrix2" --version | grep '^tuning: ')
printf '%s\n' "$page" | sed 's/^ *//' | grep -qxF "$tuning" || { echo "veltrix2(1) lacks '$tuning'"; exit 1; }
page=$(MANWIDTH=80 man -l "$prefix/share/man/man1/veltrix2-sweep.1.gz" 2>&1)
for section in NAME SYNOPSIS DESCRIPTION COUNTERS 'USEFUL FLAGS' EXAMPLES; do
    printf '%s\n' "$page" | grep -q "^$section" || { echo "veltrix2-sweep(1) lacks $section"; exit 1; }
done
# veltrix2-results finds the record schema installed beside it.
test -s "$prefix/share/veltrix2/record.schema.json" || { echo "record schema not installed"; exit 1; }
test -s "$doc/docs/record.md" || { echo "record description not installed"; exit 1; }
# Every document the README links is installed beside it.
for linked in $(grep -o '(docs/[a-z-]*\.md)' "$doc/README.md" | tr -d '()'); do
    test -s "$doc/$linked" || { echo "README's $linked not installed"; exit 1; }
done
# The manuals name the installed files where this prefix put them.
for page in veltrix2 veltrix2-results; do
    gzip -dc "$prefix/share/man/man1/$page.1.gz" | grep -qF "$prefix/share/veltrix2/record.schema.json" ||
        { echo "$page(1) does not name the schema under the prefix"; exit 1; }
    if gzip -dc "$prefix/share/man/man1/$page.1.gz" | grep -q '@VELTRIX2_\|/usr/share/veltrix2'; then
        echo "$page(1) names a path outside the prefix"; exit 1
    fi
done
echo '{"schema": "veltrix2-record", "schema_version": 1}' >"$prefix/partial.json"
"$prefix/bin/veltrix2-results" --db "$prefix/r.sqlite" add "$prefix/partial.json" 2>&1 |
    grep -q "refused .*partial.json: not a valid record: the top level: 'program' is a required property" ||
    { echo "veltrix2-results does not validate against the installed schema"; exit 1; }
page=$(MANWIDTH=80 man -l "$prefix/share/man/man1/veltrix2-results.1.gz" 2>&1)
for section in NAME SYNOPSIS DESCRIPTION COMMANDS SELECTIONS COMPARING DATABASE 'EXIT STATUS' EXAMPLES; do
    printf '%s\n' "$page" | grep -q "^$section" || { echo "veltrix2-results(1) lacks $section"; exit 1; }
done
printf '%s\n' "$page" | grep -q 'Mann.Whitney' || { echo "veltrix2-results(1) lacks the comparison rule"; exit 1; }
printf '%s\n' "$page" | grep -q '^CHANGE POINTS' || { echo "veltrix2-results(1) lacks CHANGE POINTS"; exit 1; }
printf '%s\n' "$page" | grep -q 'false alarms' || { echo "veltrix2-results(1) lacks the power table"; exit 1; }
for program in veltrix2-compare veltrix2-plot veltrix2-bisect; do
    page=$(MANWIDTH=80 man -l "$prefix/share/man/man1/$program.1.gz" 2>&1)
    for section in NAME SYNOPSIS DESCRIPTION OPTIONS 'EXIT STATUS' EXAMPLES; do
        printf '%s\n' "$page" | grep -q "^$section" || { echo "$program(1) lacks $section"; exit 1; }
    done
    # Every option the tool's help lists is in its manual page.
    for option in $("$prefix/bin/$program" --help | grep -o -- '--[a-z-]*' | sort -u); do
        printf '%s\n' "$page" | grep -q -- "$option" || { echo "$program(1) lacks $option"; exit 1; }
    done
done
echo "installed: the programs, every manual page, the README and its images, the copyright and changelog"
