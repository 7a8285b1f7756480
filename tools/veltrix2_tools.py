"""The parts the veltrix2 companion tools share.

The kernels in the run order with the names the report and the sweep give
them; reading a run's report (by position, as scripts are promised) and a
veltrix2-sweep JSON report (its shape checked before anything is drawn from
it); reading a file or a child's output up to a bound; and the frame of every
tool, in which each failure becomes one line on standard error and status 1,
and a signal ends the tool after one line, killing what it started, with that
signal's own status.

Every function that meets bad input raises Failure with a message that reads
as the rest of a line after the tool's name. Nothing here writes anywhere but
standard output and standard error.
"""
import collections
import errno
import json
import math
import os
import re
import selectors
import signal
import statistics
import subprocess
import sys
import time

# One entry a kernel, in the run order: the name in the report and the run
# record, the label that opens its report line, and its name in the sweep.
Kernel = collections.namedtuple("Kernel", "name label sweep")
KERNELS = (
    Kernel("FFT", "FFT", "FFT"),
    Kernel("SOR", "SOR", "SOR"),
    Kernel("MonteCarlo", "MonteCarlo:", "MonteCarlo"),
    Kernel("Sparse matmult", "Sparse matmult", "Sparse"),
    Kernel("LU", "LU", "LU"),
)
COMPOSITE = "Composite Score"
SWEEP_NAMES = tuple(k.sweep for k in KERNELS)

# The sweep's benchmarks at the report's own sizes, drawn as points of the
# size sweep: Report/FFT/1024 is the same work as FFT/1024.
SWEEP_REPORT_GROUPS = ("Report", "ReportLarge")

MIB = 1024 * 1024

# The signals that stop a tool after it has cleaned up.
STOP_SIGNALS = (signal.SIGINT, signal.SIGTERM, signal.SIGHUP)


class Failure(Exception):
    """A failure the user is told about in one line."""


def one_line(text, limit=200):
    """TEXT made fit for one line of a message: every control character
    (newlines included) becomes '?', and past LIMIT characters it is cut
    with '...'."""
    text = "".join("?" if ord(c) < 32 or 127 <= ord(c) < 160 else c for c in str(text))
    return text if len(text) <= limit else text[:limit] + "..."


# --- The benchmark's report ------------------------------------------------

_RATE = r"([0-9]+(?:\.[0-9]+)?)"
_COMPOSITE_LINE = re.compile(r"Composite Score:\s+" + _RATE)
_KERNEL_LINES = [re.compile(re.escape(k.label) + r"\s+Mflops:\s+" + _RATE + r"(?:\s+\([^()]*\))?")
                 for k in KERNELS]


def report_rates(text):
    """The rates of a veltrix2 report on standard output: {kernel name:
    Mflops, COMPOSITE: score}. The report is read by position: one line
    "Composite Score:" and right after it one line a kernel in the run
    order, each with a plain decimal rate. Raises Failure naming what is
    missing or wrong."""
    lines = text.splitlines()
    starts = [i for i, line in enumerate(lines) if line.startswith("Composite Score:")]
    if not starts:
        raise Failure("printed no veltrix2 report (no line \"Composite Score:\")")
    if len(starts) > 1:
        raise Failure("printed more than one \"Composite Score:\" line")
    first = starts[0]
    m = _COMPOSITE_LINE.fullmatch(lines[first].rstrip())
    if not m:
        raise Failure(f"printed a composite score that is not a rate: {one_line(lines[first], 80)}")
    rates = {COMPOSITE: float(m.group(1))}
    for offset, (kernel, pattern) in enumerate(zip(KERNELS, _KERNEL_LINES), 1):
        at = first + offset
        line = lines[at].rstrip() if at < len(lines) else ""
        m = pattern.fullmatch(line)
        if not m:
            if at >= len(lines) or not line.startswith(kernel.label):
                raise Failure(f"printed no {kernel.name} line where the report has it (line {at + 1})")
            raise Failure(f"printed a {kernel.name} rate that is not a rate: {one_line(line, 80)}")
        rates[kernel.name] = float(m.group(1))
    for name, rate in rates.items():
        if not math.isfinite(rate):
            raise Failure(f"printed a {name} rate out of range")
    return rates


