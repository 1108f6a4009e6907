#!/usr/bin/env bash
# The application started as a user starts it, with a home of its own on a virtual X display: it shows its
# first window, quits on SIGTERM as the Quit command does with status 0, and leaves no service running.
#
#   application-start-tests.sh BUILD/bin/PLOVENFaldimere
set -euo pipefail

application=$1
service="$(dirname "$application")/PLOVENDORUravuza"
home=$(mktemp -d)
xvfb=""
started=""

# The service processes started for this home, by the runtime folder in their environment.
services_of_this_home() {
  local pid
  for pid in $(pgrep -x -f "$service.*" || true); do
    if { tr '\0' '\n' < "/proc/$pid/environ"; } 2>/dev/null | grep -qxF "XDG_RUNTIME_DIR=$home/runtime"; then
      echo "$pid"
    fi
  done
}

finish() {
  [ -n "$started" ] && kill -KILL "$started" 2>/dev/null
  for pid in $(services_of_this_home); do kill -KILL "$pid" 2>/dev/null || true; done
  [ -n "$xvfb" ] && kill "$xvfb" 2>/dev/null
  rm -rf "$home"
}
trap finish EXIT

fail() {
  echo "application-start-tests: $*"
  [ -f "$home/output" ] && sed 's/^/  | /' "$home/output"
  exit 1
}

mkdir -p "$home/data" "$home/config" "$home/state" "$home/cache"
mkdir -m 700 "$home/runtime"

# A display number no one else uses, as Xvfb chooses it.
Xvfb -displayfd 3 -screen 0 1600x1000x24 -nolisten tcp 3> "$home/display" 2> "$home/xvfb.log" &
xvfb=$!
for _ in $(seq 100); do
  [ -s "$home/display" ] && break
  sleep 0.1
done
[ -s "$home/display" ] || fail "Xvfb did not start: $(cat "$home/xvfb.log")"
display=":$(head -n 1 "$home/display")"

env HOME="$home" XDG_DATA_HOME="$home/data" XDG_CONFIG_HOME="$home/config" XDG_STATE_HOME="$home/state" \
  XDG_CACHE_HOME="$home/cache" XDG_RUNTIME_DIR="$home/runtime" DISPLAY="$display" QT_QPA_PLATFORM=xcb \
  "$application" > "$home/output" 2>&1 &
started=$!

window=""
for _ in $(seq 600); do
  window=$(DISPLAY="$display" xdotool search --onlyvisible --name . 2>/dev/null | head -n 1 || true)
  [ -n "$window" ] && break
  kill -0 "$started" 2>/dev/null || fail "the application ended before it showed a window."
  sleep 0.1
done
[ -n "$window" ] || fail "no window within 60 s."
echo "application-start-tests: the first window is \"$(DISPLAY="$display" xdotool getwindowname "$window")\"."

kill -TERM "$started"
for _ in $(seq 300); do
  kill -0 "$started" 2>/dev/null || break
  sleep 0.1
done
kill -0 "$started" 2>/dev/null && fail "the application did not quit within 30 s of SIGTERM."
status=0
wait "$started" || status=$?
started=""
[ "$status" -eq 0 ] || fail "the application quit with status $status."
[ -z "$(services_of_this_home)" ] || fail "the application left its service running."
echo "application-start-tests: the application quit with status 0 and left no service running."
