"""Run records, as veltrix2 --json FILE writes them.

read_record gives a record file's content only when it is a record of the
schema versions this package reads, valid against the record schema (found
beside the package: ../share/veltrix2 once installed, docs/ in the source
tree) with one sample a repetition; its digest is of the record with its
keys sorted, so the same record written out again is the same record.
record_kernel_names gives the kernels a record measured, from the record
itself. record_rates and record_warnings read what veltrix2-compare needs
of a record a run has just written.
"""
import datetime
import hashlib
import json
import os
import re
from typing import Any, NamedTuple, Sequence, Union

from .frame import RESULTS, Failure, one_line
from .kernels import COMPOSITE, KERNEL_NAMES
from .reading import MIB, load_json, number, read_limited

RECORD_SCHEMA = "veltrix2-record"
RECORD_VERSION = 3
# Every version a record may have and still be stored: the schema describes
# them all.
RECORD_VERSIONS = (1, 2, 3)

# The conditions of a sample the store keeps, as the samples table's columns
# name them (the record's keys), and the column of its causes.
SAMPLE_CONDITIONS = ("others_busy", "sibling_busy", "steal", "involuntary_switches",
                     "frequency_start_mhz", "frequency_end_mhz", "throttles", "load")

# No rate a record holds can be larger: a broken or forged file otherwise.
MAX_RECORD_MFLOPS = 1e12

# A record of a run with every processor and many repetitions is a few
# megabytes; a file past this is none.
RECORD_LIMIT = 64 * MIB

# The record's times: UTC to the second, and a date of the calendar.
TIME_FORMAT = "%Y-%m-%dT%H:%M:%SZ"
_TIME = re.compile(r"[0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9]{2}:[0-9]{2}:[0-9]{2}Z")

Record = dict[str, Any]


class RecordFile(NamedTuple):
    """A record file as it is stored: the record, its text in one line, and
    its digest."""
    record: Record
    text: str
    digest: str


def schema_path() -> str:
    """The record schema installed beside the package, or in the source tree."""
    here = os.path.dirname(os.path.dirname(os.path.realpath(__file__)))
    candidates = [os.path.join(here, "record.schema.json"),
                  os.path.join(here, "..", "docs", "record.schema.json")]
    for path in candidates:
        if os.path.isfile(path):
            return os.path.normpath(path)
    raise Failure("cannot find record.schema.json (looked in " +
                  " and ".join(os.path.normpath(os.path.dirname(c)) for c in candidates) + ")")


def record_validator() -> Any:
    """A validator of the record schema; Failure when jsonschema is not
    installed or the schema cannot be read."""
    try:
        import jsonschema
    except ImportError:
        raise Failure("python3-jsonschema is not installed (Debian: apt-get install python3-jsonschema)")
    path = schema_path()
    try:
        with open(path) as f:
            schema = json.load(f)
    except (OSError, ValueError) as e:
        raise Failure(f"cannot read the record schema {path}: {e}")
    return jsonschema.Draft202012Validator(schema)


def where(path: Sequence[Union[str, int]]) -> str:
    """The place in a record that a JSON path names: machine.host, kernels[4]."""
    text = ""
    for part in path:
        text += f"[{part}]" if isinstance(part, int) else ("." if text else "") + str(part)
    return text or "the top level"