def record_rates(record):
    """{kernel name: Mflops, COMPOSITE: score} from a veltrix2 --json record
    (a parsed JSON value) of a run that reported; Failure when it holds no
    such report."""
    if not isinstance(record, dict) or record.get("schema") != "veltrix2-record":
        raise Failure("wrote a record that is not a veltrix2 record")
    kernels = record.get("kernels")
    if not isinstance(kernels, list) or [k.get("name") if isinstance(k, dict) else None
                                          for k in kernels] != [k.name for k in KERNELS]:
        raise Failure("wrote a record without the five kernels in their order")
    rates = {}
    for k in kernels:
        rates[k["name"]] = number(k.get("rate_mflops"), f"the rate of {k['name']}", -1.0, MAX_RECORD_MFLOPS)
    rates[COMPOSITE] = number(record.get("composite_mflops"), "the composite", -1.0, MAX_RECORD_MFLOPS)
    return rates


def record_warnings(record):
    """The warnings a record says its run gave, as one-line texts."""
    warnings = record.get("warnings") if isinstance(record, dict) else None
    if not isinstance(warnings, list):
        return []
    return [one_line(w) for w in warnings if isinstance(w, str)]


# No rate a record holds can be larger: a broken or forged file otherwise.
MAX_RECORD_MFLOPS = 1e12


# --- Reading files and JSON ---------------------------------------------------

def read_bounded(path, limit):
    """The bytes of the file at PATH, refused (Failure) past LIMIT bytes, so
    that a link to /dev/zero or a huge file costs no more than LIMIT."""
    try:
        with open(path, "rb") as f:
            data = f.read(limit + 1)
    except OSError as e:
        raise Failure(f"cannot read {one_line(path)}: {e.strerror or e}") from None
    if len(data) > limit:
        raise Failure(f"{one_line(path)} is larger than {limit // MIB} MiB: not a report this tool reads")
    return data


def _finite_float(text):
    value = float(text)
    if not math.isfinite(value):
        raise ValueError(f"number out of range: {text[:20]}")
    return value


def _bounded_int(text):
    # Numbers past 2^63 are not counts or sizes of anything real; refusing
    # them here keeps every later conversion to float in range.
    if len(text.lstrip("-")) > 19:
        raise ValueError(f"integer out of range: {text[:20]}...")
    return int(text)


def _no_constant(text):
    raise ValueError(f"{text} is not a JSON number")


def load_json(data):
    """The JSON value in DATA (bytes), or Failure with the reason. Numbers
    must be finite and integers of at most 19 digits; nesting too deep for
    the parser is refused like any other malformed input."""
    try:
        return json.loads(data, parse_float=_finite_float, parse_int=_bounded_int,
                          parse_constant=_no_constant)
    except RecursionError:
        raise Failure("it is nested too deeply") from None
    except UnicodeDecodeError:
        raise Failure("it is not text") from None
    except ValueError as e:
        raise Failure(one_line(str(e).splitlines()[0] if str(e) else "it is not JSON", 80)) from None


def number(value, what, low, high):
    """VALUE if it is a JSON number with LOW < VALUE <= HIGH, else Failure
    naming WHAT. true and false are not numbers."""
    if isinstance(value, bool) or not isinstance(value, (int, float)) or not low < value <= high:
        raise Failure(f"{what} is not a number in ({low:g}, {high:g}]: {one_line(json.dumps(value), 40)}")
    return value


# --- The sweep's JSON report --------------------------------------------------

# Limits of the values a chart is drawn from: past them the entry is not a
# measurement of this machine but a broken or forged file.
MAX_MFLOPS = 1e12
MAX_BYTES = 2 ** 62
MAX_THREADS = 1 << 20


def _median_points(groups):
    return sorted((statistics.median(x for x, _ in v), statistics.median(y for _, y in v))
                  for v in groups.values())


