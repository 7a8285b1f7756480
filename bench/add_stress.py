#!/usr/bin/python3
"""Concurrent adds to one results database: none may be lost.

    bench/add_stress.py [--rounds 20] [--processes 8] [--records 25] [--busy 0]

Each round starts PROCESSES writers together on a fresh database; each
writer stores its RECORDS records one add at a time, every add the whole
veltrix2-results add command (its command line, opening and migrating the
database, reading and checking the record, the write), run in the writer's
own process so that no interpreter start dilutes the contention. BUSY
processes that only spin run beside them as extra load. After the round the
database must hold every record, each with all its samples, and every add
must have ended with status 0. The defaults make 4000 adds, enough to see a
loss of one add in a thousand. Prints one line a round and a summary; exits
with status 1 when any add was lost or refused.
"""
import argparse
import contextlib
import io
import os
import random
import shutil
import signal
import sqlite3
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path[:0] = [os.path.join(HERE, "..", "tools"), os.path.join(HERE, "..", "tests", "tools")]
sys.dont_write_bytecode = True
import record_fixture as fixture  # noqa: E402
from veltrix2 import results_cli  # noqa: E402


def make_records(folder, processes, records):
    """The record files of each writer, each record different from every
    other (its host, its start and its rates); {writer: [(path, samples)]}."""
    files = {}
    for w in range(processes):
        files[w] = []
        for i in range(records):
            r = fixture.record(random.Random(w * 100003 + i), host="writer%d" % w, when=i,
                               repetitions=1 + i % 3)
            path = fixture.write(os.path.join(folder, "w%d-%d.json" % (w, i)), r)
            files[w].append((path, 5 * r["repetitions"]))
    return files


def add(db, path):
    """veltrix2-results --db DB add PATH in this process: its status."""
    sys.argv = ["veltrix2-results", "--db", db, "add", path]
    try:
        with contextlib.redirect_stdout(io.StringIO()):
            results_cli.main()
    except SystemExit as e:
        return e.code if isinstance(e.code, int) else 1
    return 0


def writer(db, paths, start_fd, start_write):
    """A writer's process: waits for the start (the start pipe's every write
    end closed), adds each record, and exits with the number of adds that
    did not end with status 0."""
    os.close(start_write)
    os.read(start_fd, 1)
    failed = 0
    for path in paths:
        failed += add(db, path) != 0
    os._exit(min(failed, 255))


def spin():
    signal.signal(signal.SIGTERM, signal.SIG_DFL)
    while True:
        pass


def fork(function, *args):
    pid = os.fork()
    if pid == 0:
        try:
            function(*args)
        finally:
            os._exit(127)
    return pid


def one_round(folder, files):
    """One round on a fresh database: (adds lost, adds refused)."""
    db = os.path.join(folder, "results.sqlite")
    for suffix in ("", "-wal", "-shm"):
        with contextlib.suppress(FileNotFoundError):
            os.remove(db + suffix)
    start_read, start_write = os.pipe()
    pids = [fork(writer, db, [p for p, _ in paths], start_read, start_write)
            for paths in files.values()]
    os.close(start_read)
    os.close(start_write)  # every writer's read returns at once: they start together
    refused = 0
    for pid in pids:
        _, status = os.waitpid(pid, 0)
        refused += os.waitstatus_to_exitcode(status) if os.WIFEXITED(status) else 1000
    con = sqlite3.connect(db)
    try:
        stored = {row[0]: row[1] for row in con.execute(
            "SELECT source, (SELECT count(*) FROM samples WHERE run = runs.id) FROM runs")}
    finally:
        con.close()
    lost = 0
    for paths in files.values():
        for path, samples in paths:
            lost += stored.get(path) != samples
    return lost, refused


def main():
    p = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    p.add_argument("--rounds", type=int, default=20)
    p.add_argument("--processes", type=int, default=8)
    p.add_argument("--records", type=int, default=25, help="records a writer adds")
    p.add_argument("--busy", type=int, default=0, help="spinning processes beside the writers")
    o = p.parse_args()
    folder = tempfile.mkdtemp(prefix="veltrix2-add-stress-")
    spinners = [fork(spin) for _ in range(o.busy)]
    started = time.monotonic()
    total_lost = total_refused = 0
    try:
        files = make_records(folder, o.processes, o.records)
        for n in range(o.rounds):
            t = time.monotonic()
            lost, refused = one_round(folder, files)
            total_lost += lost
            total_refused += refused
            print("round %d: %d adds, %d lost, %d refused, %.1f s"
                  % (n + 1, o.processes * o.records, lost, refused, time.monotonic() - t), flush=True)
    finally:
        for pid in spinners:
            os.kill(pid, signal.SIGTERM)
            os.waitpid(pid, 0)
        shutil.rmtree(folder, ignore_errors=True)
    adds = o.rounds * o.processes * o.records
    print("add_stress: %d adds by %d processes in %d rounds, %d busy: %d lost, %d refused, %.1f s"
          % (adds, o.processes, o.rounds, o.busy, total_lost, total_refused,
             time.monotonic() - started))
    return 1 if total_lost or total_refused else 0


if __name__ == "__main__":
    sys.exit(main())