def read_record(path: str, validator: Any) -> RecordFile:
    """The record in the file at PATH, its text and its digest; Failure with
    the reason it is refused."""
    data = read_limited(path, RECORD_LIMIT)
    try:
        text = data.decode("utf-8")
    except UnicodeDecodeError:
        raise Failure("not JSON (not UTF-8 text)")
    try:
        record = load_json(text)
    except Failure as e:
        raise Failure(f"not JSON ({e})") from None
    if not isinstance(record, dict) or record.get("schema") != RECORD_SCHEMA:
        raise Failure(f'not a veltrix2 record (no "schema": "{RECORD_SCHEMA}"; '
                      f"veltrix2 --json FILE writes records)")
    version = record.get("schema_version")
    if isinstance(version, bool) or version not in RECORD_VERSIONS:
        raise Failure(f"record schema version {json.dumps(version)}, "
                      f"this {RESULTS} reads versions {', '.join(map(str, RECORD_VERSIONS))}")
    import jsonschema.exceptions
    error = jsonschema.exceptions.best_match(validator.iter_errors(record))
    if error is not None:
        message = error.message if len(error.message) <= 160 else error.message[:157] + "..."
        raise Failure(f"not a valid record: {where(error.absolute_path)}: {message}")
    for key in ("start", "end"):
        if not is_time(record[key]):
            raise Failure(f"not a valid record: {key}: {one_line(json.dumps(record[key]), 40)} is no time "
                          f"of the calendar (YYYY-MM-DDTHH:MM:SSZ)")
    names = record_kernel_names(record)
    if len(set(names)) != len(names):
        raise Failure("not a valid record: a kernel is listed twice")
    # Version 1 has every kernel, and so a composite (null for a wrong answer).
    if version == 1 and "composite_mflops" not in record:
        raise Failure("not a valid record: the top level: 'composite_mflops' is a required property")
    for i, k in enumerate(record["kernels"]):
        if len(k["samples"]) != record["repetitions"]:
            raise Failure(f"not a valid record: kernels[{i}] holds {len(k['samples'])} samples "
                          f"for {record['repetitions']} repetitions")
    canonical = json.dumps(record, sort_keys=True, separators=(",", ":"), ensure_ascii=False)
    return RecordFile(record, json.dumps(record, separators=(",", ":"), ensure_ascii=False),
                      hashlib.sha256(canonical.encode("utf-8")).hexdigest())


def is_time(text: str) -> bool:
    """Whether TEXT is a time as records hold them: the whole text (no
    newline after it) a real date and time in UTC to the second."""
    if not _TIME.fullmatch(text):
        return False
    try:
        datetime.datetime.strptime(text, TIME_FORMAT)
    except ValueError:
        return False
    return True


def build_of(program: Record) -> str:
    """The build a record's program names: revision, build type and tuning,
    and the kernels' code path where it is not the tuning's."""
    build = f"{program['revision']} {program['build_type']} {program['tuning']}"
    if program["kernels"] != program["tuning"]:
        build += f"/{program['kernels']}"
    return build


def record_kernel_names(record: Record) -> list[str]:
    """The names of the kernels a (validated) record measured, in the order
    they ran, as the record lists them."""
    return [k["name"] for k in record["kernels"]]


def record_rates(record: Any) -> dict[str, float]:
    """{kernel name: Mflops, COMPOSITE: score} from a veltrix2 --json record
    (a parsed JSON value) of a run that reported: the kernels the record
    lists, and the composite when it has one (a run of every kernel);
    Failure when it holds no such report."""
    if not isinstance(record, dict) or record.get("schema") != RECORD_SCHEMA:
        raise Failure("wrote a record that is not a veltrix2 record")
    kernels = record.get("kernels")
    if not isinstance(kernels, list):
        raise Failure("wrote a record without its kernels in their order")
    names = [k.get("name") if isinstance(k, dict) else None for k in kernels]
    order = [n for n in KERNEL_NAMES if n in names]
    if not names or names != order:
        raise Failure("wrote a record without its kernels in their order")
    if "composite_mflops" in record and len(names) != len(KERNEL_NAMES):
        raise Failure("wrote a record with a composite but not every kernel")
    rates = {}
    for k in kernels:
        rates[k["name"]] = number(k.get("rate_mflops"), f"the rate of {k['name']}", -1.0, MAX_RECORD_MFLOPS)
    if len(names) == len(KERNEL_NAMES):
        rates[COMPOSITE] = number(record.get("composite_mflops"), "the composite", -1.0, MAX_RECORD_MFLOPS)
    return rates


def sample_conditions(sample: Record) -> tuple[Any, ...]:
    """The values of SAMPLE_CONDITIONS of a (validated) record's sample, None
    for each it does not show, then its causes joined by commas ("" for
    none; None for a sample of a record without conditions)."""
    conditions = sample.get("conditions")
    if not isinstance(conditions, dict):
        return (None,) * (len(SAMPLE_CONDITIONS) + 1)
    causes = conditions.get("disturbed")
    return tuple(conditions.get(key) for key in SAMPLE_CONDITIONS) + (
        ",".join(causes) if isinstance(causes, list) else None,)


def record_warnings(record: Any) -> list[str]:
    """The warnings a record says its run gave, as one-line texts."""
    warnings = record.get("warnings") if isinstance(record, dict) else None
    if not isinstance(warnings, list):
        return []
    return [one_line(w) for w in warnings if isinstance(w, str)]
