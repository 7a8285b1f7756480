"""The veltrix2 executables that veltrix2-compare runs: finding them as a
shell would, and one run of one of them, its rates read from its own record
where it writes one, else from its report."""
import os
import shutil
from typing import Any, NamedTuple, Optional

from .frame import Failure, one_line, signal_name
from .programs import run_program
from .reading import MIB, load_json, read_bounded
from .records import RecordFile, read_record, record_rates, record_warnings
from .report import report_rates

# The longest an executable's --help may take; it measures nothing.
HELP_TIMEOUT = 10.0
# A report is a few hundred bytes and its warnings a few lines.
OUTPUT_LIMIT = MIB


def default_timeout(min_time: float) -> float:
    """Seconds a run may take before it counts as hung: each kernel's
    attempts add up to at most about four times the minimum time of
    processor time, ten times that leaves room for a busy machine, and a
    minute more covers the large sizes and the check of the answers."""
    return 60.0 + 40.0 * max(min_time, 0.0)


def resolve(name: str) -> str:
    """The path of the executable NAME, found as a shell finds it."""
    if os.sep in name:
        path = os.path.abspath(name)
        if not (os.path.isfile(path) and os.access(path, os.X_OK)):
            raise Failure(f"not an executable file: {one_line(name)}")
        return path
    found = shutil.which(name)
    if found is None:
        raise Failure(f"no executable {one_line(name)} in PATH")
    return os.path.abspath(found)


def writes_records(path: str, timeout: float) -> bool:
    """True when the executable at PATH writes a record of its run
    (--json, listed in its --help); older builds only print their report,
    and would read --json as a minimum time of 0."""
    try:
        status, out, _ = run_program([path, "--help"], min(timeout, HELP_TIMEOUT), OUTPUT_LIMIT)
    except Failure:
        return False
    return status == 0 and b"--json" in out


class Run(NamedTuple):
    """One run of an executable: {kernel name: Mflops, the composite:
    score}, the warnings it gave, its record (None for a build that writes
    none), and the record as it is stored (None unless it was checked)."""
    rates: dict[str, float]
    warnings: list[str]
    record: Optional[dict[str, Any]]
    stored: Optional[RecordFile]


def run_once(path: str, large: bool, min_time: float, timeout: float, record_path: Optional[str] = None,
             validator: Any = None) -> Run:
    """One run of the executable at PATH. With RECORD_PATH the rates and
    warnings come from the run's own record, written there and removed
    once read (and with VALIDATOR checked as veltrix2-results add checks
    it, to be stored); otherwise from its report and standard error. A
    failed run is a Failure that gives its reason: the last line it wrote
    to standard error."""
    args = [path] + (["-large"] if large else []) + [repr(min_time)]
    if record_path is not None:
        args += ["--json", record_path]
    status, out, err = run_program(args, timeout, OUTPUT_LIMIT)
    if status < 0:
        raise Failure(f"{one_line(path)} died of {signal_name(-status)}")
    err_lines = [line for line in err.decode("utf-8", "replace").split("\n") if line.strip()]
    if status != 0:
        reason = err_lines[-1].strip() if err_lines else f"status {status}"
        raise Failure(f"{one_line(path)} failed: {reason}")
    try:
        if record_path is not None:
            try:
                record = load_json(read_bounded(record_path, OUTPUT_LIMIT))
                rates, warnings = record_rates(record), record_warnings(record)
                kept = None
                if validator is not None:
                    try:
                        kept = read_record(record_path, validator)
                    except Failure as e:
                        raise Failure(f"wrote a record that cannot be stored: {e}") from None
                return Run(rates, warnings, record if isinstance(record, dict) else None, kept)
            finally:
                try:
                    os.unlink(record_path)
                except OSError:
                    pass
        warnings = [one_line(line) for line in err_lines if line.startswith("veltrix2: warning: ")]
        return Run(report_rates(out.decode("utf-8", "replace")), warnings, None, None)
    except Failure as e:
        raise Failure(f"{one_line(path)} {e}") from None
