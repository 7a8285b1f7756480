#!/bin/sh
# Builds the Debian package of a dispatched build and tries what it holds as a
# user would: unpacked into a folder, every program runs from there.
#   tests/tools/package_test.sh BUILD_DIR   (configured with -DVELTRIX2_TUNING=dispatch and built)
set -eu
build=$1
root=$(mktemp -d)
trap 'rm -rf "$root"' EXIT
(cd "$build" && cpack -G DEB >/dev/null)
deb=$(ls "$build"/veltrix2_*.deb)
echo "== $deb"
dpkg-deb -I "$deb"
dpkg-deb -c "$deb"
dpkg-deb -x "$deb" "$root"
bin=$root/usr/bin
dpkg-deb -f "$deb" Depends | grep -q 'libc6' || { echo "Depends lacks libc6"; exit 1; }
dpkg-deb -f "$deb" Depends | grep -q 'libbenchmark' || { echo "Depends lacks Google Benchmark"; exit 1; }
for recommended in python3-matplotlib python3-scipy python3-jsonschema; do
    dpkg-deb -f "$deb" Recommends | grep -q "$recommended" || { echo "Recommends lacks $recommended"; exit 1; }
done
"$bin/veltrix2" 0 2>/dev/null | grep -q '^Composite Score:'
"$bin/veltrix2" --version | grep -qx "tuning: portable, dispatched"
"$bin/veltrix2-sweep" --benchmark_list_tests | grep -q '^Report/LU/100$'
for program in veltrix2 veltrix2-sweep veltrix2-plot veltrix2-compare veltrix2-results veltrix2-bisect; do
    MANWIDTH=80 man -l "$root/usr/share/man/man1/$program.1.gz" | grep -q '^NAME' ||
        { echo "no manual page for $program"; exit 1; }
done
# The manuals name the files where the package puts them.
for page in veltrix2 veltrix2-results; do
    gzip -dc "$root/usr/share/man/man1/$page.1.gz" | grep -qF '/usr/share/veltrix2/record.schema.json' ||
        { echo "$page(1) does not name the installed schema"; exit 1; }
done
# The manual's example of --version has the packaged build's tuning line.
MANWIDTH=80 man -l "$root/usr/share/man/man1/veltrix2.1.gz" | sed 's/^ *//' |
    grep -qx "tuning: portable, dispatched" || { echo "veltrix2(1) lacks the build's tuning"; exit 1; }
"$bin/veltrix2-sweep" --benchmark_filter='^(FFT/1024|SOR/64|LU/64|Sparse/1000/5000|MonteCarlo/1024)$' \
    --benchmark_min_time=0.01 --benchmark_format=json >"$root/sweep.json" 2>/dev/null
"$bin/veltrix2-plot" "$root/sweep.json" >/dev/null
test -s "$root/sweep.png"
for program in veltrix2-plot veltrix2-compare veltrix2-results veltrix2-bisect; do "$bin/$program" --help >/dev/null; done
test -s "$root/usr/share/veltrix2/record.schema.json"
# The package's own record is one its results store accepts.
"$bin/veltrix2" --json "$root/record.json" 0 >/dev/null 2>&1
/usr/bin/python3 "$bin/veltrix2-results" --db "$root/results.sqlite" add "$root/record.json" >/dev/null ||
    { echo "the results store refuses the package's own record"; exit 1; }
"$bin/veltrix2-compare" --runs 1 --min-time 0 "$bin/veltrix2" "$bin/veltrix2" | grep -q '^LU '
test -s "$root/usr/share/doc/veltrix2/copyright"
gzip -dc "$root/usr/share/doc/veltrix2/changelog.gz" | head -1 | grep -q "^veltrix2 ($(dpkg-deb -f "$deb" Version)) " ||
    { echo "the changelog does not open with the package's version"; exit 1; }
# The binaries are stripped of their symbols.
for program in veltrix2 veltrix2-sweep; do
    if readelf -S "$bin/$program" | grep -q '\.symtab'; then echo "$program is not stripped"; exit 1; fi
done
test -s "$root/usr/share/doc/veltrix2/README.md"
test -s "$root/usr/share/doc/veltrix2/docs/sweep.png"
# Debian's own checks of a package, where lintian is installed: no error
# (lintian's status is not 0 when it finds one, or when it cannot check).
# LINTIAN_LOG=FILE keeps its findings.
if command -v lintian >/dev/null; then
    log=${LINTIAN_LOG:-$root/lintian.txt}
    status=0
    lintian --fail-on error --display-info "$deb" >"$log" 2>&1 || status=$?
    cat "$log"
    if [ "$status" != 0 ] || grep -q '^E: ' "$log"; then echo "lintian: status $status, errors above"; exit 1; fi
else
    echo "lintian not installed: the package's Debian checks not run"
fi
echo "package: the programs run, the manual pages render, the chart is drawn"
