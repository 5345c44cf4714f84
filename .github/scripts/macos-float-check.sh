#!/usr/bin/env bash
# KorviTimeFloat against the reference service on a Mac, as a user starts it:
#   - it writes its own id into the pid file;
#   - the floating page loads in its web view and finds the window's "tt" message handler (the page
#     reports its load to the service, with whether the handler exists);
#   - its heartbeat reaches the service's health address;
#   - on SIGTERM it ends in order: exit code 0 and its pid file removed.
# Leaves the service's log, the program's output and a screenshot in EVIDENCE.
#   .github/scripts/macos-float-check.sh PROGRAM EVIDENCE
# Written for the bash 3.2 that macOS ships.
set -euo pipefail
app=${1:?usage: macos-float-check.sh PROGRAM EVIDENCE}
evidence=${2:?usage: macos-float-check.sh PROGRAM EVIDENCE}
root=$(cd "$(dirname "$0")/../.." && pwd)
mkdir -p "$evidence"
work=$(mktemp -d)
export KORVI_HOME=$work/home
state=$KORVI_HOME/veltro-launcher/state.json
log=$KORVI_HOME/veltro-launcher/veltro.log
pid_file=$work/float.pid
service_pid=
float_pid=

say() { echo "== $*"; }
fail() {
  echo "FAILED: $*" >&2
  exit 1
}

finish() {
  local status=$?
  if [ -n "$float_pid" ]; then kill -KILL "$float_pid" 2>/dev/null || true; fi
  if [ -n "$service_pid" ]; then kill -TERM "$service_pid" 2>/dev/null || true; fi
  cp "$log" "$evidence/service.log" 2>/dev/null || true
  cp "$work/float.out" "$work/float.err" "$evidence/" 2>/dev/null || true
  if [ -s "$work/float.err" ]; then
    say "KorviTimeFloat's standard error"
    cat "$work/float.err"
  fi
  rm -rf "$work"
  exit "$status"
}
trap finish EXIT

# wait_for SECONDS WHAT COMMAND...: runs COMMAND every half second until it succeeds.
wait_for() {
  local seconds=$1 what=$2 tries
  shift 2
  tries=$((seconds * 2))
  until "$@"; do
    tries=$((tries - 1))
    [ "$tries" -gt 0 ] || fail "$what: not within $seconds s"
    sleep 0.5
  done
}

float_running() {
  kill -0 "$float_pid" 2>/dev/null || fail "KorviTimeFloat ended early (see its standard error below)"
}

service_address() {
  # shellcheck disable=SC2016 # the script is JavaScript's
  [ -f "$state" ] && node -e '
    const s = JSON.parse(require("fs").readFileSync(process.argv[1], "utf8"));
    if (!s.url) process.exit(1);
    console.log(`http://127.0.0.1:${s.port}`);' "$state" 2>/dev/null
}

pid_file_names_window() {
  float_running
  [ -f "$pid_file" ] && [ "$(cat "$pid_file")" = "$float_pid" ]
}

# The page's own report of its load in the window: "ok" with the handler, "no-handler" without it.
page_load() {
  curl -fsS --max-time 5 "$base/time-tracker/api/float-events" | node -e '
    let text = "";
    process.stdin.on("data", (d) => (text += d)).on("end", () => {
      const load = JSON.parse(text).events.find((e) => e.kind === "load" && e.href === process.argv[1]);
      console.log(!load ? "none" : load.handler === true ? "ok" : "no-handler");
    });' "$page"
}

page_loaded() {
  float_running
  local seen
  seen=$(page_load) || return 1
  [ "$seen" = no-handler ] && fail "the page loaded without the window's \"tt\" message handler"
  [ "$seen" = ok ]
}

health_checks() {
  if [ -f "$log" ]; then grep -c 'GET /time-tracker/api/health 200' "$log" || true; else echo 0; fi
}

heartbeat_seen() {
  float_running
  [ "$(health_checks)" -ge 2 ]
}

float_ended() {
  ! kill -0 "$float_pid" 2>/dev/null
}

say "the reference service"
node "$root/service/veltro-run.mjs" >"$work/service.out" 2>&1 &
service_pid=$!
wait_for 30 "the service's state file with its address" service_address
base=$(service_address)
page=$base/time-tracker/float
curl -fsS --max-time 5 "$base/time-tracker/api/health"
echo

say "KorviTimeFloat --url $page --pid-file $pid_file"
"$app" --url "$page" --pid-file "$pid_file" >"$work/float.out" 2>"$work/float.err" &
float_pid=$!
wait_for 30 "the pid file naming the window ($float_pid)" pid_file_names_window
say "the pid file names the window: $(cat "$pid_file")"
wait_for 60 "the page's report of its load in the window" page_loaded
say "the page loaded in the window, with its message handler"
wait_for 30 "two health checks from the window's heartbeat" heartbeat_seen
say "the heartbeat reached the service: $(health_checks) checks"
# With a limit: without the screen-recording permission it might wait for a user (perl's alarm, as
# macOS has no timeout command).
perl -e 'alarm shift; exec @ARGV' 20 screencapture -x "$evidence/float.png" 2>/dev/null ||
  say "no screenshot (screen recording not allowed)"

say "SIGTERM"
kill -TERM "$float_pid"
wait_for 15 "the end after SIGTERM" float_ended
status=0
wait "$float_pid" || status=$?
float_pid=
[ "$status" -eq 0 ] || fail "KorviTimeFloat ended with status $status after SIGTERM, not 0"
[ ! -e "$pid_file" ] || fail "the pid file is still there after the orderly end"
say "ended with exit code 0 and removed its pid file"
