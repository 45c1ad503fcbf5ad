#!/usr/bin/env bash
# Plays the logon door on the sample BBS home in examples/bbs.
#
#   ./run.sh                  node 1: a logon at the local keyboard, in this
#                             terminal; a key ends it
#   ./run.sh --telnet [PORT]  node 2: waits for one caller on a telnet port
#                             (default 2323) and plays the call through the
#                             FOSSIL driver
#   ./run.sh --uart [PORT]    node 3: the same through the UART layer
#   --utf8                    with --telnet or --uart: for a caller whose
#                             terminal speaks UTF-8 rather than CP437
#
# The door runs in a fresh copy of the home, build/bbs-home, so the door
# files it writes back at its end leave examples/bbs alone.
set -euo pipefail
cd "$(dirname "$0")"

usage() { sed -n '4,12s/^# \{0,1\}//p' "$0"; }

node=1
port=2323
options=""
while (($#)); do
  case "$1" in
    --telnet | --uart)
      if [[ $1 == --uart ]]; then node=3; elif ((node == 1)); then node=2; fi
      if [[ ${2:-} =~ ^[0-9]+$ ]]; then port=$2; shift; fi
      ;;
    --utf8) options=",charset=utf8" ;;
    -h | --help) usage; exit 0 ;;
    *) echo "run.sh: unknown argument '$1'" >&2; usage >&2; exit 2 ;;
  esac
  shift
done
if [[ -n $options ]] && ((node == 1)); then
  echo "run.sh: --utf8 needs --telnet or --uart" >&2; usage >&2; exit 2
fi

./setup.sh

home=build/bbs-home
rm -rf "$home"
mkdir -p "$home"
cp examples/bbs/Logon.Ans examples/bbs/CONFER.CFG examples/bbs/BBS.DAT \
   examples/bbs/CRVDOOR.DA* examples/bbs/CORVANE.CF* "$home"/
door="$PWD/build/door/logondoor"

# The home is drive C: to the door; CORVANE names it. Logon.Ans is read
# from the current directory, which is the home too.
env=(VPC_DRIVE_C="$PWD/$home" CORVANE='C:\')
case $node in
  1)
    echo "A local logon on node 1; press a key at the prompt to end it."
    ;;
  2)
    env+=(VPC_COM1="telnet-listen:$port,wait=600$options")
    echo "Node 2, through the FOSSIL driver. Connect with:  telnet 127.0.0.1 $port"
    ;;
  3)
    env+=(VPC_COM1="telnet-listen:$port,wait=600,uart=16550a$options" VPC_FOSSIL=off)
    echo "Node 3, through the UART layer. Connect with:  telnet 127.0.0.1 $port"
    ;;
esac
if ((node > 1)) && [[ -z $options ]]; then
  echo "(The caller's terminal gets CP437; for one that speaks UTF-8, add --utf8.)"
fi
status=0
(cd "$home" && env "${env[@]}" "$door" -N"$node") || status=$?
echo "logondoor ended with error level $status; its door files are in $home"
exit "$status"
