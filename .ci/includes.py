#!/usr/bin/python3
"""Checks the includes of a source tree: every include between rooms (the
folders under it) runs one way, so the rooms form no ring, and within a
room the modules (a .cpp and its .h share a name) include each other in no
ring either. Prints each ring found, one a line, and exits 1 when there is
one; 0 and nothing printed otherwise.

    .ci/includes.py src
"""
import os
import re
import sys
from typing import Optional

INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"', re.M)


def modules(root: str) -> dict[str, set[str]]:
    """{"room/module": {"room/module", ...} it includes} for the tree at ROOT."""
    graph: dict[str, set[str]] = {}
    for room in sorted(os.listdir(root)):
        folder = os.path.join(root, room)
        if not os.path.isdir(folder):
            continue
        for name in sorted(os.listdir(folder)):
            stem, ext = os.path.splitext(name)
            if ext not in (".cpp", ".h", ".in"):
                continue
            stem = stem.split(".")[0]
            with open(os.path.join(folder, name), encoding="utf-8") as f:
                text = f.read()
            here = f"{room}/{stem}"
            edges = graph.setdefault(here, set())
            for target in INCLUDE.findall(text):
                if "/" in target and os.path.isfile(os.path.join(root, target)):
                    other = os.path.splitext(target)[0]
                    if other != here:
                        edges.add(other)
    return graph


def ring(graph: dict[str, set[str]]) -> Optional[list[str]]:
    """A ring of GRAPH, its nodes in order with the first again at the end,
    or None."""
    state: dict[str, int] = {}
    path: list[str] = []

    def visit(node: str) -> Optional[list[str]]:
        state[node] = 1
        path.append(node)
        for nxt in sorted(graph.get(node, ())):
            if state.get(nxt) == 1:
                return path[path.index(nxt):] + [nxt]
            if nxt not in state:
                found = visit(nxt)
                if found:
                    return found
        state[node] = 2
        path.pop()
        return None

    for node in sorted(graph):
        if node not in state:
            found = visit(node)
            if found:
                return found
    return None


def rings(root: str) -> list[str]:
    """Each ring found: one between rooms, and one within each room."""
    graph = modules(root)
    found = []
    rooms: dict[str, set[str]] = {}
    for node, edges in graph.items():
        room = node.split("/")[0]
        rooms.setdefault(room, set()).update(e.split("/")[0] for e in edges if e.split("/")[0] != room)
    between = ring(rooms)
    if between:
        found.append("rooms: " + " -> ".join(between))
    for room in sorted(rooms):
        inside = {n: {e for e in edges if e.split("/")[0] == room}
                  for n, edges in graph.items() if n.split("/")[0] == room}
        within = ring(inside)
        if within:
            found.append(f"{room}: " + " -> ".join(within))
    return found


if __name__ == "__main__":
    if len(sys.argv) != 2 or not os.path.isdir(sys.argv[1]):
        sys.exit("usage: includes.py SOURCE_DIR")
    found = rings(sys.argv[1])
    for line in found:
        print(f"includes: a ring of {line}")
    sys.exit(1 if found else 0)
