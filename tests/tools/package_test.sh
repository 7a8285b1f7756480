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
dpkg-deb -f "$deb" Recommends | grep -q 'python3-matplotlib'
"$bin/veltrix2" 0 2>/dev/null | grep -q '^Composite Score:'
"$bin/veltrix2" --version | grep -qx "tuning: portable, dispatched"
"$bin/veltrix2-sweep" --benchmark_list_tests | grep -q '^Report/LU/100$'
for page in veltrix2 veltrix2-sweep; do
    MANWIDTH=80 man -l "$root/usr/share/man/man1/$page.1"* | grep -q '^NAME'
done
"$bin/veltrix2-sweep" --benchmark_filter='^(FFT/1024|SOR/64|LU/64|Sparse/1000/5000|MonteCarlo/1024)$' \
    --benchmark_min_time=0.01 --benchmark_format=json >"$root/sweep.json" 2>/dev/null
"$bin/veltrix2-plot" "$root/sweep.json" >/dev/null
test -s "$root/sweep.png"
for program in veltrix2-plot veltrix2-compare; do "$bin/$program" --help >/dev/null; done
test -s "$root/usr/share/doc/veltrix2/README.md"
test -s "$root/usr/share/doc/veltrix2/docs/sweep.png"
echo "package: the programs run, the manual pages render, the chart is drawn"
