#!/bin/sh
# The revision --version gives is the tree's at the last build, not at the
# last configuration: a copy of the sources in a fresh git repository is
# configured and built once, then changed, committed and rebuilt without
# configuring again, and --version must follow each time ("-dirty" for a
# changed tracked file). A build of an unchanged tree compiles nothing.
#   tests/tools/revision_test.sh [CMAKE ARGS...]
set -eu
source_dir=$(cd "$(dirname "$0")/../.." && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir "$work/src"
(cd "$source_dir" && git ls-files -z | xargs -0 tar -cf - | tar -xf - -C "$work/src")
cd "$work/src"
git init -q
commit() { git add -A && git -c user.name=ci -c user.email=ci@example.org commit -q -m "$1"; }
commit first
cmake -S . -B "$work/build" -DCMAKE_BUILD_TYPE=Debug -DVELTRIX2_TESTS=OFF "$@" >/dev/null

# build_expecting REVISION: builds the program, whose --version must give REVISION;
# the build's log is in $work/build.log.
build_expecting() {
    cmake --build "$work/build" --target veltrix2 >"$work/build.log"
    line=$("$work/build/veltrix2" --version | grep '^revision: ')
    if [ "$line" != "revision: $1" ]; then
        echo "after $step, expected 'revision: $1', got '$line'"
        exit 1
    fi
    echo "after $step: $line"
}
step="the first build"
build_expecting "$(git describe --always)"
step="a change to a tracked file"
echo "A line added." >>README.md
build_expecting "$(git describe --always)-dirty"
step="its commit"
commit second
build_expecting "$(git describe --always)"
step="a build with nothing new"
build_expecting "$(git describe --always)"
if grep 'Building' "$work/build.log"; then
    echo "an unchanged tree was compiled again"
    exit 1
fi
echo "revision: read at every build; nothing recompiled when nothing changed"
