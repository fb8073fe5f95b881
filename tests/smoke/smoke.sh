#!/usr/bin/env bash
# Starts the program under the offscreen platform, lets it run, and asks it to end with SIGTERM.
# Usage: smoke.sh VELMORA TDS_SERVER
set -euo pipefail
velmora=$1
server=$2
work=$(mktemp -d /tmp/velmora-smoke-XXXXXX)
tds_pid=""
vpid=""
# Whatever went wrong, nothing of ours is left running or behind.
cleanup() {
  for pid in $vpid $tds_pid; do
    kill -KILL "$pid" 2> /dev/null || true
    wait "$pid" 2> /dev/null || true
  done
  rm -rf "$work"
}
trap cleanup EXIT
source "$(dirname "$0")/../tds_server/loopback.sh"

mkdir -p "$work/velmora"
: > "$work/draws"
for i in $(seq 1 400); do printf '%d\t01,02,03,04,05,06,07,08,09,10\n' $((20240000 + i)) >> "$work/draws"; done
printf 'smoke-secret' > "$work/velmora/password"
chmod 600 "$work/velmora/password"

start_tds_server "$server" "$work/server" --login smoke --password-file "$work/velmora/password" \
  --draws "$work/draws"
printf '[start]\nfirst6=1\n[connection]\nserver=%s\nlogin=smoke\n' "$tds_address" \
  > "$work/velmora/system.ini"

export XDG_CONFIG_HOME=$work QT_QPA_PLATFORM=offscreen
"$velmora" &
vpid=$!
sleep 3
if ! kill -0 "$vpid" 2> /dev/null; then
  status=0
  wait "$vpid" || status=$?
  vpid=""
  echo "velmora ended early with status $status"
  exit 1
fi
kill -TERM "$vpid"
# A program deaf to the request fails here, not at the run's time limit, which leaves no cleanup.
for _ in $(seq 100); do
  kill -0 "$vpid" 2> /dev/null || break
  sleep 0.1
done
if kill -0 "$vpid" 2> /dev/null; then
  echo "velmora still running 10 s after SIGTERM"
  exit 1
fi
status=0
wait "$vpid" || status=$?
vpid=""
echo "velmora ended with status $status"
exit "$status"