def sweep_points(report):
    """The points a chart of a veltrix2-sweep report draws, from the
    iterations that have an Mflops counter and no error:
    (sizes, threads), where sizes is {sweep name: [(bytes, Mflops)]} and
    threads is {(sweep name, size set): [(threads, Mflops)]}, each point the
    median over its repetitions, sorted. Entries of other benchmarks are left
    out; an entry of ours that lacks what its point needs is a Failure."""
    if not isinstance(report, dict):
        raise Failure("it is not a JSON object")
    benchmarks = report.get("benchmarks", [])
    if not isinstance(benchmarks, list):
        raise Failure("its \"benchmarks\" is not a list")
    sizes, threads = {}, {}
    for i, b in enumerate(benchmarks):
        if not isinstance(b, dict):
            raise Failure(f"benchmark {i + 1} is not an object")
        name = b.get("run_name", b.get("name"))
        if not isinstance(name, str):
            raise Failure(f"benchmark {i + 1} has no name")
        where = f"benchmark {i + 1} ({one_line(name, 60)})"
        run_type = b.get("run_type", "iteration")
        if run_type != "iteration" or b.get("error_occurred") or "Mflops" not in b:
            continue
        parts = name.split("/")
        if parts[0] in SWEEP_REPORT_GROUPS:
            parts = parts[1:]
        if len(parts) >= 2 and parts[0] in SWEEP_NAMES:
            mflops = number(b["Mflops"], f"the Mflops of {where}", 0, MAX_MFLOPS)
            size = number(b.get("bytes"), f"the bytes of {where}", 0, MAX_BYTES)
            sizes.setdefault(parts[0], {}).setdefault("/".join(parts[1:]), []).append((size, mflops))
        elif len(parts) >= 3 and parts[0] == "Threads" and parts[1] in SWEEP_NAMES:
            mflops = number(b["Mflops"], f"the Mflops of {where}", 0, MAX_MFLOPS)
            count = b.get("threads", 1)
            if not isinstance(count, int):
                raise Failure(f"the threads of {where} are not a whole number")
            number(count, f"the threads of {where}", 0, MAX_THREADS)
            threads.setdefault((parts[1], parts[2]), {}).setdefault(count, []).append((count, mflops))
    return ({k: _median_points(v) for k, v in sizes.items()},
            {k: _median_points(v) for k, v in threads.items()})


def sweep_context(report):
    """The report's context as an object ({} when there is none), its caches
    checked: a list of objects with a level, a type and a size in bytes."""
    context = report.get("context", {})
    if not isinstance(context, dict):
        raise Failure("its \"context\" is not an object")
    caches = context.get("caches", [])
    if not isinstance(caches, list):
        raise Failure("its context's \"caches\" is not a list")
    for i, c in enumerate(caches):
        if not isinstance(c, dict) or not isinstance(c.get("type"), str):
            raise Failure(f"cache {i + 1} of its context has no type")
        for key, high in (("level", 16), ("size", MAX_BYTES)):
            if not isinstance(c.get(key), int):
                raise Failure(f"cache {i + 1} of its context has no whole {key}")
            number(c[key], f"the {key} of cache {i + 1} of its context", 0, high)
    return context


# --- Running a program ------------------------------------------------------

def signal_name(number_):
    try:
        return signal.Signals(number_).name
    except ValueError:
        return f"signal {number_}"


