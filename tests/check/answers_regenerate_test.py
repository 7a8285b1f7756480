"""The known answers regenerate: veltrix2_print_answers of this build prints
src/check/answers.cpp again, but for the whitespace clang-format lays out.
Skipped (status 77) where the C library's sine keeps the generator from
printing (it refuses on a sine that is not correctly rounded)."""
import re
import subprocess
import sys

PRINT, ANSWERS = sys.argv[1:3]

done = subprocess.run([PRINT], capture_output=True, text=True)
if done.returncode != 0:
    print(done.stderr.strip() or "veltrix2_print_answers failed")
    sys.exit(77 if "sine" in done.stderr else 1)
with open(ANSWERS) as f:
    kept = f.read()


def tokens(text):
    return re.sub(r"\s+", "", text)


if tokens(done.stdout) != tokens(kept):
    a, b = tokens(done.stdout), tokens(kept)
    at = next((i for i in range(min(len(a), len(b))) if a[i] != b[i]), min(len(a), len(b)))
    print(f"{ANSWERS} does not regenerate: first difference near {b[max(0, at - 60):at + 60]!r}")
    sys.exit(1)
print("the known answers regenerate")
