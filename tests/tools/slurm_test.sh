#!/usr/bin/env bash
# The fleet recipe of docs/fleet.md, run for real on a one-node Slurm cluster
# started here: its own munge key and munged, slurmctld and slurmd on this
# machine, everything under one temporary directory. The cluster runs on the
# document's own slurm.conf, with this machine's node line and the test's own
# ports, paths and munge socket in place of the lines that name a real
# cluster's. The batch script and the recipe's script are the document's, as
# they stand.
#
# With the real veltrix2 on the node, the recipe must end with status 0, the
# node's record must hold every processor the job could use, measured three
# times, with the machine's figures (each kernel's median over the
# processors, the median of their composites) at its top, and the recipe
# must have stored it and shown the host in its fleet view. Ten copies of
# that record, each with a host name of its own (one with every rate scaled
# by 0.8), must each be stored and be a host of the fleet, and that one host
# alone flagged slow.
# Then the node delivers no record, an empty or cut one, one that is not a
# record, or a wrong answer, by a veltrix2 of the test's on its PATH; the
# recipe runs again where an earlier record lies; its job is cancelled while
# another job holds the node; the node is drained. Each time the recipe must
# end with status 1 and name the reason, whatever sbatch --wait says. Every
# process the cluster started is stopped at the end, whatever happened.
#
# Usage, as root: slurm_test.sh VELTRIX2 VELTRIX2_RESULTS [MINIMUM_TIME]
set -euo pipefail

