#!/usr/bin/env bash
# Builds everything, starts the stand-in robot server on 127.0.0.1 in the background and runs the
# console test application in the foreground, connected to it. The server is stopped when the
# application ends, whether it ends normally, on an error or on Ctrl-C at the menu.
#
# Ctrl-C while a test case runs ends only that test case: the application takes it and returns to
# its menu. The server runs in a session of its own, so the terminal's Ctrl-C never reaches it.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${KEL_BUILD_DIR:-$root/build}"
address=127.0.0.1

bash "$root/scripts/install-deps.sh"
# The demo always talks to the stand-in server on loopback, whatever this build directory was
# configured with before.
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DKEL_ROBOT_SERVER_ADDRESS="$address" -DKEL_LOCAL_ADDRESS="$address" >/dev/null
cmake --build "$build" -j "$(nproc)"

server_log="$build/robot_sim_server.log"
server_pid=""

stop_server() {
  if [ -n "$server_pid" ] && kill -0 "$server_pid" 2>/dev/null; then
    kill -TERM "$server_pid" 2>/dev/null || true
    wait "$server_pid" 2>/dev/null || true
  fi
  server_pid=""
}
trap stop_server EXIT
trap 'exit 129' HUP
trap 'exit 143' TERM

# setsid runs the server itself (no extra fork: a background job is no process group leader), so
# $! is the server's own process id.
setsid "$build/tools/robot_sim/robot_sim_server" --address "$address" >"$server_log" 2>&1 </dev/null &
server_pid=$!

# The application connects once at start and does not retry a failed start, so the server must be
# listening first.
for _ in $(seq 1 100); do
  if grep -q "listening on" "$server_log" 2>/dev/null; then
    break
  fi
  if ! kill -0 "$server_pid" 2>/dev/null; then
    echo "the stand-in robot server did not start:" >&2
    cat "$server_log" >&2
    exit 1
  fi
  sleep 0.1
done
if ! grep -q "listening on" "$server_log" 2>/dev/null; then
  echo "the stand-in robot server is not listening after 10 s; its output:" >&2
  cat "$server_log" >&2
  exit 1
fi

status=0
"$build/app/KelRobotClientTest" || status=$?
exit "$status"
