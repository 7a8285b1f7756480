#!/usr/bin/env python3
"""Every situation --json meets, through the real executable: closed
descriptors, allocations failing at each of the record's points, hostile
paths, ending signals, each family's /proc/cpuinfo, a processor that leaves
the affinity set. Each case checks the status, the message, the file left
behind (a whole record or the old file untouched, never a temporary file)
and that the record validates against the schema and is stored by
veltrix2-results add.

Usage: record_cases_test.py VELTRIX2 VELTRIX2_FAULTY VELTRIX2_FAILING SCHEMA
       RESULTS FAILING_REALLOC LEAVING_CPU BAD_SINE

FAILING_REALLOC, LEAVING_CPU and BAD_SINE are "none" for a sanitized build,
before whose runtime no library can be preloaded. docs/record.md is found
beside SCHEMA.
"""
import ctypes
import json
import os
import re
import resource
import signal
import statistics
import subprocess
import sys
import tempfile
import threading
import time
import unittest

from emulated import EMULATOR, preload

import jsonschema

VELTRIX2, FAULTY, FAILING, SCHEMA, RESULTS, FAILING_REALLOC, LEAVING, BAD_SINE = sys.argv[1:9]
MANUAL = os.path.join(os.path.dirname(SCHEMA), "record.md")
CPUINFO = os.path.join(os.path.dirname(os.path.abspath(__file__)), "cpuinfo")
OLD = b'{"an": "old record"}\n'
NOBODY = 65534
UNOPTIMISED = "veltrix2: warning: this build is not optimised; its rates are not meaningful\n"


def run(*args, program=VELTRIX2, env=None, setup=None, cwd=None, stdout=subprocess.PIPE, timeout=600):
    return subprocess.run([*EMULATOR, program, *args], stdout=stdout, stderr=subprocess.PIPE,
                          stdin=subprocess.DEVNULL, text=True, env=env, preexec_fn=setup, cwd=cwd,
                          timeout=timeout)


def errors(err):
    """Standard error without the warnings of an unoptimised build."""
    return err.replace(UNOPTIMISED, "")


def as_nobody():
    os.setgroups([])
    os.setgid(NOBODY)
    os.setuid(NOBODY)