if (($# < 2)); then
    echo "usage: slurm_test.sh VELTRIX2 VELTRIX2_RESULTS [MINIMUM_TIME]" >&2
    exit 1
fi
veltrix2=$(realpath "$1")
results=$(realpath "$2")
min_time=${3:-0.01}
doc=$(dirname "$(realpath "$0")")/../../docs/fleet.md
if [ "$(id -u)" != 0 ]; then
    echo "slurm_test: must run as root: slurmd starts each job as its user" >&2
    exit 1
fi

missing=()
for package in slurm-wlm munge; do
    dpkg -s "$package" >/dev/null 2>&1 || missing+=("$package")
done
if ((${#missing[@]})); then
    DEBIAN_FRONTEND=noninteractive apt-get install -y -q "${missing[@]}" >/dev/null
fi

tmp=$(mktemp -d /tmp/veltrix2-slurm.XXXXXX)
chmod 755 "$tmp"
conf=$tmp/slurm.conf
node=$(hostname -s)
timings=()
daemons=()

say() { echo "slurm: $*"; }
since() { awk -v a="$1" -v b="$EPOCHREALTIME" 'BEGIN { printf "%.1f s", b - a }'; }
cluster() { SLURM_CONF=$conf "$@"; }
fail() {
    say "FAIL $*" >&2
    exit 1
}

# wait_for SECONDS WHAT COMMAND...: run COMMAND until it succeeds.
wait_for() {
    local deadline=$((SECONDS + $1)) what=$2
    shift 2
    until "$@" >/dev/null 2>&1; do
        ((SECONDS < deadline)) || fail "$what not within $1 s"
        sleep 0.2
    done
}

# Every process of this cluster carries its configuration's path, which no
# other process has: the daemons, the job's steps and tasks, the clients.
# The daemons are asked to stop first; what is left of the jobs is killed.
cluster_pids() {
    local environ pid
    for environ in /proc/[0-9]*/environ; do
        pid=${environ#/proc/}
        pid=${pid%/environ}
        if grep -qzxF "SLURM_CONF=$conf" "$environ" 2>/dev/null; then echo "$pid"; fi
    done
}

# stop_pids SECONDS PID...: TERM, then KILL what is left after SECONDS.
stop_pids() {
    local deadline=$((SECONDS + $1)) pid
    shift
    (($#)) || return 0
    kill -TERM "$@" 2>/dev/null
    for pid in "$@"; do
        while kill -0 "$pid" 2>/dev/null && ((SECONDS < deadline)); do sleep 0.1; done
        kill -KILL "$pid" 2>/dev/null
    done
    return 0
}

stop() {
    local status=$? start=$EPOCHREALTIME log pid
    trap - EXIT
    set +e
    if ((status)); then
        for log in "$tmp"/munged.log "$tmp"/slurmctld.log "$tmp"/slurmd.log; do
            [ -s "$log" ] && { echo "-- ${log##*/}:"; tail -n 20 "$log"; }
        done
    fi
    stop_pids 15 "${daemons[@]}"
    for pid in $(cluster_pids); do kill -KILL "$pid" 2>/dev/null; done
    [ -s "$tmp/munge/munged.pid" ] && stop_pids 5 "$(cat "$tmp/munge/munged.pid")"
    rm -rf "$tmp"
    timings+=("stop $(since "$start")")
    say "times: ${timings[*]}"
    if ((status)); then say "failed"; else say "passed"; fi
    exit "$status"
}
trap stop EXIT
trap 'exit 1' INT TERM HUP

# block LANGUAGE PATTERN: the text of the one fenced block of the document in
# LANGUAGE (empty for a plain fence) that holds a line matching PATTERN, its
# indentation removed.
block() {
    local found
    found=$(awk -v language="$1" -v pattern="$2" '
        !code && /^ *```/ {
            code = 1; indent = index($0, "`") - 1; keep = substr($0, indent + 4) == language
            text = ""; hit = 0; next
        }
        code && /^ *```$/ {
            if (keep && hit) { blocks++; out = text }
            code = 0; next
        }
        code {
            line = $0
            for (i = 0; i < indent && substr(line, 1, 1) == " "; i++) line = substr(line, 2)
            text = text line "\n"; if (line ~ pattern) hit = 1
        }
        END { if (blocks == 1) printf "%s", out; else exit 1 }' "$doc") ||
        fail "${doc##*/} has no single \`\`\`$1 block with a line matching $2"
    printf '%s\n' "$found"
}

start=$EPOCHREALTIME
mkdir -m 700 "$tmp/munge-key"
mkdir -m 755 "$tmp/munge"
mkdir "$tmp/state" "$tmp/spool" "$tmp/recipe"
mungekey --create --keyfile="$tmp/munge-key/munge.key"
socket=$tmp/munge/munge.socket
munged --socket="$socket" --key-file="$tmp/munge-key/munge.key" --pid-file="$tmp/munge/munged.pid" \
    --log-file="$tmp/munged.log" --seed-file="$tmp/munge/munged.seed" </dev/null
wait_for 20 "munged" sh -c "munge -n -S '$socket' | unmunge -S '$socket'"

read -r ctld_port slurmd_port < <(python3 -c '
import socket
ports = [socket.socket() for _ in range(2)]
for s in ports:
    s.bind(("", 0))
print(*(s.getsockname()[1] for s in ports))')
hardware=$(slurmd -C | sed -n '1{s/^NodeName=[^ ]* //;s/ RealMemory=[0-9]*//;p}')
# The document's configuration, less the lines that name its machines and
# the daemons' files; this cluster's in their place. slurmctld runs as the
# document's user and keeps its state in a directory of that user's.
local_keys='SlurmctldHost|SlurmdUser|StateSaveLocation|SlurmdSpoolDir|Slurmctld(Pid|Log)File|'
local_keys+='Slurmd(Pid|Log)File|NodeName|AuthInfo|SlurmctldPort|SlurmdPort|MailProg|KillWait'
block "" '^SlurmctldHost=' >"$tmp/doc.conf"
grep -Ev "^($local_keys)=" "$tmp/doc.conf" >"$conf"
cat >>"$conf" <<EOF
SlurmctldHost=$node(127.0.0.1)
SlurmctldPort=$ctld_port
SlurmdPort=$slurmd_port
SlurmdUser=root
AuthInfo=socket=$socket
StateSaveLocation=$tmp/state
SlurmdSpoolDir=$tmp/spool
SlurmctldPidFile=$tmp/slurmctld.pid
SlurmdPidFile=$tmp/slurmd.pid
SlurmctldLogFile=$tmp/slurmctld.log
SlurmdLogFile=$tmp/slurmd.log
MailProg=/bin/true
KillWait=5
NodeName=$node NodeAddr=127.0.0.1 $hardware State=UNKNOWN
EOF
chown "$(sed -n 's/^SlurmUser=//p' "$conf" | grep . || echo root):" "$tmp/state"
partition=$(sed -n 's/^PartitionName=\([^ ]*\).*/\1/p' "$conf")
[ -n "$partition" ] || fail "${doc##*/}: the configuration has no partition"
SLURM_CONF=$conf slurmctld -D </dev/null >"$tmp/slurmctld.out" 2>&1 &
daemons+=("$!")
SLURM_CONF=$conf slurmd -D -N "$node" </dev/null >"$tmp/slurmd.out" 2>&1 &
daemons+=("$!")
node_idle() { [ "$(cluster timeout 15 sinfo --noheader --nodes="$node" --format=%t)" = idle ]; }
wait_for 120 "node $node idle" node_idle
timings+=("start $(since "$start")")
say "node $node idle: $(cluster sinfo --noheader --nodes="$node" --format='%P %D %c %t')"

block sh '^#SBATCH' >"$tmp/recipe/veltrix2-fleet.sbatch"
# A limit no run of the recipe reaches, on a busy machine too: a recipe that
# waits without end fails the test instead of holding it.
recipe_limit=$(awk -v cpus="$(nproc)" -v t="$min_time" 'BEGIN { printf "%d", 200 + cpus * 80 * t }')
block sh '^sbatch --wait' >"$tmp/recipe/veltrix2-fleet.sh"

# run_recipe CASE: runs the document's script for the partition as a user
# whose home is $tmp/CASE, with $tmp/CASE/bin first on the PATH of the recipe
# and of the node's job, its output in $tmp/CASE/out and err.
run_recipe() {
    cd "$tmp/$1" && HOME=$tmp/$1 PATH=$tmp/$1/bin:$PATH XDG_DATA_HOME='' \
        cluster timeout "$recipe_limit" sh "$tmp/recipe/veltrix2-fleet.sh" "$partition" "$min_time" \
        >"$tmp/$1/out" 2>"$tmp/$1/err"
}

# recipe CASE: run_recipe, its status left in recipe_status.
recipe() {
    local start=$EPOCHREALTIME
    recipe_status=0
    (run_recipe "$1") || recipe_status=$?
    timings+=("$1 $(since "$start")")
}

# show CASE: the recipe's output and what the node wrote.
show() {
    local file
    for file in "$tmp/$1"/out "$tmp/$1"/err "$tmp/$1"/veltrix2/*/*; do
        [ -f "$file" ] || continue
        case $file in *.json) continue ;; esac
        say "$1: ${file#"$tmp/$1/"}:"
        cat "$file"
    done
}

# new_case CASE: its home, with veltrix2-results (the real one) on its PATH.
new_case() {
    mkdir -p "$tmp/$1/bin"
    ln -s "$results" "$tmp/$1/bin/veltrix2-results"
}

# node_veltrix2 CASE ACTION: the case's veltrix2, which finds the record's
# name among its arguments, $json, then runs ACTION, a line of sh (FIXTURE
# standing for a record the real veltrix2 wrote).
node_veltrix2() {
    rm -f "$tmp/$1/bin/veltrix2"
    cat >"$tmp/$1/bin/veltrix2" <<EOF
#!/bin/sh
json=
while [ \$# -gt 0 ]; do
    if [ "\$1" = --json ]; then json=\$2; fi
    shift
done
${2//FIXTURE/$tmp/fixture.json}
EOF
    chmod +x "$tmp/$1/bin/veltrix2"
}

# ended LABEL CASE MESSAGE: the recipe's run in CASE's home ended with status
# 1, and a line of its standard error begins with MESSAGE (an extended
# regular expression).
ended() {
    if ((recipe_status != 1)) || ! grep -qE "^$3" "$tmp/$2/err"; then
        show "$2"
        fail "$1: status $recipe_status, not 1 with '$3'"
    fi
    say "$1: status 1, $(grep -m1 -E "^$3" "$tmp/$2/err")"
}

# stored CASE: the host of each run stored in the case's database, a line each.
stored() {
    HOME=$tmp/$1 XDG_DATA_HOME='' "$results" export --json |
        python3 -c 'import json, sys; print(*(r["record"]["machine"]["host"] for r in json.load(sys.stdin)), sep="\n")'
}

# host_copies RECORD DIR COUNT [SLOW FACTOR]: COUNT copies of RECORD in DIR,
# host-01.json ..., each whose host is its name; copy number SLOW has every
# rate and composite (each *_mflops number, at every level) times FACTOR.
host_copies() {
    python3 - "$@" <<'EOF'
import json, os, sys

path, directory, count = sys.argv[1], sys.argv[2], int(sys.argv[3])
slow, factor = (int(sys.argv[4]), float(sys.argv[5])) if len(sys.argv) > 5 else (0, 1.0)


def scaled(value, factor):
    if isinstance(value, dict):
        return {key: item * factor if key.endswith("_mflops") and isinstance(item, (int, float))
                and not isinstance(item, bool) else scaled(item, factor) for key, item in value.items()}
    if isinstance(value, list):
        return [scaled(item, factor) for item in value]
    return value


with open(path) as f:
    record = json.load(f)
for number in range(1, count + 1):
    copy = scaled(record, factor if number == slow else 1.0)
    copy["machine"]["host"] = f"host-{number:02d}"
    with open(os.path.join(directory, f"host-{number:02d}.json"), "w") as f:
        json.dump(copy, f)
EOF
}

# ---- The real veltrix2 on the node.
new_case real
ln -s "$veltrix2" "$tmp/real/bin/veltrix2"
recipe real
show real
((recipe_status == 0)) || fail "the recipe: status $recipe_status with every node's record"
runs=("$tmp"/real/veltrix2/*/)
((${#runs[@]} == 1)) || fail "the recipe made ${#runs[@]} run directories"
record=${runs[0]}$node.json
[ -s "$record" ] || fail "no record $record"
# Slurm's count of the node's processors, from the node's line: the job,
# given the whole node, may use them all.
node_cpus=$(sed -n 's/^\(.* \)\{0,1\}CPUs=\([0-9]*\).*/\2/p' <<<"$hardware")
summary=$(python3 - "$record" "$node_cpus" <<'EOF'
import json, statistics, sys

try:
    record = json.load(open(sys.argv[1]))
    cpus = record["cpus"]
    numbers = [cpu["cpu"] for cpu in cpus]
    problems = []
    if record["schema"] != "veltrix2-record" or record["cpu_mode"] != "each":
        problems.append(f"schema {record['schema']}, cpu_mode {record['cpu_mode']}")
    if record["repetitions"] != 3 or any(len(kernel["samples"]) != 3 for kernel in record["kernels"]):
        problems.append(f"repetitions {record['repetitions']}, not 3")
    if record["machine"]["affinity"] != sorted(numbers) or len(numbers) != int(sys.argv[2]):
        problems.append(f"processors {numbers}, affinity {record['machine']['affinity']}, "
                        f"the node's {sys.argv[2]} processors")
    for cpu in cpus:
        rates = [kernel["rate_mflops"] for kernel in cpu["kernels"]]
        if len(rates) != 5 or not all(rate > 0 for rate in rates) or cpu["verdict"] == "wrong":
            problems.append(f"processor {cpu['cpu']}: rates {rates}, verdict {cpu['verdict']}")
    # The machine's figures at the top: medians over the processors.
    composite = statistics.median(cpu["composite_mflops"] for cpu in cpus)
    if record["composite_mflops"] != composite:
        problems.append(f"composite {record['composite_mflops']}, the processors' median {composite}")
    for k, kernel in enumerate(record["kernels"]):
        median = statistics.median(cpu["kernels"][k]["rate_mflops"] for cpu in cpus)
        if kernel["rate_mflops"] != median:
            problems.append(f"{kernel['name']} {kernel['rate_mflops']}, the processors' median {median}")
    if record["verdict"] != "ok" or record["exit_status"] != 0:
        problems.append(f"verdict {record['verdict']}, status {record['exit_status']}")
except (OSError, ValueError, KeyError, TypeError, statistics.StatisticsError) as error:
    problems = [f"unreadable: {error!r}"]
for problem in problems:
    print(problem, file=sys.stderr)
if problems:
    sys.exit(1)
print(record["machine"]["host"], len(cpus))
EOF
) || fail "the record of $node"
read -r host processors <<<"$summary"
say "record $node.json: host $host, $processors processors"
lines=$(grep -c . "${runs[0]}$node.txt" || true)
((lines > processors)) || fail "$node.txt: $lines lines for $processors processors"
[ "$(stored real)" = "$host" ] || fail "the store holds hosts '$(stored real)', not $host alone"
grep -qE "^$host +" "$tmp/real/out" || fail "the recipe's fleet view does not show host $host"
grep -qw WRONG "$tmp/real/out" && fail "the fleet view shows a wrong answer"
rows=$(grep -cE "^ +$host cpu [0-9]+ " "$tmp/real/out" || true)
((rows == processors)) || fail "the fleet view has $rows rows of processors for $processors"
cp "$record" "$tmp/fixture.json"

# ---- Ten hosts of that record, host-07's rates 0.8 times the others':
# each is stored and is a host of the fleet.
mkdir "$tmp/copies"
host_copies "$tmp/fixture.json" "$tmp/copies" 10 7 0.8
export XDG_DATA_HOME=$tmp/copies/data
"$results" add --tag copies "$tmp"/copies/host-*.json >"$tmp/copies/add.txt" || fail "veltrix2-results add of the copies"
stored_copies=$(grep -c ': stored as run ' "$tmp/copies/add.txt" || true)
((stored_copies == 10)) || { cat "$tmp/copies/add.txt"; fail "$stored_copies of the 10 copies stored"; }
"$results" fleet tag:copies >"$tmp/copies/fleet.txt" || fail "veltrix2-results fleet of the copies"
for number in $(seq -w 1 10); do
    grep -qE "^host-$number +" "$tmp/copies/fleet.txt" || { cat "$tmp/copies/fleet.txt"; fail "fleet lacks host-$number"; }
done
# The host rows (a processor's row is indented): host-07 alone is slow,
# judged by the median of its processors' composites.
slow_hosts=$(grep -E '^host-[0-9]+ ' "$tmp/copies/fleet.txt" | grep -wE 'slow' | cut -d' ' -f1 | paste -sd' ')
[ "$slow_hosts" = host-07 ] || { cat "$tmp/copies/fleet.txt"; fail "slow hosts '$slow_hosts', not host-07 alone"; }
grep -qw WRONG "$tmp/copies/fleet.txt" && { cat "$tmp/copies/fleet.txt"; fail "the copies' fleet shows a wrong answer"; }
unset XDG_DATA_HOME

# ---- The node delivers no record, or one the store refuses: a veltrix2 of
# the test's on the node's PATH does what its row says. The recipe must end
# with status
# 1, and one line of its standard error must begin with the row's last field
# (NODE standing for the node's name).
# The actions are text of the node's script, expanded there.
# shellcheck disable=SC2016
cases=(
    'silent|exit 0|veltrix2-fleet: no record from NODE '
    'failing|echo "veltrix2: cannot start" >&2; exit 2|veltrix2-fleet: no record from NODE '
    'truncated|size=$(wc -c <FIXTURE); head -c $((size / 2)) FIXTURE >"$json"|veltrix2-results: refused [^ ]*/NODE.json: not JSON'
    'empty|: >"$json"|veltrix2-results: refused [^ ]*/NODE.json: not JSON'
    'not-a-record|echo "{}" >"$json"|veltrix2-results: refused [^ ]*/NODE.json: not a veltrix2 record'
    'wrong-answer|cp FIXTURE "$json"; exit 1|veltrix2-fleet: the job ended with status 1:'
)
for entry in "${cases[@]}"; do
    IFS='|' read -r name action message <<<"$entry"
    message=${message//NODE/$node}
    new_case "$name"
    node_veltrix2 "$name" "$action"
    recipe "$name"
    ended "$name" "$name" "$message"
done
# A record of a wrong answer is stored all the same.
[ "$(stored wrong-answer)" = "$host" ] || fail "wrong-answer: the store holds '$(stored wrong-answer)'"

# ---- Again where the node's first record is, the node now delivering none:
# the record of the run before is not this run's. The run's directory is
# named by the second it starts in, so this one starts in a later second.
node_veltrix2 real 'exit 0'
sleep 1.1
recipe real
ended again real "veltrix2-fleet: no record from $node "

# ---- The job is cancelled while it waits for the node, which another job
# holds: sbatch --wait then ends with status 0, and only the records tell.
new_case cancelled
ln -s "$veltrix2" "$tmp/cancelled/bin/veltrix2"
holder=$(cluster sbatch --parsable --exclusive --nodes=1 --job-name=holder --output=/dev/null \
    --wrap='sleep 900')
holding() { [ "$(cluster squeue --noheader --jobs="$holder" --format=%T)" = RUNNING ]; }
wait_for 120 "the job that holds the node" holding
start=$EPOCHREALTIME
(run_recipe cancelled) &
recipe_pid=$!
waiting() { [ -n "$(cluster squeue --noheader --name=veltrix2-fleet --states=PENDING --format=%i)" ]; }
wait_for 120 "the recipe's job pending" waiting
cluster scancel --name=veltrix2-fleet
recipe_status=0
wait "$recipe_pid" || recipe_status=$?
timings+=("cancelled $(since "$start")")
cluster scancel "$holder"
wait_for 120 "node $node idle again" node_idle
ended cancelled cancelled "veltrix2-fleet: no record from $node "

# ---- The partition's one node drained: the recipe refuses at once, naming
# the node and its state, and submits no job.
new_case drained
ln -s "$veltrix2" "$tmp/drained/bin/veltrix2"
cluster scontrol update nodename="$node" state=drain reason=slurm_test
drained() { [ "$(cluster sinfo --noheader --nodes="$node" --format=%t)" = drain ]; }
wait_for 120 "node $node drained" drained
recipe drained
ended drained drained "veltrix2-fleet: partition $partition has no node that can take a job"
grep -qxF "veltrix2-fleet: left out: $node (drain)" "$tmp/drained/err" || { show drained; fail "drained: $node not named"; }
if grep -q '^Submitted batch job' "$tmp/drained/out"; then show drained; fail "drained: a job was submitted"; fi
