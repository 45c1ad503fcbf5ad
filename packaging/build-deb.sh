#!/bin/sh
# build-deb.sh OUTDIR: the Debian package of this source tree, as
# `dpkg-buildpackage -us -uc -b` builds it, on a copy of the tree in a
# scratch directory so that the tree itself stays as it is (the build leaves
# debian/logondoor, debian/.debhelper and the build directory behind). The
# .deb files, .buildinfo and .changes land in OUTDIR, the build's output in
# OUTDIR/build.log (shown when the build fails). DEB_BUILD_OPTIONS passes
# through (nocheck leaves out the unit tests); the build runs a job a core
# unless it says parallel=N.
set -eu
if [ $# -ne 1 ]; then
  echo "usage: build-deb.sh OUTDIR" >&2
  exit 2
fi
source_dir=$(cd "$(dirname "$0")/.." && pwd)
mkdir -p "$1"
out=$(cd "$1" && pwd)
scratch=$(mktemp -d "${TMPDIR:-/tmp}/logondoor-deb.XXXXXX")
trap 'rm -rf "$scratch"' EXIT
mkdir "$scratch/logondoor"
# The files of the tree, less its build directories: what git tracks (and
# what it would, not yet added) in a checkout, else all but build*/.
if git -C "$source_dir" rev-parse --show-toplevel >/dev/null 2>&1; then
  (cd "$source_dir" && git ls-files -z --cached --others --exclude-standard | xargs -0 tar -cf - --no-recursion) |
    tar -xf - -C "$scratch/logondoor"
else
  (cd "$source_dir" && tar -cf - --exclude='./build*' --exclude=./.git .) | tar -xf - -C "$scratch/logondoor"
fi
case " ${DEB_BUILD_OPTIONS:-} " in
  *" parallel="*) ;;
  *) DEB_BUILD_OPTIONS="${DEB_BUILD_OPTIONS:+$DEB_BUILD_OPTIONS }parallel=$(nproc)" ;;
esac
export DEB_BUILD_OPTIONS
if ! (cd "$scratch/logondoor" && dpkg-buildpackage -us -uc -b) >"$out/build.log" 2>&1; then
  tail -n 60 "$out/build.log" >&2
  echo "build-deb.sh: dpkg-buildpackage failed; its output is in $out/build.log" >&2
  exit 1
fi
for made in "$scratch"/*.deb "$scratch"/*.ddeb "$scratch"/*.buildinfo "$scratch"/*.changes; do
  [ -e "$made" ] && mv "$made" "$out/"
done
ls "$out"/*.deb
