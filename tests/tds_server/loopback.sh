# Sourced by the scripts that run the test server. Port 1568 is fixed, so the server takes a
# random loopback address of 127.0.0.0/8 (as loopback.h does for the tests), and another one while
# the address is in use.
#
# start_tds_server SERVER LOG ARGUMENTS...: starts SERVER --address A ARGUMENTS... in the
# background, its output in LOG.out and LOG.err, and waits until it listens. Sets tds_address and
# tds_pid; fails with the server's complaint when it cannot start for another reason.
start_tds_server() {
  local server=$1 log=$2 attempt
  shift 2
  for attempt in $(seq 20); do
    tds_address=127.$((RANDOM % 256)).$((RANDOM % 256)).$((RANDOM % 253 + 2))
    "$server" --address "$tds_address" "$@" > "$log.out" 2> "$log.err" &
    tds_pid=$!
    until grep -q '^listening on' "$log.out" || ! kill -0 "$tds_pid" 2> /dev/null; do sleep 0.1; done
    grep -q '^listening on' "$log.out" && return 0
    wait "$tds_pid" || true
    tds_pid=""
    grep -q 'Address already in use' "$log.err" || { cat "$log.err" >&2; return 1; }
  done
  echo "no free loopback address for the test server after $attempt tries" >&2
  return 1
}
