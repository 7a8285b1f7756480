#!/usr/bin/python3
"""Selections (veltrix2.selections): the runs a selection chooses from a
store are exactly those a second, plain implementation here chooses, for
selections of ids, ranges, tags, hosts, revision prefixes and parts of
processor models, alone and together; malformed terms are refused in one
line."""
import unittest
from typing import Any, NamedTuple, Optional

import support
from hypothesis import given
from hypothesis import strategies as st

from veltrix2.frame import Failure
from veltrix2.selections import parse_selection, select_runs, within

HOSTS = ["a", "b", "node1", "Node1"]
TAGS = [None, "new", "old", "x:y"]
REVISIONS = ["0ae6d64", "0ae7000", "1b06add"]
# Letters in both cases, letters beyond ASCII, and what LIKE treats specially.
MODEL_LETTERS = "aAeEÉé%_\\x1 "


class Run(NamedTuple):
    id: int
    start: str
    host: str
    tag: Optional[str]
    revision: str
    cpu_model: str


def ascii_lower(text: str) -> str:
    return "".join(c.lower() if c.isascii() else c for c in text)


def plain_select(runs: list[Run], words: list[str]) -> list[int]:
    """The ids of the runs the words choose, in time order, by the rule the
    manual gives: the terms of one kind widen, of different kinds narrow."""
    kinds: dict[str, list[Any]] = {}
    for term in " ".join(words).split():
        if ":" in term:
            kind, _, value = term.partition(":")
            kinds.setdefault(kind, []).append(value)
        else:
            for part in term.split(","):
                first, _, last = part.partition("-")
                kinds.setdefault("ids", []).append((int(first), int(last or first)))

    def matches(run: Run, kind: str, value: Any) -> bool:
        if kind == "ids":
            return bool(value[0] <= run.id <= value[1])
        if kind == "revision":
            return run.revision.startswith(value)
        if kind == "cpu":
            return ascii_lower(value) in ascii_lower(run.cpu_model)
        return bool(getattr(run, kind) == value)

    chosen = [r for r in runs if all(any(matches(r, k, v) for v in vs) for k, vs in kinds.items())]
    return [r.id for r in sorted(chosen, key=lambda r: (r.start, r.id))]


def stored(con: Any, wanted: list[tuple[int, str, Optional[str], str, str]]) -> list[Run]:
    """Stores one run a (minute, host, tag, revision, model); the runs as stored."""
    records = [support.record(seed=i, when=when, host=host, revision=revision, cpu_model=model)
               for i, (when, host, _, revision, model) in enumerate(wanted)]
    ids = support.store_runs(con, records, [tag for _, _, tag, _, _ in wanted])
    return [Run(i, r["start"], r["machine"]["host"], tag, r["program"]["revision"], r["machine"]["cpu_model"])
            for i, r, (_, _, tag, _, _) in zip(ids, records, wanted)]


def chosen(con: Any, words: list[str]) -> list[int]:
    return [r["id"] for r in select_runs(con, parse_selection(words), "id")]


