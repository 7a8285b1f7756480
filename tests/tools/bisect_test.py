#!/usr/bin/python3
"""veltrix2-bisect on a small repository made from the project's own tree:
GOOD is the tree as it stands, then four commits: a change to the README,
one that breaks the build, one that mends it, and one that makes LU's timed
work three times as long (every cycle factors the matrix three times, the
operation count unchanged). The bisection finds the last one, names the
broken one as skipped, stores its runs with --db, and leaves no worktree or
folder behind; between GOOD and the mended commit it finds no slower
revision; BAD before GOOD is refused with status 1. The builds are Release
builds with portable tuning and no tests; the verdicts rest on a 3x
slowdown against a 30 % threshold, so a busy machine cannot change them.

    tests/tools/bisect_test.py [SOURCE]      (SOURCE: the project's checkout, default ../..)
"""
import os
import shutil
import signal
import sqlite3
import subprocess
import sys
import tempfile
import time
import unittest
from typing import Dict, List

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.abspath(sys.argv.pop(1) if len(sys.argv) > 1 else os.path.join(HERE, os.pardir, os.pardir))
BISECT = os.path.join(ROOT, "tools", "veltrix2-bisect")
# The loop of LU's timed work, and the same loop made to do each cycle
# three times.
LU_SOURCE = os.path.join("src", "measure", "lu.cpp")
LU_LOOP = "for (int c = 0; c < total; c++) {"
LU_SLOW = "for (int c = 0; c < 3 * total; c++) {"
BROKEN = os.path.join("src", "measure", "sizes.h")
# Long enough for four builds and their runs on a slow, busy machine.
LIMIT = 1800
OPTIONS = ["--kernel", "lu", "--runs", "6", "--min-time", "0.1", "--threshold", "30",
           "--jobs", os.environ.get("VELTRIX2_BISECT_JOBS", "2"), "--cmake-arg", "-DVELTRIX2_TUNING=portable"]
ENV = dict(os.environ, GIT_AUTHOR_NAME="Test", GIT_AUTHOR_EMAIL="test@example.org",
           GIT_COMMITTER_NAME="Test", GIT_COMMITTER_EMAIL="test@example.org")


def git(repo: str, *args: str) -> str:
    return subprocess.run(["git", "-C", repo, *args], check=True, capture_output=True, text=True,
                          env=ENV).stdout.strip()


def edit(repo: str, path: str, old: str, new: str) -> None:
    full = os.path.join(repo, path)
    with open(full, encoding="utf-8") as f:
        text = f.read()
    if text.count(old) != 1:
        raise AssertionError(f"{path} holds {text.count(old)} copies of {old!r}, not 1: mend the test's fault")
    with open(full, "w", encoding="utf-8") as f:
        f.write(text.replace(old, new))


def commit(repo: str, message: str) -> str:
    git(repo, "commit", "-q", "-a", "-m", message)
    return git(repo, "rev-parse", "HEAD")


def make_repository(repo: str) -> Dict[str, str]:
    """The test repository in REPO: its commits by name."""
    files = subprocess.run(["git", "-C", ROOT, "ls-files", "-z", "--cached", "--others", "--exclude-standard"],
                           check=True, capture_output=True).stdout.decode().split("\0")
    for name in filter(None, files):
        source = os.path.join(ROOT, name)
        if not os.path.isfile(source):
            continue
        os.makedirs(os.path.dirname(os.path.join(repo, name)) or repo, exist_ok=True)
        shutil.copy2(source, os.path.join(repo, name))
    git(repo, "init", "-q")
    git(repo, "add", "-A")
    commits = {"good": commit(repo, "The project as it stands")}
    with open(os.path.join(repo, "README.md"), "a", encoding="utf-8") as f:
        f.write("\nA line of the README.\n")
    commits["readme"] = commit(repo, "README: one more line")
    with open(os.path.join(repo, BROKEN), "a", encoding="utf-8") as f:
        f.write("\nthis is not C++;\n")
    commits["broken"] = commit(repo, "Sizes: a line that does not compile")
    git(repo, "checkout", "-q", commits["readme"], "--", BROKEN)
    commits["mended"] = commit(repo, "Sizes: the line removed")
    edit(repo, LU_SOURCE, LU_LOOP, LU_SLOW)
    commits["slow"] = commit(repo, "LU: every cycle three times")
    return commits


