#!/usr/bin/env bash
# The fleet recipe of docs/fleet.md, run for real on a one-node Slurm cluster
# started here: its own munge key and munged, a generated slurm.conf, and
# slurmctld and slurmd on this machine, everything under one temporary
# directory. The batch script is the document's own, as it stands. The node's
# record must arrive holding every processor the job could use, and
# veltrix2-results must store it and show the host in its fleet view. Every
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
    say "FAIL $*"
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
        for log in "$tmp"/munged.log "$tmp"/*.out; do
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

start=$EPOCHREALTIME
mkdir -m 700 "$tmp/munge-key"
mkdir -m 755 "$tmp/munge"
mkdir "$tmp/state" "$tmp/spool" "$tmp/bin" "$tmp/data"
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
cat >"$conf" <<EOF
ClusterName=veltrix2-test
SlurmctldHost=$node(127.0.0.1)
SlurmctldPort=$ctld_port
SlurmdPort=$slurmd_port
SlurmUser=root
SlurmdUser=root
AuthType=auth/munge
AuthInfo=socket=$socket
CredType=cred/munge
StateSaveLocation=$tmp/state
SlurmdSpoolDir=$tmp/spool
SlurmctldPidFile=$tmp/slurmctld.pid
SlurmdPidFile=$tmp/slurmd.pid
SlurmctldLogFile=$tmp/slurmctld.log
SlurmdLogFile=$tmp/slurmd.log
ProctrackType=proctrack/linuxproc
TaskPlugin=task/none
SelectType=select/cons_tres
SelectTypeParameters=CR_CPU
JobAcctGatherType=jobacct_gather/none
AccountingStorageType=accounting_storage/none
JobCompType=jobcomp/none
MpiDefault=none
MailProg=/bin/true
ReturnToService=2
KillWait=5
NodeName=$node NodeAddr=127.0.0.1 $hardware State=UNKNOWN
PartitionName=debug Nodes=$node Default=YES MaxTime=INFINITE State=UP
EOF
SLURM_CONF=$conf slurmctld -D </dev/null >"$tmp/slurmctld.out" 2>&1 &
daemons+=("$!")
SLURM_CONF=$conf slurmd -D -N "$node" </dev/null >"$tmp/slurmd.out" 2>&1 &
daemons+=("$!")
node_idle() { [ "$(cluster timeout 15 sinfo --noheader --nodes="$node" --format=%t)" = idle ]; }
wait_for 90 "node $node idle" node_idle
timings+=("start $(since "$start")")
say "node $node idle: $(cluster sinfo --noheader --nodes="$node" --format='%P %D %c %t')"

awk '/^```/ { if (code) { if (text ~ /\n#SBATCH/) { printf "%s", text; exit } code = 0; text = "" }
              else code = ($0 == "```sh"); next }
     code { text = text $0 "\n" }' "$doc" >"$tmp/veltrix2-fleet.sbatch"
grep -q '^#SBATCH' "$tmp/veltrix2-fleet.sbatch" || fail "no batch script in ${doc##*/}"
ln -s "$veltrix2" "$tmp/bin/veltrix2"
ln -s "$results" "$tmp/bin/veltrix2-results"
export PATH=$tmp/bin:$PATH XDG_DATA_HOME=$tmp/data

start=$EPOCHREALTIME
run=$tmp/run
job_status=0
cluster timeout 300 sbatch --wait --nodes=1 --chdir="$tmp" "$tmp/veltrix2-fleet.sbatch" "$run" "$min_time" &
wait "$!" || job_status=$?
timings+=("job $(since "$start")")
for output in "$tmp"/veltrix2-fleet-*.out "$run/$node.txt" "$run/$node.err"; do
    say "${output##*/}:"
    cat "$output" 2>/dev/null || true
done
((job_status == 0)) || fail "sbatch --wait: status $job_status"

record=$run/$node.json
[ -s "$record" ] || fail "no record $record"
summary=$(python3 - "$record" <<'EOF'
import json, os, sys

try:
    record = json.load(open(sys.argv[1]))
    cpus = record["cpus"]
    numbers = [cpu["cpu"] for cpu in cpus]
    problems = []
    if record["schema"] != "veltrix2-record" or record["cpu_mode"] != "each":
        problems.append(f"schema {record['schema']}, cpu_mode {record['cpu_mode']}")
    if sorted(numbers) != sorted(os.sched_getaffinity(0)) or record["machine"]["affinity"] != sorted(numbers):
        problems.append(f"processors {numbers}, affinity {record['machine']['affinity']}, "
                        f"the job's {sorted(os.sched_getaffinity(0))}")
    for cpu in cpus:
        rates = [kernel["rate_mflops"] for kernel in cpu["kernels"]]
        if len(rates) != 5 or not all(rate > 0 for rate in rates) or cpu["verdict"] == "wrong":
            problems.append(f"processor {cpu['cpu']}: rates {rates}, verdict {cpu['verdict']}")
    if record["verdict"] != "ok" or record["exit_status"] != 0:
        problems.append(f"verdict {record['verdict']}, status {record['exit_status']}")
except (OSError, ValueError, KeyError, TypeError) as error:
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
lines=$(grep -c . "$run/$node.txt" || true)
((lines > processors)) || fail "$node.txt: $lines lines for $processors processors"

veltrix2-results add --tag slurm-test "$run"/*.json || fail "veltrix2-results add: status $?"
veltrix2-results fleet tag:slurm-test >"$tmp/fleet.txt" || fail "veltrix2-results fleet: status $?"
say "veltrix2-results fleet tag:slurm-test:"
cat "$tmp/fleet.txt"
grep -qwF "$host" "$tmp/fleet.txt" || fail "fleet does not show host $host"
grep -qw WRONG "$tmp/fleet.txt" && fail "fleet shows a wrong answer"
rows=$(grep -c . "$tmp/fleet.txt" || true)
((rows >= processors)) || fail "fleet: $rows lines for $processors processors"
