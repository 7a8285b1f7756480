"""Selections: the words that choose stored runs.

A selection is terms separated by spaces, in one word or several: run ids
(7, 3,4,5, 3-9), tag:NAME, host:NAME, revision:REV (a prefix of the build's
revision) and cpu:TEXT (a part of the processor's model name, ASCII letters
in either case). Terms of one kind widen a selection, terms of different
kinds narrow it: "tag:new host:a host:b" is every run tagged new from host a
or b. No term at all is every run. A value holding spaces (or quotes) is
written in double quotes, with \" for a quote and \\ for a backslash inside
them: host:"lab node 7" is the host named lab node 7.
"""
import re
import sqlite3
from typing import NamedTuple, Sequence, Union

from .frame import Failure

# The condition of each kind of term; revision is a prefix, cpu a part of the model.
SELECTORS = {"tag": "tag = ?", "host": "host = ?", "revision": "substr(revision, 1, length(?)) = ?",
             "cpu": r"cpu_model LIKE ? ESCAPE '\'"}
IDS = re.compile(r"^[0-9]+(-[0-9]+)?(,[0-9]+(-[0-9]+)?)*$")
KINDS_TEXT = "choose runs by ids (7, 3,4,5, 3-9), tag:NAME, host:NAME, revision:REV or cpu:TEXT"
# A term: characters other than spaces and quotes, and quoted parts; a
# quote that is left open is a term of its own, and refused.
_QUOTED = r'"(?:[^"\\]|\\.)*"'
_TERM = re.compile(rf'(?:{_QUOTED}|[^\s"])+|"', re.S)

Parameter = Union[str, int]


class Selection(NamedTuple):
    """A parsed selection: an SQL condition on the table runs with its
    parameters, and the selection's terms as one text."""
    condition: str
    params: list[Parameter]
    text: str


def split_terms(word: str) -> list[str]:
    """The terms of one word, split at spaces outside double quotes;
    Failure for a quote left open."""
    terms = _TERM.findall(word)
    if '"' in terms:
        raise Failure(f"bad selection {word!r}: a quote is left open")
    return terms


def unquoted(value: str) -> str:
    """VALUE with each quoted part replaced by its text."""
    return re.sub(_QUOTED, lambda m: re.sub(r"\\(.)", r"\1", m.group()[1:-1], flags=re.S), value)


def parse_selection(words: Sequence[str]) -> Selection:
    """The selection of WORDS; Failure when a term is malformed."""
    terms = [t for w in words for t in split_terms(w)]
    groups: dict[str, list[Union[str, tuple[int, int]]]] = {}
    for term in terms:
        kind, colon, value = term.partition(":")
        value = unquoted(value)
        if colon:
            if kind not in SELECTORS:
                raise Failure(f"bad selection {term!r}: {KINDS_TEXT}")
            if not value:
                raise Failure(f"bad selection {term!r}: {kind}: needs a value")
            groups.setdefault(kind, []).append(value)
        elif IDS.match(term):
            for part in term.split(","):
                first, _, last = part.partition("-")
                low, high = int(first), int(last or first)
                if high < low:
                    raise Failure(f"bad selection {term!r}: the range {part} runs backwards")
                groups.setdefault("ids", []).append((low, high))
        else:
            raise Failure(f"bad selection {term!r}: {KINDS_TEXT}")
    clauses: list[str] = []
    params: list[Parameter] = []
    for kind, values in groups.items():
        ors = []
        for v in values:
            if isinstance(v, tuple):
                ors.append("id BETWEEN ? AND ?")
                params += list(v)
            elif kind == "revision":
                ors.append(SELECTORS[kind])
                params += [v, v]
            elif kind == "cpu":
                ors.append(SELECTORS[kind])
                params.append("%" + re.sub(r"([\\%_])", r"\\\1", v) + "%")
            else:
                ors.append(SELECTORS[kind])
                params.append(v)
        clauses.append("(" + " OR ".join(ors) + ")")
    return Selection(" AND ".join(clauses) or "1", params, " ".join(terms))


def within(selection: Selection, kind: str, value: str) -> Selection:
    """The runs of SELECTION whose KIND (tag, host or revision) is exactly
    VALUE: a narrower selection, whatever terms of KIND SELECTION holds."""
    column = {"tag": "tag", "host": "host", "revision": "revision"}[kind]
    text = f"{kind}:{value}" + (f" within {selection.text}" if selection.text else "")
    return Selection(f"({selection.condition}) AND {column} = ?", selection.params + [value], text)


def as_selection(words: Union[Selection, Sequence[str]]) -> Selection:
    """WORDS parsed, or the selection they are already."""
    return words if isinstance(words, Selection) else parse_selection(words)


def nothing_matches(selection: Selection) -> Failure:
    """The failure of a selection that chose no run."""
    return Failure(f"no run matches {selection.text!r}" if selection.text else "the database holds no run")


def select_runs(con: sqlite3.Connection, selection: Selection, columns: str = "*",
                order: str = "start, id", need: bool = False) -> list[sqlite3.Row]:
    """COLUMNS of the runs SELECTION chooses, in ORDER; with NEED, Failure
    when it chooses none."""
    rows = con.execute(f"SELECT {columns} FROM runs WHERE {selection.condition} ORDER BY {order}",
                       selection.params).fetchall()
    if need and not rows:
        raise nothing_matches(selection)
    return rows
