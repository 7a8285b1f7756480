#!/usr/bin/env python3
"""The record's machine, conditions and processors, value by value, against
what the system's own files say: /proc/meminfo, /proc/cpuinfo, /proc/loadavg,
/sys/devices/system/cpu (caches, topology, frequencies), uname and the
affinity this test gives the run. Then the runs on every processor: each
processor of the affinity set is reached, one after the other and all at
once, seen by a sine that logs the processor it is called on.

Usage: machine_test.py VELTRIX2 PROCESSOR_LOG_LIBRARY

PROCESSOR_LOG_LIBRARY is "none" for a sanitized build, before whose runtime
no library can be preloaded.
"""
import json
import os
import re
import subprocess
import sys
import tempfile
import time
import unittest
from typing import Any, Optional

from emulated import EMULATOR, preload

VELTRIX2, PROCESSOR_LOG = sys.argv[1:3]
SYS_CPU = "/sys/devices/system/cpu"


def read(path: str) -> Optional[str]:
    """The file's text without its last newline, or None when unreadable."""
    try:
        with open(path) as f:
            return f.read().rstrip("\n")
    except OSError:
        return None


def first_processor() -> dict[str, str]:
    """The first block of /proc/cpuinfo, key to value, as a person reads it."""
    fields: dict[str, str] = {}
    for line in (read("/proc/cpuinfo") or "").split("\n"):
        if not line.strip():
            if fields:
                break
            continue
        key, _, value = line.partition(":")
        fields.setdefault(key.strip(), value.strip())
    return fields


def caches_of_cpu0() -> list[dict[str, Any]]:
    """The data and unified caches of processor 0, sizes in bytes (K is 1024)."""
    caches = []
    base = os.path.join(SYS_CPU, "cpu0", "cache")
    index = 0
    while read(os.path.join(base, "index%d" % index, "level")) is not None:
        d = os.path.join(base, "index%d" % index)
        kind = read(os.path.join(d, "type"))
        size = read(os.path.join(d, "size"))
        index += 1
        if kind == "Instruction" or size is None:
            continue
        m = re.fullmatch(r"([0-9]+)([KMG]?)", size)
        assert m, size
        scale = {"": 1, "K": 1024, "M": 1024 ** 2, "G": 1024 ** 3}[m.group(2)]
        caches.append({"level": int(read(os.path.join(d, "level")) or "0"), "type": kind,
                       "size_bytes": int(m.group(1)) * scale})
    return caches


def cpu_list(text: Optional[str]) -> list[int]:
    """The processors of a list such as "0-3,8" ([] for None)."""
    cpus: list[int] = []
    for part in (text or "").split(","):
        if part:
            low, _, high = part.partition("-")
            cpus.extend(range(int(low), int(high or low) + 1))
    return cpus


