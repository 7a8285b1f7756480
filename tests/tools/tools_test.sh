#!/bin/sh
# The companion programs as a user meets them: each answers --help with
# status 0, and a missing or wrong input with one line on standard error and
# status 1, never a traceback.
set -u
sweep=$1 plot=$2 compare=$3 veltrix2=$4
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
failed=0

# expect_failure NAME COMMAND...: status 1, nothing on stdout, one line on stderr.
expect_failure() {
    name=$1
    shift
    "$@" >"$tmp/out" 2>"$tmp/err"
    status=$?
    lines=$(wc -l <"$tmp/err")
    if [ "$status" != 1 ] || [ "$lines" != 1 ] || [ -s "$tmp/out" ] || grep -q Traceback "$tmp/err"; then
        echo "FAIL $name: status $status, $lines lines on stderr:"
        cat "$tmp/out" "$tmp/err"
        failed=1
    fi
}

# expect_help NAME WORD COMMAND...: status 0 and WORD in the help on stdout.
expect_help() {
    name=$1 word=$2
    shift 2
    if ! "$@" >"$tmp/out" 2>"$tmp/err" || ! grep -q -- "$word" "$tmp/out"; then
        echo "FAIL $name --help"
        cat "$tmp/out" "$tmp/err"
        failed=1
    fi
}

expect_help veltrix2 "minimum_time" "$veltrix2" --help
expect_help veltrix2-sweep "efficiency" "$sweep" --help
expect_help veltrix2-plot "PREFIX" "$plot" --help
expect_help veltrix2-compare "median" "$compare" --help

printf '{' >"$tmp/broken.json"
printf '[1, 2]' >"$tmp/list.json"
printf '{"benchmarks": [{"name": "x"}]}' >"$tmp/foreign.json"
printf '{"benchmarks": "none"}' >"$tmp/odd.json"
expect_failure "plot, no argument" "$plot"
expect_failure "plot, missing file" "$plot" "$tmp/missing.json"
expect_failure "plot, a folder" "$plot" "$tmp"
expect_failure "plot, broken JSON" "$plot" "$tmp/broken.json"
expect_failure "plot, not an object" "$plot" "$tmp/list.json"
expect_failure "plot, no sweep results" "$plot" "$tmp/foreign.json"
expect_failure "plot, odd benchmarks" "$plot" "$tmp/odd.json"
expect_failure "compare, one executable" "$compare" "$veltrix2"
expect_failure "compare, missing executable" "$compare" "$veltrix2" "$tmp/missing"
expect_failure "compare, not a benchmark" "$compare" --min-time 0 "$veltrix2" /bin/true
expect_failure "compare, a failing program" "$compare" --min-time 0 "$veltrix2" /bin/false
expect_failure "compare, bad rounds" "$compare" --runs 0 "$veltrix2" "$veltrix2"
expect_failure "sweep, unknown flag" "$sweep" --benchmark_nonsense
expect_failure "veltrix2, minimum time nan" sh -c "\"$veltrix2\" nan 2>&1 >/dev/null | head -1 >&2; exit 1"

# A working comparison names both executables and gives medians, spreads, ratios.
"$compare" --runs 1 --min-time 0 "$veltrix2" "$veltrix2" >"$tmp/out" 2>"$tmp/err" || { echo "FAIL compare"; cat "$tmp/err"; failed=1; }
grep -q "\[2\] $veltrix2" "$tmp/out" && grep -q "^LU .*(.*-.*).*1.000" "$tmp/out" ||
    { echo "FAIL compare output"; cat "$tmp/out"; failed=1; }

# Fakes that print a report with one rate per round, from a list each:
# A 100 100 400, B 200 400 400, C as A. Each logs its name when it runs
# (but not when asked for its help, which measures nothing).
fake() {
    printf '#!/bin/sh\n[ "$1" = --help ] && exit 0\necho %s >>"%s/order"\n' "$1" "$tmp" >"$tmp/$1"
    printf 'n=$(cat "%s/%s.n" 2>/dev/null || echo 0); echo $((n + 1)) >"%s/%s.n"\n' "$tmp" "$1" "$tmp" "$1" >>"$tmp/$1"
    printf 'set -- %s; shift "$n"; r=$1\n' "$2" >>"$tmp/$1"
    printf 'echo "Composite Score: $r"\n' >>"$tmp/$1"
    printf 'for k in FFT SOR "MonteCarlo:" "Sparse matmult" LU; do echo "$k Mflops: $r"; done\n' >>"$tmp/$1"
    chmod +x "$tmp/$1"
}
fake A "100 100 400"
fake B "200 400 400"
fake C "100 100 400"
"$compare" --runs 3 "$tmp/A" "$tmp/B" "$tmp/C" >"$tmp/out" 2>"$tmp/err" || { echo "FAIL compare, fakes"; cat "$tmp/err"; failed=1; }
# The order turns by one each round: A B C, B C A, C A B.
order=$(tr -d '\n' <"$tmp/order")
[ "$order" = ABCBCACAB ] || { echo "FAIL compare order: $order"; failed=1; }
# B: medians 400 / 100 give the ratio 4; the rounds' ratios 2, 4, 1 give the
# paired ratio 2. C runs as A: 1 and 1.
grep -q "^LU  *100.00 (100.00-400.00)  1.000  1.000  *400.00 (200.00-400.00)  4.000  2.000  *100.00 (100.00-400.00)  1.000  1.000$" "$tmp/out" ||
    { echo "FAIL compare ratios"; cat "$tmp/out"; failed=1; }

[ "$failed" = 0 ] && echo "tools: help and bad inputs as expected"
exit "$failed"