class Bisect(unittest.TestCase):
    @classmethod
    def setUpClass(cls) -> None:
        cls.folder = tempfile.mkdtemp(prefix="veltrix2-bisect-test.")
        cls.repo = os.path.join(cls.folder, "repo")
        cls.temporary = os.path.join(cls.folder, "tmp")
        os.makedirs(cls.repo)
        os.makedirs(cls.temporary)
        cls.commits = make_repository(cls.repo)

    @classmethod
    def tearDownClass(cls) -> None:
        shutil.rmtree(cls.folder, ignore_errors=True)

    def bisect(self, *args: str) -> "subprocess.CompletedProcess[str]":
        done = subprocess.run([sys.executable, BISECT, "--source", self.repo, *OPTIONS, *args],
                              capture_output=True, text=True, timeout=LIMIT,
                              env=dict(ENV, TMPDIR=self.temporary))
        # Nothing of its own left behind, whatever the outcome.
        self.assertEqual(os.listdir(self.temporary), [])
        self.assertEqual(len(git(self.repo, "worktree", "list").splitlines()), 1)
        return done

    def short(self, name: str) -> str:
        return git(self.repo, "rev-parse", "--short", self.commits[name])

    def test_finds_the_slow_commit_past_a_broken_one(self) -> None:
        db = os.path.join(self.folder, "bisect.sqlite")
        c = self.commits
        done = self.bisect(c["good"], c["slow"], "--db", db)
        self.assertEqual(done.returncode, 0, done.stdout + done.stderr)
        lines = done.stdout.splitlines()
        self.assertEqual(lines[0].split(";")[0],
                         f"4 revisions after GOOD {self.short('good')} The project as it stands up to BAD "
                         f"{self.short('slow')} LU: every cycle three times")
        judged: List[str] = [line.split(":")[0] for line in lines[1:5]]
        self.assertEqual(judged, [f"{self.short('slow')} LU", f"{self.short('broken')} Sizes",
                                  f"{self.short('readme')} README", f"{self.short('mended')} Sizes"])
        self.assertRegex(lines[1], r": slower: LU ratio 0\.[2-4][0-9]{2} \[")
        self.assertIn(": skipped, does not build: ", lines[2])
        self.assertRegex(lines[3], r": no change: LU ratio (0\.9|1\.0)")
        self.assertEqual(lines[5], f"first slower revision: {self.short('slow')} LU: every cycle three times")
        self.assertRegex(lines[6], r"^  LU ratio 0\.[2-4][0-9]{2} \[0\.[0-9]{3}, 0\.[0-9]{3}\] to GOOD \(-[0-9.]+%\)")
        self.assertTrue(lines[7].startswith(f"skipped: {self.short('broken')} Sizes"), lines[7])
        self.assertEqual(lines[8], "to repeat:")
        self.assertTrue(lines[9].startswith(f"  veltrix2-bisect {c['mended'][:12]} {c['slow'][:12]} --source "),
                        lines[9])
        self.assertEqual(done.stderr, "")
        # Every run stored: GOOD's and each judged revision's, six rounds each.
        con = sqlite3.connect(db)
        tags = dict(con.execute("SELECT tag, count(*) FROM runs GROUP BY tag").fetchall())
        self.assertEqual(tags, {f"bisect-{c['good'][:12]}": 18, f"bisect-{c['slow'][:12]}": 6,
                                f"bisect-{c['readme'][:12]}": 6, f"bisect-{c['mended'][:12]}": 6})
        # Each the build of its own revision, with the CMake options given.
        builds = set(con.execute("SELECT tag, revision, json_extract(record, '$.program.tuning'),"
                                 " json_extract(record, '$.program.build_type') FROM runs").fetchall())
        self.assertEqual(builds, {(f"bisect-{c[name][:12]}", self.short(name), "portable", "Release")
                                  for name in ("good", "slow", "readme", "mended")})

    def test_no_slower_revision_when_there_is_none(self) -> None:
        done = self.bisect(self.commits["good"], self.commits["mended"])
        self.assertEqual(done.returncode, 0, done.stdout + done.stderr)
        self.assertRegex(done.stdout.splitlines()[-1],
                         f"^no slower revision: BAD {self.short('mended')} Sizes: the line removed is not "
                         r"slower than GOOD \(ratio [0-9.]+ \[")

    def test_bad_ranges_and_arguments_are_refused_with_status_1(self) -> None:
        c = self.commits
        cases = [
            ([c["slow"], c["good"]], "is not an ancestor of BAD"),
            ([c["good"], c["good"]], "is not an ancestor of BAD"),
            ([c["good"], "no-such-revision"], "names no commit"),
            ([c["good"], c["slow"], "--kernel", "nothing"], "no kernel 'nothing'"),
            ([c["good"], c["slow"], "--runs", "5"], "--runs must be at least 6"),
            ([c["good"], c["slow"], "--min-time", "nan"], "--min-time"),
        ]
        for args, message in cases:
            with self.subTest(args=args):
                done = self.bisect(*args)
                self.assertEqual(done.returncode, 1, done.stdout + done.stderr)
                self.assertEqual(done.stdout, "")
                self.assertEqual(len(done.stderr.splitlines()), 1, done.stderr)
                self.assertIn(message, done.stderr)
        done = subprocess.run([sys.executable, BISECT, c["good"], c["slow"], "--source", self.temporary],
                              capture_output=True, text=True, timeout=60)
        self.assertEqual((done.returncode, done.stdout), (1, ""))
        self.assertIn("is not a git checkout", done.stderr)

    def test_a_full_output_and_a_signal_end_it_with_nothing_left_behind(self) -> None:
        c = self.commits
        args = [sys.executable, BISECT, "--source", self.repo, *OPTIONS, c["good"], c["slow"]]
        env = dict(ENV, TMPDIR=self.temporary)
        with open("/dev/full", "w") as full:
            done = subprocess.run(args, stdout=full, stderr=subprocess.PIPE, text=True, timeout=LIMIT, env=env)
        self.assertEqual(done.returncode, 1, done.stderr)
        self.assertEqual(len(done.stderr.splitlines()), 1, done.stderr)
        self.assertIn("cannot write to standard output", done.stderr)
        self.assertEqual(os.listdir(self.temporary), [])
        # SIGTERM in the middle of GOOD's build: the build's processes are
        # killed, the worktree and the folder removed, and it ends by the
        # signal.
        child = subprocess.Popen(args, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True, env=env)
        deadline = time.monotonic() + 300
        while time.monotonic() < deadline:
            folders = [os.path.join(self.temporary, f) for f in os.listdir(self.temporary)]
            if any(os.path.exists(os.path.join(f, name)) for f in folders for name in os.listdir(f)
                   if name.endswith("-build")):
                break
            time.sleep(0.05)
        child.send_signal(signal.SIGTERM)
        out, err = child.communicate(timeout=300)
        self.assertEqual(child.returncode, -signal.SIGTERM, err)
        self.assertEqual(err, "veltrix2-bisect: stopped by SIGTERM\n")
        self.assertEqual(os.listdir(self.temporary), [])
        self.assertEqual(len(git(self.repo, "worktree", "list").splitlines()), 1)


if __name__ == "__main__":
    unittest.main()
