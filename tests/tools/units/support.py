"""What the unit tests of the tools' package share: the package and the
record fixture on the import path, one profile for the property tests, and
stores in memory.

Imported first by every test here; the tests run as scripts:
    /usr/bin/python3 tests/tools/units/stats_test.py
"""
import atexit
import hashlib
import json
import os
import random
import shutil
import sqlite3
import sys
import tempfile
from typing import Any, Optional, Sequence

sys.dont_write_bytecode = True
_ROOT = os.path.join(os.path.dirname(os.path.abspath(__file__)), os.pardir, os.pardir, os.pardir)
sys.path[:0] = [os.path.join(_ROOT, "tools"), os.path.join(_ROOT, "tests", "tools")]

from hypothesis import HealthCheck, settings  # noqa: E402
from hypothesis import strategies as st  # noqa: E402
from hypothesis.configuration import set_hypothesis_home_dir  # noqa: E402

import record_fixture  # noqa: E402
from veltrix2.migrations import migrate  # noqa: E402
from veltrix2.records import RecordFile  # noqa: E402
from veltrix2.store import add_records  # noqa: E402

SCHEMA = os.path.normpath(os.path.join(_ROOT, "docs", "record.schema.json"))

# The same examples at every run, none kept between runs, no clock: a
# property test passes or fails by the code alone, on any machine.
settings.register_profile("veltrix2", derandomize=True, database=None, deadline=None,
                          suppress_health_check=[HealthCheck.too_slow])
settings.load_profile("veltrix2")
# What hypothesis keeps of its own (its table of characters) goes to a
# folder of its own, removed at the end, not to the folder the test runs in.
_HOME = tempfile.mkdtemp(prefix="veltrix2-hypothesis-")
atexit.register(shutil.rmtree, _HOME, ignore_errors=True)
set_hypothesis_home_dir(_HOME)


def rates(low: int = 1, high: int = 1000000) -> Any:
    """A strategy of rates as records hold them: hundredths of an Mflop/s,
    from LOW to HIGH hundredths."""
    return st.integers(low, high).map(lambda n: n / 100)


def record(**fields: Any) -> dict[str, Any]:
    """A valid record from the fixture, with FIELDS for its arguments."""
    return record_fixture.record(random.Random(fields.pop("seed", 1)), **fields)


def memory_store() -> sqlite3.Connection:
    """An empty results database in memory, at the latest schema."""
    con = sqlite3.connect(":memory:", isolation_level=None)
    con.row_factory = sqlite3.Row
    migrate(con, ":memory:")
    return con


def record_file(r: dict[str, Any]) -> RecordFile:
    """R as add_records takes it: its text and a digest of its content."""
    text = json.dumps(r, sort_keys=True)
    return RecordFile(r, text, hashlib.sha256(text.encode()).hexdigest())


def store_runs(con: sqlite3.Connection, records: Sequence[dict[str, Any]],
               tags: Optional[Sequence[Optional[str]]] = None) -> list[int]:
    """Stores each record, with the tag of the same place in TAGS; their run ids."""
    ids = []
    for i, r in enumerate(records):
        tag = tags[i] if tags else None
        for s in add_records(con, ":memory:", [(f"r{i}.json", record_file(r))], tag):
            assert s.run is not None, s.refused
            ids.append(s.run)
    return ids
