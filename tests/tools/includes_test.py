"""The include check of CI (.ci/includes.py): the source tree has no ring,
and small trees with a ring between rooms or within one are refused, with
the ring named."""
import os
import subprocess
import sys
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
TOP = os.path.dirname(os.path.dirname(HERE))
CHECK = os.path.join(TOP, ".ci", "includes.py")


def tree(files):
    """A temporary source tree holding FILES, {path: text}; its folder."""
    root = tempfile.mkdtemp(prefix="veltrix2-includes-")
    for path, text in files.items():
        os.makedirs(os.path.dirname(os.path.join(root, path)), exist_ok=True)
        with open(os.path.join(root, path), "w") as f:
            f.write(text)
    return root


def check(root):
    return subprocess.run([sys.executable, CHECK, root], capture_output=True, text=True)


class Includes(unittest.TestCase):
    def test_the_source_tree_has_no_ring(self):
        done = check(os.path.join(TOP, "src"))
        self.assertEqual((done.returncode, done.stdout, done.stderr), (0, "", ""))

    def test_rings_are_found_and_named(self):
        cases = [  # files, the line printed
            ({"a/x.h": '#include "b/y.h"\n', "b/y.h": "", "b/y.cpp": '#include "a/x.h"\n'},
             "includes: a ring of rooms: a -> b -> a\n"),
            ({"a/x.h": "", "a/x.cpp": '#include "a/y.h"\n', "a/y.h": "", "a/y.cpp": '#include "a/z.h"\n',
              "a/z.h": '#include "a/x.h"\n'},
             "includes: a ring of a: a/x -> a/y -> a/z -> a/x\n"),
            ({"a/x.h": '#include "a/y.h"\n#include <stdio.h>\n#include "missing/q.h"\n', "a/y.h": "",
              "b/z.cpp": '#include "a/x.h"\n'}, ""),
        ]
        for files, printed in cases:
            with self.subTest(printed=printed):
                done = check(tree(files))
                self.assertEqual(done.stdout, printed)
                self.assertEqual(done.returncode, 1 if printed else 0)


if __name__ == "__main__":
    unittest.main(verbosity=2)