class Cases(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="veltrix2-record-cases-")
        os.chmod(self.dir, 0o777)
        with open(SCHEMA) as f:
            self.schema = json.load(f)
        self.db = os.path.join(self.dir, "results.sqlite")
        self.stored = []

    def tearDown(self):
        subprocess.run(["rm", "-rf", self.dir], check=False)

    def path(self, name):
        return os.path.join(self.dir, name)

    def old(self, name, mode=0o644):
        path = self.path(name)
        with open(path, "wb") as f:
            f.write(OLD)
        os.chmod(path, mode)
        return path

    def leftovers(self, folder=None):
        """The temporary files left beside the records."""
        return [n for n in os.listdir(folder or self.dir) if re.search(r"\.json\.[A-Za-z0-9]{6}$", n)]

    def whole(self, path):
        """The record at PATH, valid against the schema and stored."""
        with open(path, "rb") as f:
            data = f.read()
        record = json.loads(data.decode("utf-8"))
        jsonschema.validate(record, self.schema)
        self.store(path)
        return record

    def store(self, path):
        added = subprocess.run([sys.executable, RESULTS, "--db", self.db, "add", path],
                               capture_output=True, text=True, timeout=120)
        self.assertEqual(added.returncode, 0, added.stderr)
        self.assertNotIn("Traceback", added.stderr)

    def untouched(self, path):
        with open(path, "rb") as f:
            self.assertEqual(f.read(), OLD, path)

    # ------------------------------------------------------------ descriptors

    def test_closed_descriptors(self):
        def closing(*fds):
            def close():
                for fd in fds:
                    os.close(fd)
            return close
        refused = "veltrix2: cannot write the report: Bad file descriptor\n"
        cases = [  # descriptors closed, status, standard error (None: not looked at)
            ((1,), 1, refused),
            ((1, 2), 1, None),
            ((0, 1), 1, refused),
            ((0,), 0, None),
            ((2,), 0, None),
            ((0, 2), 0, None),
        ]
        for fds, status, err in cases:
            with self.subTest(closed=fds):
                path = self.old("r.json")
                r = run("--json", path, "0", setup=closing(*fds))
                self.assertEqual(r.returncode, status, r.stderr)
                if err is not None:
                    self.assertEqual(r.stderr, err)
                if status == 0:
                    record = self.whole(path)
                    self.assertEqual(record["exit_status"], 0)
                    self.assertIn("Composite Score:", r.stdout)
                else:
                    self.untouched(path)
                    self.assertEqual(r.stdout, "")
                self.assertEqual(self.leftovers(), [])
        # The help and the version are refused as well when they cannot be seen.
        for word in ("--help", "--version"):
            r = run(word, setup=closing(1))
            self.assertEqual((r.returncode, r.stderr), (1, refused))

    # ------------------------------------------------------------ allocations

    def test_every_allocation_after_the_measurements_fails_cleanly(self):
        counted = run("--json", self.old("r.json"), "0", program=FAILING,
                      env=dict(os.environ, VELTRIX2_TEST_COUNT="1"))
        self.assertEqual(counted.returncode, 0, counted.stderr)
        phases = [int(n) for n in re.search(r"alloc-hook: allocations by phase:([ 0-9]*)\n",
                                            counted.stderr).group(1).split()]
        last = len(phases) - 1
        failed = 0
        for k in range(1, phases[last] + 1):
            with self.subTest(at=f"{last}:{k}"):
                path = self.old("r.json")
                r = run("--json", path, "0", program=FAILING,
                        env=dict(os.environ, VELTRIX2_TEST_FAIL_AT=f"{last}:{k}"))
                self.assertIn(r.returncode, (0, 1), r.stderr)
                if r.returncode == 0:
                    record = self.whole(path)
                    self.assertEqual(record["exit_status"], 0)
                    # Whole: every warning the run gave is in it.
                    self.assertEqual(record["warnings"], [line for line in r.stderr.splitlines()
                                                          if line.startswith("veltrix2: warning: ")])
                else:
                    failed += 1
                    lines = [line for line in errors(r.stderr).splitlines()
                             if not line.startswith("veltrix2: warning: ")]
                    # LU's measurement gives up without a word, as it always has.
                    self.assertLessEqual(len(lines), 1, r.stderr)
                    for line in lines:
                        self.assertRegex(line, r"^veltrix2: (out of memory allocating [A-Za-z' ]+|cannot "
                                         r"write the record to .*: Cannot allocate memory)$")
                    self.untouched(path)
                self.assertEqual(self.leftovers(), [])
        self.assertGreater(failed, 0)

    def test_the_memory_streams_failing_at_their_close(self):
        if FAILING_REALLOC == "none":
            self.skipTest("a preloaded library cannot come before the sanitizer's runtime")
        env = preload(dict(os.environ, VELTRIX2_TEST_COUNT_REALLOC="1"), FAILING_REALLOC)
        counted = run("--json", self.old("r.json"), "0", env=env)
        calls = int(re.search(r"realloc-hook: ([0-9]+) calls", counted.stderr).group(1))
        self.assertGreaterEqual(calls, 1, "the record's stream")
        messages = set()
        for n in range(1, calls + 1):
            with self.subTest(call=n):
                path = self.old("r.json")
                r = run("--json", path, "0", env=preload(dict(os.environ, VELTRIX2_TEST_FAIL_REALLOC=str(n)),
                                                         FAILING_REALLOC))
                self.assertEqual(r.returncode, 1, r.stderr)
                self.untouched(path)
                self.assertEqual(self.leftovers(), [])
                lines = errors(r.stderr).splitlines()
                messages.add([line for line in lines if not line.startswith("veltrix2: warning")][-1])
        self.assertIn(f"veltrix2: cannot write the record to {self.path('r.json')}: Cannot allocate memory",
                      messages)
        self.assertLessEqual(messages, {f"veltrix2: cannot write the record to {self.path('r.json')}: "
                                        f"Cannot allocate memory", "veltrix2: out of memory allocating "
                                        "the diagnostic lines"})

    # ------------------------------------------------------------ paths

    def test_hostile_paths_are_refused_before_anything_runs(self):
        if os.geteuid() != 0:
            self.skipTest("the files of another user are made by root")
        os.mkdir(self.path("closed"))
        closed = self.old("closed/r.json", 0o666)
        os.chmod(self.path("closed"), 0o755)
        theirs = self.old("theirs.json", 0o666)
        mine = self.old("mine.json", 0o444)
        os.chown(mine, NOBODY, NOBODY)
        fifo = self.path("fifo")
        os.mkfifo(fifo)
        cases = [  # args, as nobody, the message
            (["--json", closed], True,
             f"veltrix2: cannot replace {closed} whole: its directory {self.path('closed')} is not "
             f"writable (Permission denied)\n"),
            (["--json", theirs], True, f"veltrix2: cannot replace {theirs} whole: its owner (user 0) would change\n"),
            (["--json", mine], True, f"veltrix2: cannot write the record to {mine}: Permission denied\n"),
            (["--json", fifo], False, f"veltrix2: cannot write the record to {fifo}: nothing reads it\n"),
            (["--json", "/nonexistent/r.json"], False,
             "veltrix2: cannot write the record to /nonexistent/r.json: No such file or directory\n"),
            (["--json", ""], False, "veltrix2: --json needs a file name, not an empty one\n"),
            (["--json", "--each-cpu"], False, "veltrix2: --json needs a file name, not the option "
             "'--each-cpu' (--json=./--each-cpu names such a file)\n"),
            (["--json=--repeat"], False, "veltrix2: --json needs a file name, not the option '--repeat' "
             "(--json=./--repeat names such a file)\n"),
            (["0", "--json"], False, "veltrix2: option '--json' needs a value\n"),
        ]
        usage = "Usage: [-large] [minimum_time]\n"
        for args, nobody, message in cases:
            with self.subTest(args=args):
                start = time.monotonic()
                r = run("5", *args, setup=as_nobody if nobody else None, timeout=30)
                self.assertLess(time.monotonic() - start, 10.0, "refused before measuring")
                self.assertEqual(r.returncode, 1)
                self.assertEqual(r.stdout, "")
                self.assertIn(errors(r.stderr), (message, message + usage))
        for path in (closed, theirs, mine):
            self.untouched(path)
        self.assertEqual(self.leftovers(), [])
        self.assertEqual(self.leftovers(self.path("closed")), [])

    def test_the_files_of_the_report_and_the_messages_are_refused(self):
        out = self.path("out.txt")
        names = {"/dev/stdout": "standard output", "/dev/fd/1": "standard output",
                 "/proc/self/fd/1": "standard output", out: "standard output",
                 "/dev/stderr": "standard error", "/dev/fd/2": "standard error",
                 "/proc/self/fd/2": "standard error"}
        for name, which in names.items():
            with self.subTest(name=name):
                with open(out, "wb") as f:
                    f.write(OLD)
                with open(out, "ab") as report:
                    r = subprocess.run([*EMULATOR, VELTRIX2, "--json", name, "5"], stdout=report,
                                       stderr=subprocess.PIPE, text=True, timeout=30)
                self.assertEqual(r.returncode, 1)
                self.assertRegex(errors(r.stderr), f"^veltrix2: cannot write the record to {re.escape(name)}: "
                                 f"it is the {which}, where ")
                self.untouched(out)
                self.assertTrue(os.path.islink("/dev/stdout") or not os.path.exists("/dev/stdout"))
        self.assertEqual(self.leftovers(), [])

    def test_files_kept_links_followed_pipes_written_directly(self):
        # The mode of a private file, and as root its owner and group.
        private = self.old("private.json", 0o600)
        owner = (NOBODY, NOBODY) if os.geteuid() == 0 else (os.getuid(), os.getgid())
        os.chown(private, *owner)
        r = run("--json", private, "0")
        self.assertEqual(r.returncode, 0, r.stderr)
        st = os.stat(private)
        self.assertEqual((st.st_mode & 0o7777, st.st_uid, st.st_gid), (0o600, *owner))
        self.whole(private)
        # A link to a file and a link to no file yet: the file is written.
        os.symlink("private.json", self.path("link.json"))
        os.symlink("sub/new.json", self.path("dangling.json"))
        os.mkdir(self.path("sub"))
        for link, target in (("link.json", "private.json"), ("dangling.json", "sub/new.json")):
            with self.subTest(link=link):
                r = run("--json", self.path(link), "0")
                self.assertEqual(r.returncode, 0, r.stderr)
                self.assertTrue(os.path.islink(self.path(link)))
                self.whole(self.path(target))
        # An option-like file name, named as a path.
        r = run("--json=./--each-cpu", "0", cwd=self.dir)
        self.assertEqual(r.returncode, 0, r.stderr)
        self.whole(self.path("--each-cpu"))
        # A FIFO with a reader, and a pipe (what a shell's >(...) gives).
        fifo = self.path("fifo")
        os.mkfifo(fifo)
        got = {}

        def read_fifo():
            with open(fifo, "rb") as f:
                got["data"] = f.read()
        reader = threading.Thread(target=read_fifo)
        reader.start()
        time.sleep(0.2)
        r = run("--json", fifo, "0")
        reader.join(60)
        self.assertEqual(r.returncode, 0, r.stderr)
        with open(self.path("from-fifo.json"), "wb") as f:
            f.write(got["data"])
        self.whole(self.path("from-fifo.json"))
        read_end, write_end = os.pipe()
        p = subprocess.Popen([*EMULATOR, VELTRIX2, "--json", f"/dev/fd/{write_end}", "0"],
                             stdout=subprocess.PIPE, stderr=subprocess.PIPE, pass_fds=(write_end,))
        os.close(write_end)
        with os.fdopen(read_end, "rb") as f:
            data = f.read()
        p.communicate(timeout=600)
        self.assertEqual(p.returncode, 0)
        with open(self.path("from-pipe.json"), "wb") as f:
            f.write(data)
        self.whole(self.path("from-pipe.json"))
        # A device that cannot take it: the report stands, the status says so.
        full = run("--json=/dev/full", "0")
        self.assertEqual(full.returncode, 1)
        self.assertIn("veltrix2: cannot write the record to /dev/full: No space left on device\n", full.stderr)
        self.assertEqual(self.leftovers(), [])

    def test_an_option_given_twice_keeps_its_last_value(self):
        first = self.old("first.json")
        path = self.path("r.json")
        r = run("--repeat", "2", "--json", first, "--repeat=3", "--json", path, "0")
        self.assertEqual(r.returncode, 0, r.stderr)
        self.untouched(first)
        record = self.whole(path)
        self.assertEqual(record["repetitions"], 3)
        said = [f"veltrix2: warning: --json given twice; {path} is used, not {first}",
                "veltrix2: warning: --repeat given twice; 3 is used, not 2"]
        for line in said:
            self.assertIn(line + "\n", r.stderr)
            self.assertIn(line, record["warnings"])

    # ------------------------------------------------------------ what a record says

    def test_text_that_is_not_utf8_and_a_negative_minimum_time(self):
        path = self.path("r.json")
        # Each byte that begins no well-formed sequence is one U+FFFD: overlong
        # forms, surrogates, past U+10FFFF, cut short; well-formed text and
        # control characters (escaped) are kept.
        words = [(b"caf\xe9", "caf\ufffd"), (b"\xff\xfe", "\ufffd\ufffd"), (b"\xc0\xaf", "\ufffd\ufffd"),
                 (b"\xe0\x9f\xbf", "\ufffd" * 3), (b"\xed\xa0\x80", "\ufffd" * 3),
                 (b"\xf0\x8f\xbf\xbf", "\ufffd" * 4), (b"\xf4\x90\x80\x80", "\ufffd" * 4),
                 (b"\xe2\x82", "\ufffd\ufffd"), (b"\x80x", "\ufffdx"),
                 ("é€\U0001f600\U0010ffff\ud7ff".encode(), "é€\U0001f600\U0010ffff\ud7ff"),
                 (b"tab\there\x1f\x7f", "tab\there\x1f\x7f")]
        r = subprocess.run([*EMULATOR, VELTRIX2, "--json", path, "-1", *[w for w, _ in words]],
                           capture_output=True, timeout=600)
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertIn(b"Using      -1.00 seconds min time per kenel.\n", r.stdout)
        record = self.whole(path)
        self.assertEqual(record["min_time"], -1)
        self.assertEqual(record["command_line"][4:], [text for _, text in words])
        for n in (n + 4 for n, (word, _) in enumerate(words[:-2])):
            line = f"veltrix2: warning: argument {n} is not UTF-8; the record shows its bytes as U+FFFD"
            self.assertIn(line.encode() + b"\n", r.stderr)
            self.assertIn(line, record["warnings"])
        for n in (4 + len(words) - 2, 4 + len(words) - 1):
            self.assertNotIn(f"argument {n} is not UTF-8".encode(), r.stderr)

    def test_a_host_name_that_is_not_utf8(self):
        libc = ctypes.CDLL(None, use_errno=True)
        name = b"n\xffde-1"

        def own_host_name():
            # A namespace of this child's own, where it may name the host.
            if libc.unshare(0x04000000) != 0 or libc.sethostname(name, len(name)) != 0:
                os._exit(77)
        path = self.path("r.json")
        r = run("--json", path, "0", setup=own_host_name)
        if r.returncode == 77 or "Exception occurred in preexec_fn" in r.stderr:
            self.skipTest("no namespace of its own for the host name")
        self.assertEqual(r.returncode, 0, r.stderr)
        line = "veltrix2: warning: the host name is not UTF-8; the record shows its bytes as U+FFFD"
        self.assertIn(line + "\n", r.stderr)
        record = self.whole(path)
        self.assertEqual(record["machine"]["host"], "n\ufffdde-1")
        self.assertIn(line, record["warnings"])

    def test_the_example_is_a_record_of_this_version(self):
        def shape(value):
            # A sample's conditions hold what the machine shows (no
            # frequency in most virtual machines): their keys vary.
            if isinstance(value, dict) and "disturbed" in value:
                return "sample conditions"
            if isinstance(value, dict):
                return {k: shape(v) for k, v in value.items()}
            if isinstance(value, list):
                return [shape(value[0])] if value and isinstance(value[0], (dict, list)) else "list"
            return "value"
        with open(MANUAL) as f:
            text = f.read()
        example = json.loads(re.search(r"## Example\n.*?```json\n(.*?)```", text, re.S).group(1))
        jsonschema.validate(example, self.schema)
        path = self.path("r.json")
        r = run("--json", path, "0")
        self.assertEqual(r.returncode, 0, r.stderr)
        fresh = self.whole(path)
        self.assertEqual(shape(example), shape(fresh))
        self.assertEqual(example["schema_version"], fresh["schema_version"])
        self.assertIn(f"This is schema version {fresh['schema_version']} ", text)

    def test_the_fft_lines_come_from_the_median_repetition(self):
        for repeat in (2, 3, 4):
            with self.subTest(repeat=repeat):
                path = self.path("r.json")
                r = run("--repeat", str(repeat), "--json", path, "0.01")
                self.assertEqual(r.returncode, 0, r.stderr)
                record = self.whole(path)
                fft = record["kernels"][0]
                lower = sorted(fft["samples"], key=lambda m: m["rate_mflops"])[(repeat - 1) // 2]
                first, second = record["fft_diagnostics"]
                self.assertEqual(first, "FFT stopwatch %f flops %f cycles %d"
                                 % (lower["cpu_seconds"], fft["operations"], lower["cycles"]))
                self.assertEqual(second, "FFT stopwatch %f flops %f cycles %f"
                                 % (lower["cpu_seconds"] * 1e-6, lower["operations"], lower["rate_mflops"]))
                self.assertEqual(r.stdout.splitlines()[5:7], [first, second])

    def test_the_sine_warning_is_in_the_record(self):
        if BAD_SINE == "none":
            self.skipTest("a preloaded library cannot come before the sanitizer's runtime")
        path = self.path("r.json")
        r = run("--json", path, "0", env=preload(dict(os.environ, VELTRIX2_TEST_SINE="two"), BAD_SINE))
        self.assertEqual(r.returncode, 0, r.stderr)
        record = self.whole(path)
        line = re.search(r"^veltrix2: warning: this C library's sine differs .*$", r.stderr, re.M).group(0)
        self.assertIn(line, record["warnings"])
        self.assertEqual(record["kernels"][0]["check"], "rounding")

    def test_the_processor_of_every_family(self):
        cases = {  # fixture: cpu_model, cpu_vendor
            "x86_64": ("Intel(R) Xeon(R) Platinum 8488C", "GenuineIntel"),
            "aarch64-neoverse-n1": ("ARM Neoverse-N1 (implementer 0x41, part number 0xd0c)", "ARM"),
            "aarch64-unknown-part": ("implementer 0x6d, part number 0xd99", "0x6d"),
            "s390x": ("machine 8561", "IBM/S390"),
            "ppc64le": ("POWER9 (architected), altivec supported", None),
            "riscv64-uarch": ("sifive,u74-mc", None),
            "riscv64-isa": ("rv64imafdc_zicntr_zicsr_zifencei_zihpm", None),
            "not-utf8": ("caf\ufffd \ufffd\ufffd processor", None),
            "empty": (None, None),
            "garbage": (None, None),
        }
        for fixture, (model, vendor) in cases.items():
            with self.subTest(fixture=fixture):
                path = self.path(fixture + ".json")
                r = run("--json", path, "0", program=FAULTY,
                        env=dict(os.environ, VELTRIX2_TEST_CPUINFO=os.path.join(CPUINFO, fixture)))
                self.assertEqual(r.returncode, 0, r.stderr)
                machine = self.whole(path)["machine"]
                self.assertEqual((machine["cpu_model"], machine["cpu_vendor"]), (model, vendor))
                if fixture == "x86_64":
                    self.assertEqual((machine["cpu_family"], machine["cpu_model_number"],
                                      machine["cpu_stepping"], machine["hypervisor"]), (6, 143, 8, True))
                if fixture == "ppc64le":
                    self.assertIsNone(machine["cpu_model_number"], "8335-GTH is no number")
        # The shipped program reads only the system's file.
        path = self.path("shipped.json")
        r = run("--json", path, "0", env=dict(os.environ, VELTRIX2_TEST_CPUINFO=os.path.join(CPUINFO, "s390x")))
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertNotEqual(self.whole(path)["machine"]["cpu_model"], "machine 8561")

    # ------------------------------------------------------------ signals

    def test_every_ending_signal_removes_the_temporary_file(self):
        def no_core():
            resource.setrlimit(resource.RLIMIT_CORE, (0, 0))

        cases = [signal.SIGINT, signal.SIGTERM, signal.SIGHUP, signal.SIGQUIT, signal.SIGPIPE,
                 signal.SIGXFSZ, signal.SIGUSR1, signal.SIGALRM, signal.SIGRTMIN + 1]
        for sig in cases:
            with self.subTest(signal=sig):
                path = self.old("r.json")
                p = subprocess.Popen([*EMULATOR, VELTRIX2, "--json", path, "30"], stdout=subprocess.DEVNULL,
                                     stderr=subprocess.DEVNULL, preexec_fn=no_core)
                deadline = time.monotonic() + 60
                while not self.leftovers() and time.monotonic() < deadline:
                    time.sleep(0.01)
                self.assertEqual(len(self.leftovers()), 1, "the temporary file is made at the start")
                p.send_signal(sig)
                self.assertEqual(p.wait(timeout=60), -sig)
                self.untouched(path)
                self.assertEqual(self.leftovers(), [])
        # A signal ignored from the start stays ignored.
        path = self.old("r.json")
        p = subprocess.Popen([*EMULATOR, VELTRIX2, "--json", path, "30"], stdout=subprocess.DEVNULL,
                             stderr=subprocess.DEVNULL, preexec_fn=lambda: signal.signal(signal.SIGINT, signal.SIG_IGN))
        while not self.leftovers():
            time.sleep(0.01)
        p.send_signal(signal.SIGINT)
        time.sleep(0.5)
        self.assertIsNone(p.poll(), "SIGINT was ignored")
        p.terminate()
        self.assertEqual(p.wait(timeout=60), -signal.SIGTERM)
        self.untouched(path)
        self.assertEqual(self.leftovers(), [])

    # ------------------------------------------------------------ processors

    def test_the_machine_figures_of_a_run_on_every_processor(self):
        # An even count where there are enough: the median is then the mean
        # of the middle two, no processor's own figure.
        cpus = sorted(os.sched_getaffinity(0))[:4]
        for mode in ("--each-cpu", "--all-cpus"):
            with self.subTest(mode=mode):
                path = self.path(mode[2:] + ".json")
                r = run(mode, "--repeat", "2", "--json", path, "0",
                        setup=lambda: os.sched_setaffinity(0, set(cpus)))
                self.assertEqual(r.returncode, 0, r.stderr)
                record = self.whole(path)
                per = record["cpus"]
                self.assertEqual(record["composite_mflops"],
                                 statistics.median(c["composite_mflops"] for c in per))
                for k, kernel in enumerate(record["kernels"]):
                    self.assertEqual(kernel["rate_mflops"],
                                     statistics.median(c["kernels"][k]["rate_mflops"] for c in per))
                    for rep, sample in enumerate(kernel["samples"]):
                        self.assertEqual(sample["rate_mflops"], statistics.median(
                            c["kernels"][k]["samples"][rep]["rate_mflops"] for c in per))

    def test_a_processor_that_leaves_the_affinity_set(self):
        if LEAVING == "none":
            self.skipTest("a preloaded library cannot come before the sanitizer's runtime")
        cpus = sorted(os.sched_getaffinity(0))[:3]
        if len(cpus) < 2:
            self.skipTest("one processor")
        gone = cpus[1]
        cases = [  # mode, when it leaves
            ("--each-cpu", "2"),       # refused when the run pins itself to it
            ("--each-cpu", "pinned"),  # while it is measured
            ("--all-cpus", "1"),
            ("--all-cpus", "pinned"),
        ]
        for mode, at in cases:
            with self.subTest(mode=mode, at=at):
                path = self.old("r.json")
                env = preload(dict(os.environ, VELTRIX2_TEST_LEAVE_CPU=str(gone), VELTRIX2_TEST_LEAVE_AT=at),
                              LEAVING)
                r = run(mode, "--json", path, "0", env=env, setup=lambda: os.sched_setaffinity(0, set(cpus)))
                self.assertEqual(r.returncode, 1, r.stderr)
                self.assertRegex(r.stdout, rf"\n *{gone} +-?[0-9]+ +-?[0-9]+ +\S+ +not measured: processor {gone} "
                                 rf"left the affinity set\n")
                self.assertTrue(r.stdout.endswith(f"{len(cpus)} processors: {len(cpus) - 1} ok, 0 slow, 0 WRONG, "
                                                  f"1 gone\n"), r.stdout)
                self.assertIn(f"veltrix2: processor {gone} left the affinity set; it was not measured\n", r.stderr)
                record = self.whole(path)
                self.assertEqual(record["exit_status"], 1)
                verdicts = {c["cpu"]: c["verdict"] for c in record["cpus"]}
                self.assertEqual(verdicts, {c: "gone" if c == gone else "ok" for c in cpus})
                stayed = [c for c in record["cpus"] if c["cpu"] != gone]
                self.assertEqual(record["composite_mflops"],
                                 statistics.median(c["composite_mflops"] for c in stayed))
                self.assertEqual(self.leftovers(), [])

    def test_threads_that_fail_at_once_end_the_process_once(self):
        if LEAVING == "none":
            self.skipTest("a preloaded library cannot come before the sanitizer's runtime")
        cpus = sorted(os.sched_getaffinity(0))[:4]
        env = preload(dict(os.environ, VELTRIX2_TEST_LEAVE_AT="refuse", VELTRIX2_TEST_LEAVE_TOGETHER=str(len(cpus))),
                      LEAVING)
        for attempt in range(10):
            with self.subTest(attempt=attempt):
                path = self.old("r.json")
                r = run("--all-cpus", "--json", path, "0", env=env, setup=lambda: os.sched_setaffinity(0, set(cpus)))
                self.assertEqual(r.returncode, 1)
                self.assertRegex(errors(r.stderr), r"^veltrix2: cannot run on processor [0-9]+: "
                                 r"Operation not permitted\n$")
                self.untouched(path)
                self.assertEqual(self.leftovers(), [])


if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1], verbosity=2)
