#!/usr/bin/env bash
# Builds the console test application and the stand-in robot server (these two only, in the build
# folder the tests use, so nothing is built twice), starts the server on 127.0.0.1 in the
# background and runs the application in the foreground, connected to it. The server is stopped
# when the application ends, whether it ends normally, on an error or on Ctrl-C at the menu; it
# also ends when this script is killed, so it never keeps the robot ports after the session.
#
# Ctrl-C while a test case runs ends only that test case: the application takes it and returns to
# its menu. The server runs in a session of its own, so the terminal's Ctrl-C never reaches it.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${KEL_BUILD_DIR:-$root/build}"
address=127.0.0.1
ports=(19800 19801 19802 19803 19804)
server="$build/tools/robot_sim/robot_sim_server"
app="$build/app/KelRobotClientTest"
ready_seconds=10

fail() {
  echo "run.sh: $*" >&2
  exit 1
}

# Prints "port inode" for every robot port where a socket listens on $address or on every
# address. It reads the kernel's socket table instead of connecting: the stand-in server hands a
# channel to the newest connection, so a probe would take it away from the session that holds it.
taken_ports() {
  awk -v ports="${ports[*]}" '
    BEGIN { n = split(ports, list, " "); for (i = 1; i <= n; ++i) want[sprintf("%04X", list[i])] = list[i] }
    $4 == "0A" {
      split($2, local, ":")
      if ((local[2] in want) && (local[1] == "0100007F" || local[1] ~ /^0+$/ ||
                                 local[1] == "0000000000000000FFFF00000100007F"))
        print want[local[2]], $10
    }' /proc/net/tcp /proc/net/tcp6 2>/dev/null
}

# "process 1234 (/path/to/program)" for the owner of a socket inode, when this user may see it.
socket_owner() {
  local fd pid
  fd="$(find /proc/[0-9]*/fd -lname "socket:\[$1\]" 2>/dev/null | head -n 1)" || true
  [ -n "$fd" ] || return 0
  pid="${fd#/proc/}"
  pid="${pid%%/*}"
  echo "process $pid ($(tr '\0' '\n' <"/proc/$pid/cmdline" 2>/dev/null | head -n 1))"
}

refuse_if_ports_taken() {
  local taken owner
  taken="$(taken_ports)"
  [ -z "$taken" ] && return 0
  owner="$(socket_owner "$(echo "$taken" | head -n 1 | cut -d ' ' -f 2)")"
  fail "the robot ports $(echo "$taken" | cut -d ' ' -f 1 | sort -u | tr '\n' ' ')on $address" \
    "are taken${owner:+ by $owner}: another instance of the demo, or another program, holds" \
    "them. End it first; nothing was started."
}

bash "$root/scripts/install-deps.sh"

# One session per build folder: a second one would build under the running one and share its
# server log. The lock ends with this script, however it ends.
mkdir -p "$build"
exec {lock_fd}>>"$build/run.lock"
if ! flock -n "$lock_fd"; then
  fail "another run.sh (process $(cat "$build/run.lock" 2>/dev/null)) is running with" \
    "$build, and its session holds the robot ports ${ports[0]}-${ports[4]} on $address." \
    "End it first (Ctrl-C at its menu); nothing was started here and it goes on undisturbed."
fi
echo "$$" >"$build/run.lock"
refuse_if_ports_taken

# Configure only a build folder that has no build system yet or was set up for other robot
# addresses: the demo always talks to the stand-in server on loopback.
cache="$build/CMakeCache.txt"
if ! [ -f "$cache" ] || ! { [ -f "$build/Makefile" ] || [ -f "$build/build.ninja" ]; } ||
  ! grep -qx "KEL_ROBOT_SERVER_ADDRESS:STRING=$address" "$cache" ||
  ! grep -qx "KEL_LOCAL_ADDRESS:STRING=$address" "$cache"; then
  cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DKEL_ROBOT_SERVER_ADDRESS="$address" -DKEL_LOCAL_ADDRESS="$address" >/dev/null
fi
# Compiler output and errors pass; the lines of targets already up to date do not.
cmake --build "$build" --target KelRobotClientTest robot_sim_server \
  -j "${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc)}" |
  { grep --line-buffered -v -e '\] Built target ' -e '^Consolidate compiler generated' || true; }

# The build may have taken long enough for another program to take the ports meanwhile.
refuse_if_ports_taken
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
# $! is the server's own process id and this shell is its parent, which the server watches.
setsid "$server" --address "$address" --exit-with-parent "$$" \
  >"$server_log" 2>&1 </dev/null {lock_fd}>&- &
server_pid=$!

port_accepts() {
  (exec 3<>"/dev/tcp/$address/$1") 2>/dev/null
}
server_ready() {
  local port
  for port in "${ports[@]}"; do
    port_accepts "$port" || return 1
  done
  # Ports that accept while this server has ended belong to somebody else.
  kill -0 "$server_pid" 2>/dev/null
}

# The application connects once at start and does not retry a failed start, so the server must
# accept connections first.
deadline=$((SECONDS + ready_seconds))
until server_ready; do
  if ! kill -0 "$server_pid" 2>/dev/null; then
    server_pid=""
    fail "the stand-in robot server did not start; its output ($server_log):" \
      "$(cat "$server_log")"
  fi
  if [ "$SECONDS" -ge "$deadline" ]; then
    fail "the stand-in robot server does not accept connections on ports" \
      "${ports[0]}-${ports[4]} of $address after $ready_seconds s; its output ($server_log):" \
      "$(cat "$server_log")"
  fi
  sleep 0.05
done
echo "run.sh: stand-in robot server ready on $address (its output: $server_log)." \
  "Type a test number after the five \"client get a connection\" lines."

# The application goes with this script too: left behind, it would reconnect to the next
# session's server and take its channels.
launcher=()
if command -v setpriv >/dev/null 2>&1; then
  launcher=(setpriv --pdeathsig TERM)
fi
status=0
"${launcher[@]}" "$app" {lock_fd}>&- || status=$?
exit "$status"