class Examples(unittest.TestCase):
    def setUp(self) -> None:
        self.con = support.memory_store()
        self.addCleanup(self.con.close)
        self.runs = stored(self.con, [
            (0, "a", "new", "0ae6d64", "AMD EPYC 7B13 64-Core Processor"),
            (1, "b", "new", "1b06add", "Intel(R) Xeon(R) Platinum 8488C"),
            (2, "c", "new", "0ae6d64", "AMD EPYC 7B13 64-Core Processor"),
            (3, "a", "old", "1b06add", "Intel(R) Xeon(R) 100%_done"),
            (1, "a", None, "0ae7000", "AMD EPYC 9654"),
        ])

    def test_the_manuals_selections(self) -> None:
        cases: list[tuple[list[str], list[int]]] = [  # words, the runs chosen (in time order)
            ([], [1, 2, 5, 3, 4]),
            (["tag:new host:a host:b"], [1, 2]),
            (["tag:new", "host:a", "host:b"], [1, 2]),
            (["tag:new tag:old"], [1, 2, 3, 4]),
            (["3-9"], [5, 3, 4]),
            (["3,4,5"], [5, 3, 4]),
            (["1,4-5", "host:a"], [1, 5, 4]),
            (["revision:0ae"], [1, 5, 3]),
            (["revision:0ae6d64", "revision:1b0"], [1, 2, 3, 4]),
            (["revision:ae6"], []),
            (["cpu:epyc"], [1, 5, 3]),
            (["cpu:100%_"], [4]),
            (["cpu:0%_d"], [4]),
            (["cpu:0%d"], []),
            (["cpu:xeon tag:old"], [4]),
            (["tag:x:y"], []),
        ]
        for words, ids in cases:
            with self.subTest(words=words):
                self.assertEqual(chosen(self.con, words), ids)
                self.assertEqual(plain_select(self.runs, words), ids)

    def test_the_selections_text_is_its_terms(self) -> None:
        self.assertEqual(parse_selection(["tag:new  host:a", "3-9"]).text, "tag:new host:a 3-9")
        self.assertEqual(parse_selection([]).text, "")

    def test_a_selection_that_chooses_nothing_is_a_failure_when_runs_are_needed(self) -> None:
        self.assertEqual(select_runs(self.con, parse_selection(["tag:none"])), [])
        with self.assertRaisesRegex(Failure, "^no run matches 'tag:none host:a'$"):
            select_runs(self.con, parse_selection(["tag:none", "host:a"]), need=True)
        with self.assertRaisesRegex(Failure, "^the database holds no run$"):
            select_runs(support.memory_store(), parse_selection([]), need=True)

    def test_malformed_terms_are_refused_in_one_line(self) -> None:
        cases = [  # words, the failure
            (["colour:red"], "bad selection 'colour:red': choose runs by ids"),
            (["tag:"], "bad selection 'tag:': tag: needs a value"),
            (["9-3"], "bad selection '9-3': the range 9-3 runs backwards"),
            (["1,9-3"], "the range 9-3 runs backwards"),
            (["latest"], "bad selection 'latest': choose runs by ids"),
            (["tag"], "bad selection 'tag'"),
            (["3-"], "bad selection '3-'"),
            (["-3"], "bad selection '-3'"),
            (["3,,4"], "bad selection '3,,4'"),
            (["host:a", "7x"], "bad selection '7x'"),
            ([":new"], "bad selection ':new'"),
        ]
        for words, message in cases:
            with self.subTest(words=words):
                with self.assertRaises(Failure) as caught:
                    parse_selection(words)
                self.assertIn(message, str(caught.exception))
                self.assertNotIn("\n", str(caught.exception))


def substrings(text: str) -> Any:
    """A strategy of the parts of TEXT: its prefixes and the rest."""
    return st.integers(0, len(text) - 1).flatmap(lambda i: st.integers(i + 1, len(text)).map(lambda j: text[i:j]))


values = st.text(alphabet=MODEL_LETTERS.replace(" ", ""), min_size=1, max_size=3)
runs = st.lists(st.tuples(st.integers(0, 4), st.sampled_from(HOSTS), st.sampled_from(TAGS),
                          st.sampled_from(REVISIONS), st.text(alphabet=MODEL_LETTERS, max_size=6)),
                min_size=0, max_size=12)
ids = st.one_of(
    st.integers(1, 14).map(str),
    st.tuples(st.integers(1, 14), st.integers(0, 6)).map(lambda t: f"{t[0]}-{t[0] + t[1]}"),
    st.lists(st.integers(1, 14), min_size=2, max_size=3).map(lambda xs: ",".join(map(str, xs))))
terms = st.one_of(
    ids,
    st.sampled_from([t for t in TAGS if t]).map(lambda v: "tag:" + v),
    st.sampled_from(HOSTS).map(lambda v: "host:" + v),
    st.sampled_from(REVISIONS).flatmap(substrings).map(lambda v: "revision:" + v),
    st.sampled_from(["tag:", "host:", "revision:", "cpu:"]).flatmap(lambda kind: values.map(lambda v: kind + v)))
# Terms given one a word, or several in one word.
selections = st.lists(st.lists(terms, min_size=1, max_size=2).map(" ".join), min_size=0, max_size=4)


class Properties(unittest.TestCase):
    @given(runs, selections)
    def test_a_selection_chooses_exactly_the_runs_of_its_words(self, wanted: list[Any], words: list[str]) -> None:
        con = support.memory_store()
        try:
            every = stored(con, wanted)
            self.assertEqual(chosen(con, words), plain_select(every, words))
        finally:
            con.close()

    @given(runs, selections, st.sampled_from(["tag", "host", "revision"]), st.integers(0, 11))
    def test_a_selection_within_a_value_chooses_its_runs_of_that_value(self, wanted: list[Any], words: list[str],
                                                                      kind: str, which: int) -> None:
        con = support.memory_store()
        try:
            every = stored(con, wanted)
            values = sorted({getattr(r, kind) for r in every if getattr(r, kind) is not None})
            value = values[which % len(values)] if values else "none"
            narrowed = within(parse_selection(words), kind, value)
            got = [r["id"] for r in select_runs(con, narrowed, "id")]
            plain = [i for i in plain_select(every, words) if getattr(every[i - every[0].id], kind) == value]
            self.assertEqual(got, plain)
            self.assertEqual(narrowed.text, " ".join([f"{kind}:{value}"] + (["within", " ".join(words).strip()]
                                                                           if " ".join(words).split() else [])))
        finally:
            con.close()


if __name__ == "__main__":
    unittest.main()
