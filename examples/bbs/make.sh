#!/usr/bin/env bash
# Makes this BBS home's door files from their sources in src/.
#
#   examples/bbs/make.sh [DOORFILE] [OUTDIR]
#
# DOORFILE defaults to the one in build/; OUTDIR to this directory.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
doorfile="${1:-$here/../../build/tools/doorfile/doorfile}"
out="${2:-$here}"
src="$here/src"
"$doorfile" make DoorInfo "$src/CRVDOOR.DA1.txt" "$out/CRVDOOR.DA1"
"$doorfile" make BbsConfig "$src/CORVANE.CF1.txt" "$out/CORVANE.CF1"
for node in 2 3; do
  "$doorfile" make DoorInfo "$src/CRVDOOR.DA$node.txt" "$out/CRVDOOR.DA$node" --base "$out/CRVDOOR.DA1"
  "$doorfile" make BbsConfig "$src/CORVANE.CF$node.txt" "$out/CORVANE.CF$node" --base "$out/CORVANE.CF1"
done
"$doorfile" make ConfRecord "$src/CONFER.CFG.txt" "$out/CONFER.CFG"
"$doorfile" make BbsStats "$src/BBS.DAT.txt" "$out/BBS.DAT"
