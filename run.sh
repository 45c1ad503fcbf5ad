#!/usr/bin/env bash
# Plays the logon door on the sample BBS home in examples/bbs.
#
#   ./run.sh                  node 1: a logon at the local keyboard, in this
#                             terminal; a key ends it
#   ./run.sh --telnet [PORT]  node 2: waits for one caller on a telnet port
#                             (default 2323) and plays the call through the
#                             FOSSIL driver
#   ./run.sh --uart [PORT]    node 3: the same through the UART layer
#   --utf8, --cp437           with --telnet or --uart: the caller's terminal
#                             speaks UTF-8, or CP437; without either the line
#                             asks the caller's terminal which it shows
#   RUN_BUILD_DIR=DIR ./run.sh  plays the programs built in DIR as they are,
#                             and sets up and builds nothing
#
# Ends with the door's error level; 2 for a bad argument, a port that is
# taken, or a local logon without a terminal, found before setting up.
#
# Each run plays on a fresh copy of the home of its own, in
# build/bbs-homes/, so that the door files it writes back at its end leave
# examples/bbs alone, and two runs at once (a --telnet and a --uart) never
# share one. A home stays for a look at its door files until a later run
# starts after it has ended.
set -euo pipefail
cd "$(dirname "$0")"

usage() { sed -n '4,18s/^# \{0,1\}//p' "$0"; }

node=1
port=2323
way=""
charset=""
while (($#)); do
  case "$1" in
    --telnet | --uart)
      way=$1
      if [[ $1 == --uart ]]; then node=3; elif ((node == 1)); then node=2; fi
      if [[ ${2:-} =~ ^[0-9]+$ ]]; then port=$2; shift; fi
      ;;
    --utf8 | --cp437) charset=$1 ;;
    -h | --help) usage; exit 0 ;;
    *) echo "run.sh: unknown argument '$1'" >&2; usage >&2; exit 2 ;;
  esac
  shift
done
if [[ -n $charset ]] && ((node == 1)); then
  echo "run.sh: $charset needs --telnet or --uart" >&2; usage >&2; exit 2
fi
if ((node == 1)) && [[ ! -t 0 ]]; then
  echo "run.sh: the local logon needs a terminal to play on; ./run.sh --telnet plays it to a caller" >&2
  exit 2
fi
if ((node > 1)); then
  # More than five digits after the leading zeros is out of range before
  # any arithmetic, which wraps at 2^64 and could turn 20 digits into a port.
  if [[ ! $port =~ ^0*([0-9]{1,5})$ ]] || ((10#${BASH_REMATCH[1]} < 1 || 10#${BASH_REMATCH[1]} > 65535)); then
    echo "run.sh: a port is 1 to 65535, not $port" >&2; exit 2
  fi
  port=$((10#${BASH_REMATCH[1]}))
  # The door listens on 127.0.0.1 as this does (with SO_REUSEADDR, so a
  # port that only has connections closing on it counts as free). Found
  # out before anything is built or announced.
  why=$(perl -MSocket -e 'socket(my $s, PF_INET, SOCK_STREAM, 0) or exit 0;
    setsockopt($s, SOL_SOCKET, SO_REUSEADDR, 1);
    bind($s, sockaddr_in($ARGV[0], inet_aton("127.0.0.1"))) or print "$!"' "$port" 2>/dev/null || true)
  if [[ -n $why ]]; then
    other=$((port + 101 <= 65535 ? port + 101 : port - 101))
    if [[ $why == *"in use"* ]]; then
      echo "run.sh: port $port is taken; pick another, as in ./run.sh $way $other" >&2
    else
      echo "run.sh: cannot listen on port $port ($why); pick another, as in ./run.sh $way $other" >&2
    fi
    exit 2
  fi
fi

build=${RUN_BUILD_DIR:-build}
[[ -n ${RUN_BUILD_DIR:-} ]] || ./setup.sh

# A run holds a lock on its home while it plays, the door included; homes
# that nobody holds are of runs that have ended. Made and swept under one
# lock, so that no run sweeps a home another has just made.
homes=$build/bbs-homes
mkdir -p "$homes"
exec 8>"$homes/.lock"
flock 8
for old in "$homes"/home.*; do
  [[ -d $old ]] && flock -n "$old" true && rm -rf "$old"
done
home=$(mktemp -d "$homes/home.XXXXXX")
exec 9<"$home"
flock 9
exec 8>&-
cp examples/bbs/Logon.Ans examples/bbs/CONFER.CFG examples/bbs/BBS.DAT \
   examples/bbs/CRVDOOR.DA* examples/bbs/CORVANE.CF* "$home"/
home_path=$(cd "$home" && pwd)
door="$(cd "$build" && pwd)/door/logondoor"

options=",charset=auto"
case $charset in
  --utf8) options=",charset=utf8" ;;
  --cp437) options=",charset=cp437" ;;
esac

# The home is drive C: to the door; CORVANE names it. Logon.Ans is read
# from the current directory, which is the home too.
env=(VPC_DRIVE_C="$home_path" CORVANE='C:\')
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
if ((node > 1)) && [[ -z $charset ]]; then
  echo "(The caller's terminal is asked for UTF-8 or CP437; --utf8 or --cp437 says it.)"
fi
# A terminal smaller than the PC screen cuts the show's rows or columns:
# said before the show draws over this, and a local logon waits for the
# sysop to make it larger (or to play it as it is).
if [[ -t 1 ]] && read -r rows cols < <(stty size 2>/dev/null) && ((rows > 0 && cols > 0)) &&
   ((cols < 80 || rows < 25)); then
  echo "run.sh: this terminal is $cols × $rows; the PC screen needs 80 × 25"
  if ((node == 1)); then
    read -rp "Make it larger and press Enter, or press Enter to play it cut: " _ || true
  fi
fi
status=0
(cd "$home_path" && env "${env[@]}" "$door" -N"$node") || status=$?
echo "logondoor ended with error level $status; its door files are in $home"
exit "$status"
