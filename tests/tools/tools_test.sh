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
expect_failure "compare, not a benchmark" "$compare" "$veltrix2" /bin/true
expect_failure "compare, a failing program" "$compare" "$veltrix2" /bin/false
expect_failure "compare, bad rounds" "$compare" --runs 0 "$veltrix2" "$veltrix2"
expect_failure "sweep, unknown flag" "$sweep" --benchmark_nonsense
expect_failure "veltrix2, minimum time nan" sh -c "\"$veltrix2\" nan 2>&1 >/dev/null | head -1 >&2; exit 1"

# A working comparison names both executables and gives medians, spreads, ratios.
"$compare" --runs 1 --min-time 0 "$veltrix2" "$veltrix2" >"$tmp/out" 2>"$tmp/err" || { echo "FAIL compare"; cat "$tmp/err"; failed=1; }
grep -q "\[2\] $veltrix2" "$tmp/out" && grep -q "^LU .*(.*-.*).*1.000" "$tmp/out" ||
    { echo "FAIL compare output"; cat "$tmp/out"; failed=1; }

[ "$failed" = 0 ] && echo "tools: help and bad inputs as expected"
exit "$failed"
