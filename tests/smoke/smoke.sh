#!/usr/bin/env bash
# Starts the program under the offscreen platform, lets it run, and asks it to end with SIGTERM.
# Usage: smoke.sh VELMORA TDS_SERVER
set -u
velmora=$1
server=$2
work=$(mktemp -d)
trap 'kill "$spid" 2>/dev/null; rm -rf "$work"' EXIT

addr=127.0.0.250
mkdir -p "$work/velmora"
: > "$work/draws"
for i in $(seq 1 400); do printf '%d\t01,02,03,04,05,06,07,08,09,10\n' $((20240000 + i)) >> "$work/draws"; done
printf 'smoke-secret' > "$work/velmora/password"
chmod 600 "$work/velmora/password"
printf '[start]\nfirst6=1\n[connection]\nserver=%s\nlogin=smoke\n' "$addr" > "$work/velmora/system.ini"

"$server" --address "$addr" --login smoke --password-file "$work/velmora/password" \
  --draws "$work/draws" > "$work/server.out" &
spid=$!
for _ in $(seq 1 50); do grep -q listening "$work/server.out" 2>/dev/null && break; sleep 0.1; done

export XDG_CONFIG_HOME=$work QT_QPA_PLATFORM=offscreen
"$velmora" &
vpid=$!
sleep 3
if ! kill -0 "$vpid" 2>/dev/null; then
  wait "$vpid"
  echo "velmora ended early with status $?"
  exit 1
fi
kill -TERM "$vpid"
wait "$vpid"
status=$?
echo "velmora ended with status $status"
exit "$status"
