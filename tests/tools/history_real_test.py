#!/usr/bin/python3
"""veltrix2-results history on real records: 22 runs of the test build,
then 22 with VELTRIX2_TEST_FAULT=slow-LU-10 (every tenth cycle of LU's timed
work done twice: LU's rate about 9 % lower), their records given the
revisions of two commits of a small git repository, in that order. history
--git puts LU's change point between the last run of the first revision and
the first of the second, slower, its interval around the fault's ratio;
--fail-on-regression fails on it while it is among the newest runs, and
not once it is older than the window. The runs are short (minimum time 0.1
s), so the other kernels' rates are left unjudged: only the fault's step is
known.

    tests/tools/history_real_test.py FAULTY_EXE [EMULATOR...]
"""
import json
import os
import subprocess
import sys
import tempfile
import unittest
from typing import List

HERE = os.path.dirname(os.path.abspath(__file__))
RESULTS = os.path.join(HERE, os.pardir, os.pardir, "tools", "veltrix2-results")
EXE = os.path.abspath(sys.argv.pop(1)) if len(sys.argv) > 1 else ""
EMULATOR = sys.argv[1:]
del sys.argv[1:]
RUNS = 22
ENV = dict(os.environ, GIT_AUTHOR_NAME="Test", GIT_AUTHOR_EMAIL="test@example.org",
           GIT_COMMITTER_NAME="Test", GIT_COMMITTER_EMAIL="test@example.org")


def git(repo: str, *args: str) -> str:
    return subprocess.run(["git", "-C", repo, *args], check=True, capture_output=True, text=True,
                          env=ENV).stdout.strip()


class RealRecords(unittest.TestCase):
    @classmethod
    def setUpClass(cls) -> None:
        cls.folder = tempfile.mkdtemp(prefix="veltrix2-history-real.")
        cls.repo = os.path.join(cls.folder, "repo")
        os.makedirs(cls.repo)
        git(cls.repo, "init", "-q")
        cls.revisions = []
        for name in ("base", "slow"):
            with open(os.path.join(cls.repo, "f"), "w") as f:
                f.write(name)
            git(cls.repo, "add", "f")
            git(cls.repo, "commit", "-q", "-m", name)
            cls.revisions.append(git(cls.repo, "rev-parse", "--short=10", "HEAD"))
        cls.db = os.path.join(cls.folder, "results.sqlite")
        paths: List[str] = []
        for i in range(2 * RUNS):
            path = os.path.join(cls.folder, f"run{i:02d}.json")
            env = dict(os.environ)
            env.pop("VELTRIX2_TEST_FAULT", None)
            if i >= RUNS:
                env["VELTRIX2_TEST_FAULT"] = "slow-LU-10"
            subprocess.run([*EMULATOR, EXE, "0.1", "--json", path], check=True, env=env,
                           stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=300)
            with open(path, encoding="utf-8") as f:
                record = json.load(f)
            record["program"]["revision"] = cls.revisions[i // RUNS]
            with open(path, "w", encoding="utf-8") as f:
                json.dump(record, f)
            paths.append(path)
        done = cls.results("add", *paths)
        assert done.returncode == 0, done.stderr

    @classmethod
    def tearDownClass(cls) -> None:
        subprocess.run(["rm", "-rf", cls.folder], check=True)

    @classmethod
    def results(cls, *args: str) -> "subprocess.CompletedProcess[str]":
        return subprocess.run([sys.executable, RESULTS, "--db", cls.db, *args], capture_output=True, text=True,
                              timeout=300)

    def lu_points(self, stdout: str) -> List[str]:
        lines = stdout.splitlines()
        at = [i for i, line in enumerate(lines) if line.startswith("  LU ")]
        self.assertEqual(len(at), 1, stdout)
        out = []
        for line in lines[at[0] + 1:]:
            if not line.startswith("    "):
                break
            out.append(line.strip())
        return out

    def test_the_fault_is_a_change_point_at_its_revision(self) -> None:
        done = self.results("history", "--git", self.repo)
        self.assertEqual((done.returncode, done.stderr), (0, ""))
        base, slow = self.revisions
        points = self.lu_points(done.stdout)
        self.assertEqual(len(points), 1, done.stdout)
        words = points[0].split()
        self.assertEqual(words[0], "slower", points[0])
        # The runs either side: the last of the first revision and the first
        # of the second, whichever of the others the outlier rule left out.
        self.assertRegex(points[0], f"; (1[5-9]|2[0-2]) runs up to run {RUNS} \\({base}, .*\\), "
                                    f"(1[5-9]|2[0-2]) from run {RUNS + 1} \\({slow}, ")
        # The ratio and its interval: the fault adds a tenth to LU's work
        # (ratio 10/11 = 0.909), give or take the noise of short runs.
        ratio = float(words[3])
        low, high = float(words[4].strip("[,")), float(words[5].strip("],"))
        self.assertGreater(ratio, 0.85)
        self.assertLess(ratio, 0.96)
        self.assertLess(low, ratio)
        self.assertLess(ratio, high)
        self.assertLess(high, 1.0)

    def test_the_regression_fails_while_it_is_within_the_window(self) -> None:
        # The store as CI saw it eight runs after the fault came in.
        done = self.results("history", f"1-{RUNS + 8}", "--git", self.repo, "--fail-on-regression", "5")
        self.assertEqual(done.returncode, 2, done.stdout + done.stderr)
        self.assertRegex(done.stderr, r"regression: host .*, LU -[0-9.]+% \(more than 5% slower\) from "
                                      f"run {RUNS + 1} \\({self.revisions[1]}, ")
        # Once the fault is older than the window, LU does not fail (the
        # other kernels' short runs may drift: their verdict is not known).
        done = self.results("history", "--git", self.repo, "--fail-on-regression", "5")
        self.assertEqual(done.returncode, 2 if "regression:" in done.stderr else 0, done.stderr)
        self.assertNotIn(", LU -", done.stderr)
        done = self.results("history", "--git", self.repo, "--fail-on-regression", "5", "--window", str(RUNS))
        self.assertEqual(done.returncode, 2, done.stdout + done.stderr)


if __name__ == "__main__":
    unittest.main()