def chosen_cpus() -> list[int]:
    """Up to three processors of this process's affinity: the first, the last
    and one between, so that processor numbers, core numbers and packages
    differ where the machine lets them."""
    cpus = sorted(os.sched_getaffinity(0))
    picked = sorted({cpus[0], cpus[len(cpus) // 2], cpus[-1]})
    return picked


def run(args: list[str], cpus: list[int], env: Optional[dict[str, str]] = None
        ) -> subprocess.CompletedProcess:
    return subprocess.run([*EMULATOR, VELTRIX2, *args], capture_output=True, text=True, env=env,
                          timeout=900, preexec_fn=lambda: os.sched_setaffinity(0, set(cpus)))


class Machine(unittest.TestCase):
    def setUp(self) -> None:
        self.dir = tempfile.TemporaryDirectory()

    def tearDown(self) -> None:
        self.dir.cleanup()

    def record(self, args: list[str], cpus: list[int]) -> tuple[dict[str, Any], list[list[float]]]:
        """The record of a run with ARGS on CPUS, and every load average
        /proc/loadavg showed from before the run to after it (it changes
        every five seconds; it is read every 10 ms)."""
        path = os.path.join(self.dir.name, "r.json")
        loads: list[list[float]] = []

        def look() -> None:
            text = read("/proc/loadavg")
            if text is not None:
                loads.append([float(v) for v in text.split()[:3]])
        look()
        child = subprocess.Popen([*EMULATOR, VELTRIX2, "--json", path, *args], text=True,
                                 stdout=subprocess.DEVNULL, stderr=subprocess.PIPE,
                                 preexec_fn=lambda: os.sched_setaffinity(0, set(cpus)))
        while child.poll() is None:
            look()
            time.sleep(0.01)
        look()
        err = child.stderr.read() if child.stderr else ""
        self.assertEqual(child.returncode, 0, err)
        with open(path) as f:
            return json.load(f), loads

    def test_machine_facts_are_the_systems_own(self) -> None:
        cpus = chosen_cpus()[-2:]
        record, loads = self.record(["0"], cpus)
        machine = record["machine"]
        uname = os.uname()
        self.assertEqual(machine["host"], uname.nodename)
        self.assertEqual(machine["os"], uname.sysname)
        self.assertEqual(machine["kernel_release"], uname.release)
        # Under qemu-user the program sees the emulated machine's name, which
        # the emulator's own name ends with (qemu-aarch64, qemu-s390x, ...).
        emulated = os.path.basename(EMULATOR[0]).removeprefix("qemu-") if EMULATOR else None
        self.assertEqual(machine["architecture"], emulated or uname.machine)

        # The whole memory, not what is free: MemTotal in units of 1024 bytes.
        m = re.search(r"^MemTotal:\s+([0-9]+) kB$", read("/proc/meminfo") or "", re.M)
        self.assertEqual(machine["memory_bytes"], int(m.group(1)) * 1024 if m else None)

        self.assertEqual(machine["caches"], caches_of_cpu0())

        # An emulator (qemu-user) shows the program a processor of its own.
        info = first_processor() if not EMULATOR else {}
        flags = info.get("flags")
        if not EMULATOR:
            self.assertEqual(machine["hypervisor"],
                             None if flags is None else "hypervisor" in flags.split())
        for key, field in (("cpu_model", "model name"), ("cpu_vendor", "vendor_id"),
                           ("microcode", "microcode")):
            if field in info:
                self.assertEqual(machine[key], info[field], key)
        for key, field in (("cpu_family", "cpu family"), ("cpu_model_number", "model"),
                           ("cpu_stepping", "stepping")):
            value = info.get(field)
            if value is not None and value.isdigit():
                self.assertEqual(machine[key], int(value), key)

        self.assertEqual(machine["logical_cpus"], os.sysconf("SC_NPROCESSORS_ONLN"))
        self.assertEqual(machine["affinity"], cpus)
        self.assertIn(machine["cpu"], cpus)

        # The frequency scaling of the first processor of the affinity set,
        # and the current frequencies of the set in MHz.
        conditions = record["conditions"]
        freq = os.path.join(SYS_CPU, "cpu%d" % cpus[0], "cpufreq")
        self.assertEqual(conditions["governor"], read(os.path.join(freq, "scaling_governor")))
        self.assertEqual(conditions["frequency_driver"],
                         read(os.path.join(freq, "scaling_driver")))
        bounds = []
        for cpu in cpus:
            d = os.path.join(SYS_CPU, "cpu%d" % cpu, "cpufreq")
            low, high = read(os.path.join(d, "cpuinfo_min_freq")), read(
                os.path.join(d, "cpuinfo_max_freq"))
            if read(os.path.join(d, "scaling_cur_freq")) is not None and low and high:
                bounds.append((int(low) / 1000.0, int(high) / 1000.0))
        if not bounds:
            self.assertIsNone(conditions["frequency_mhz_min"])
            self.assertIsNone(conditions["frequency_mhz_max"])
        else:
            self.assertLessEqual(conditions["frequency_mhz_min"], conditions["frequency_mhz_max"])
            self.assertGreaterEqual(conditions["frequency_mhz_min"], min(b[0] for b in bounds))
            self.assertLessEqual(conditions["frequency_mhz_max"], max(b[1] for b in bounds))

        # The load averages as /proc/loadavg gave them during the run.
        self.assertIn(conditions["load_average_start"], loads)
        self.assertIn(conditions["load_average_end"], loads)

    def test_each_processor_sits_where_its_topology_says(self) -> None:
        cpus = chosen_cpus()
        record, _ = self.record(["--each-cpu", "0"], cpus)
        self.assertEqual([c["cpu"] for c in record["cpus"]], cpus)
        for c in record["cpus"]:
            topology = os.path.join(SYS_CPU, "cpu%d" % c["cpu"], "topology")
            package = read(os.path.join(topology, "physical_package_id"))
            core = read(os.path.join(topology, "core_id"))
            self.assertEqual(c["package"], int(package) if package is not None else -1, c["cpu"])
            self.assertEqual(c["core"], int(core) if core is not None else -1, c["cpu"])
            self.assertEqual(c["siblings"],
                             cpu_list(read(os.path.join(topology, "thread_siblings_list"))))

    def test_every_processor_is_reached(self) -> None:
        if PROCESSOR_LOG == "none":
            self.skipTest("a preloaded library cannot come before the sanitizer's runtime")
        cpus = chosen_cpus()
        for mode in ("--each-cpu", "--all-cpus"):
            with self.subTest(mode=mode):
                log = os.path.join(self.dir.name, mode[2:] + ".log")
                env = preload(dict(os.environ, VELTRIX2_TEST_CPU_LOG=log), PROCESSOR_LOG)
                r = run([mode, "0"], cpus, env=env)
                self.assertEqual(r.returncode, 0, r.stderr)
                # Each processor's work on that processor, pinned to it alone.
                with open(log) as f:
                    reached = sorted(f.read().split("\n")[:-1], key=lambda l: int(l.split()[-1]))
                self.assertEqual(reached, [str(cpu) for cpu in cpus])
                rows = [line.split()[0] for line in r.stdout.splitlines()[6:-1]]
                self.assertEqual(rows, [str(cpu) for cpu in cpus], r.stdout)


if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1], verbosity=2)
