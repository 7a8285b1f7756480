#!/usr/bin/python3
"""Reading run records (veltrix2.records): a valid record comes back with a
digest that does not depend on how its file is laid out; every other file
is refused with one line that says why; and the rates and warnings
veltrix2-compare reads from a record a run has just written."""
import copy
import hashlib
import json
import os
import shutil
import tempfile
import unittest
from typing import Any

import support

from veltrix2.frame import Failure
from veltrix2.kernels import COMPOSITE, KERNEL_NAMES
from veltrix2.records import build_of, read_record, record_rates, record_validator, record_warnings, schema_path


def changed(change: Any) -> bytes:
    """A valid record as JSON, after CHANGE(record) has altered it."""
    r = support.record()
    change(r)
    return json.dumps(r).encode()


def nested(depth: int) -> bytes:
    return b'{"schema": "veltrix2-record", "x": ' + b"[" * depth + b"]" * depth + b"}"


class ReadRecord(unittest.TestCase):
    def setUp(self) -> None:
        self.dir = tempfile.mkdtemp(prefix="veltrix2-records-")
        self.addCleanup(shutil.rmtree, self.dir, ignore_errors=True)
        self.validator = record_validator()

    def file(self, name: str, data: bytes) -> str:
        path = os.path.join(self.dir, name)
        with open(path, "wb") as f:
            f.write(data)
        return path

    def test_the_schema_is_found_in_the_source_tree(self) -> None:
        self.assertEqual(schema_path(), support.SCHEMA)

    def test_a_record_comes_back_with_a_digest_of_its_content_alone(self) -> None:
        r = support.record(repetitions=3)
        plain = read_record(self.file("plain.json", json.dumps(r).encode()), self.validator)
        self.assertEqual(plain.record, r)
        self.assertEqual(json.loads(plain.text), r)
        self.assertNotIn("\n", plain.text)
        canonical = json.dumps(r, sort_keys=True, separators=(",", ":"), ensure_ascii=False)
        self.assertEqual(plain.digest, hashlib.sha256(canonical.encode()).hexdigest())
        # The same record indented, its keys in another order, non-ASCII text escaped or not.
        r["machine"]["host"] = "nœud-1"
        laid_out = [json.dumps(r, indent=4).encode(), json.dumps(dict(reversed(list(r.items())))).encode(),
                    json.dumps(r, ensure_ascii=False).encode("utf-8")]
        digests = {read_record(self.file(f"same{i}.json", data), self.validator).digest
                   for i, data in enumerate(laid_out)}
        self.assertEqual(len(digests), 1)
        self.assertNotEqual(digests, {plain.digest})

    def test_every_file_that_is_not_a_valid_record_is_refused_in_one_line(self) -> None:
        good = json.dumps(support.record()).encode()
        cases = [  # name, content, what the refusal says
            ("empty", b"", "not JSON (Expecting value"),
            ("truncated", good[:len(good) // 2], "not JSON ("),
            ("latin-1", '{"schema": "é"}'.encode("latin-1"), "not JSON (not UTF-8 text)"),
            ("UTF-16", good.decode().encode("utf-16"), "not JSON (not UTF-8 text)"),
            ("NaN", good.replace(b'"min_time": 0.1', b'"min_time": NaN'), "not JSON (NaN is not a JSON number)"),
            ("Infinity", good.replace(b'"min_time": 0.1', b'"min_time": -Infinity'), "-Infinity is not a JSON"),
            ("a rate past every float", good.replace(b'"min_time": 0.1', b'"min_time": 1e999'),
             "not JSON (number out of range: 1e999)"),
            ("an integer past 2^63", good.replace(b'"repetitions": 5', b'"repetitions": 99999999999999999999'),
             "not JSON (integer out of range"),
            ("nested a million deep", nested(1000000), "not JSON (it is nested too deeply)"),
            ("a list", b"[1, 2]", 'not a veltrix2 record (no "schema": "veltrix2-record"'),
            ("a sweep report", b'{"context": {}, "benchmarks": []}', "not a veltrix2 record"),
            ("version 4", changed(lambda r: r.update(schema_version=4)),
             "record schema version 4, this veltrix2-results reads versions 1, 2, 3"),
            ("version 1 without a composite", changed(lambda r: r.pop("composite_mflops")),
             "not a valid record: the top level: 'composite_mflops' is a required property"),
            ("version 1 without LU", changed(lambda r: r["kernels"].pop()),
             "not a valid record: kernels: [{"),
            ("version 2 without words", changed(lambda r: r.update(schema_version=2)),
             "not a valid record: kernels[0]: 'word' is a required property"),
            ("a kernel twice", changed(lambda r: r["kernels"].__setitem__(1, r["kernels"][0])),
             "not a valid record: "),
            ("version 0", changed(lambda r: r.update(schema_version=0)), "record schema version 0"),
            ("version true", changed(lambda r: r.update(schema_version=True)), "record schema version true"),
            ("version text", changed(lambda r: r.update(schema_version="1")), 'record schema version "1"'),
            ("no host", changed(lambda r: r["machine"].pop("host")),
             "not a valid record: machine: 'host' is a required property"),
            ("a rate as text", changed(lambda r: r["kernels"][2].update(rate_mflops="fast")),
             "not a valid record: kernels[2].rate_mflops: 'fast' is not of type 'number'"),
            ("a sample short", changed(lambda r: r["kernels"][4]["samples"].pop()),
             "not a valid record: kernels[4] holds 4 samples for 5 repetitions"),
            ("a long message", changed(lambda r: r["machine"].update(host=["x" * 400])),
             "..."),
        ]
        for name, content, message in cases:
            with self.subTest(name):
                with self.assertRaises(Failure) as caught:
                    read_record(self.file("bad.json", content), self.validator)
                self.assertIn(message, str(caught.exception))
                self.assertNotIn("\n", str(caught.exception))
                self.assertLess(len(str(caught.exception)), 300)
        for path, message in ((os.path.join(self.dir, "missing.json"), "cannot read it: No such file"),
                              (self.dir, "cannot read it: Is a directory")):
            with self.subTest(path):
                with self.assertRaisesRegex(Failure, message):
                    read_record(path, self.validator)

    def test_the_build_names_the_kernels_path_only_where_it_is_not_the_tunings(self) -> None:
        program = support.record()["program"]
        self.assertEqual(build_of(program), "0ae6d64 Release native")
        program.update(tuning="dispatch", kernels="x86-64-v3")
        self.assertEqual(build_of(program), "0ae6d64 Release dispatch/x86-64-v3")


class RatesOfARecord(unittest.TestCase):
    def test_the_rates_and_warnings_of_a_record(self) -> None:
        r = support.record()
        r["warnings"] = ["veltrix2: warning: LU had\nthe processor", 7, None]
        rates = record_rates(r)
        self.assertEqual(list(rates), list(KERNEL_NAMES) + [COMPOSITE])
        self.assertEqual({k: rates[k] for k in KERNEL_NAMES}, {k["name"]: k["rate_mflops"] for k in r["kernels"]})
        self.assertEqual(rates[COMPOSITE], r["composite_mflops"])
        self.assertEqual(record_warnings(r), ["veltrix2: warning: LU had?the processor"])
        self.assertEqual(record_warnings({"warnings": "none"}), [])

    def test_a_record_without_the_report_is_refused(self) -> None:
        def without(change: Any) -> Any:
            r = copy.deepcopy(support.record())
            change(r)
            return r

        cases = [
            ([], "not a veltrix2 record"),
            ({"schema": "other"}, "not a veltrix2 record"),
            (without(lambda r: r["kernels"].reverse()), "without its kernels in their order"),
            (without(lambda r: r["kernels"].clear()), "without its kernels in their order"),
            (without(lambda r: r["kernels"].pop()), "with a composite but not every kernel"),
            (without(lambda r: r["kernels"][0].update(rate_mflops=True)), "the rate of FFT is not a number"),
            (without(lambda r: r["kernels"][1].update(rate_mflops=2e12)), "the rate of SOR is not a number"),
            (without(lambda r: r.update(composite_mflops="x")), "the composite is not a number"),
        ]
        for record, message in cases:
            with self.subTest(message):
                with self.assertRaisesRegex(Failure, message):
                    record_rates(record)


if __name__ == "__main__":
    unittest.main()