def run_program(args, timeout, limit):
    """Runs ARGS with no standard input, in a process group of its own, and
    returns (status, stdout bytes, stderr bytes); a negative status is the
    signal that ended it. Raises Failure when it cannot be started, has not
    ended after TIMEOUT seconds or writes more than LIMIT bytes to either
    stream. Whatever way this returns or raises (an interrupt included), the
    program's whole process group is gone."""
    # A stop signal is held while the program starts, and taken once the
    # program is known and can be killed; the program starts with the mask
    # this process had.
    held = signal.pthread_sigmask(signal.SIG_BLOCK, STOP_SIGNALS)
    child = None
    try:
        child = subprocess.Popen(args, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                 stderr=subprocess.PIPE, start_new_session=True,
                                 preexec_fn=lambda: signal.pthread_sigmask(signal.SIG_SETMASK, held))
    except OSError as e:
        raise Failure(f"cannot run {one_line(args[0])}: {e.strerror or e}") from None
    finally:
        if child is None:
            signal.pthread_sigmask(signal.SIG_SETMASK, held)
    streams = {child.stdout.fileno(): bytearray(), child.stderr.fileno(): bytearray()}
    deadline = time.monotonic() + timeout
    late = Failure(f"{one_line(args[0])} did not finish within {timeout:g} s (see --timeout)")
    try:
        signal.pthread_sigmask(signal.SIG_SETMASK, held)
        with selectors.DefaultSelector() as sel:
            for fd in streams:
                sel.register(fd, selectors.EVENT_READ)
            while sel.get_map():
                left = deadline - time.monotonic()
                if left <= 0:
                    raise late
                for key, _ in sel.select(left):
                    chunk = os.read(key.fd, 65536)
                    if not chunk:
                        sel.unregister(key.fd)
                        continue
                    streams[key.fd] += chunk
                    if len(streams[key.fd]) > limit:
                        raise Failure(f"{one_line(args[0])} wrote more than {limit // MIB} MiB: "
                                      "not a veltrix2 run")
        try:
            status = child.wait(max(deadline - time.monotonic(), 0.001))
        except subprocess.TimeoutExpired:
            raise late from None
        return status, bytes(streams[child.stdout.fileno()]), bytes(streams[child.stderr.fileno()])
    finally:
        # Until it is waited for, the child's process id stays its own, so
        # the group can be killed without hitting another process. A second
        # interrupt waits until the group is gone.
        held = signal.pthread_sigmask(signal.SIG_BLOCK, STOP_SIGNALS)
        try:
            if child.returncode is None:
                try:
                    os.killpg(child.pid, signal.SIGKILL)
                except OSError:
                    pass
                child.wait()
            child.stdout.close()
            child.stderr.close()
        finally:
            signal.pthread_sigmask(signal.SIG_SETMASK, held)


# --- The frame of a tool ------------------------------------------------------

class Interrupted(BaseException):
    """A signal asked the tool to stop (SIGINT, SIGTERM or SIGHUP)."""

    def __init__(self, signum):
        super().__init__(signum)
        self.signum = signum


def _interrupt(signum, frame):
    raise Interrupted(signum)


def write_out(text):
    """Writes TEXT to standard output and flushes it; a failure to write (a
    full disk, a reader that left) is a Failure."""
    try:
        sys.stdout.write(text)
        sys.stdout.flush()
    except OSError as e:
        # Nothing more may reach this stream, not even at the interpreter's exit.
        try:
            os.dup2(os.open(os.devnull, os.O_WRONLY), sys.stdout.fileno())
        except OSError:
            pass
        reason = e.strerror or errno.errorcode.get(e.errno, str(e))
        raise Failure(f"cannot write to standard output: {reason}") from None


def say(prog, message):
    try:
        sys.stderr.write(f"{prog}: {one_line(message, 400)}\n")
        sys.stderr.flush()
    except OSError:
        pass


def run_tool(prog, main):
    """Runs MAIN() and exits with its status. A Failure is one line on
    standard error and status 1; so is any error the tool did not foresee,
    named by its kind, never a traceback. SIGINT, SIGTERM and SIGHUP unwind
    the tool (so it ends what it started), give one line and end it by the
    same signal, so a shell sees 130, 143 or 129."""
    for signum in STOP_SIGNALS:
        signal.signal(signum, _interrupt)
    try:
        status = main()
    except Failure as e:
        say(prog, str(e))
        status = 1
    except Interrupted as e:
        say(prog, f"stopped by {signal_name(e.signum)}")
        try:
            sys.stdout.flush()
        except OSError:
            pass
        signal.signal(e.signum, signal.SIG_DFL)
        os.kill(os.getpid(), e.signum)
        status = 128 + e.signum
    except SystemExit:
        raise
    except Exception as e:  # noqa: BLE001 - the last guard against a traceback
        say(prog, f"internal error: {type(e).__name__}: {e}")
        status = 1
    sys.exit(status)
