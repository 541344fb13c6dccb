#!/usr/bin/env bash
# Lock-out check of programs cut short: KILLS times, `kadex-cli run` of one
# program over Ethernet against one `kadex-cli serve` of the demo mill on
# 127.0.0.1 is killed with SIGKILL at a random moment (during the connect,
# the upload or the run), then a clean run of the same program must
# complete. Every KILL_SERVE_EVERY-th time the served controller is killed
# instead and started again on the same files. When the killed run had
# already started the program, the served machine finishes it first: a
# clean run refused because the machine is busy is tried again. Then
# FAST_KILLS times the same with `run --fast` on the simulated mill in its
# own folder (the model in the killed process itself); after each kill
# "simul_ee.bin" must still be whole (64 bytes).
# Prints one line per kill and the counts. Only loopback traffic.
#   scripts/ethernet_kill_lockout.sh [BUILD_DIR] [PROGRAM] [KILLS] [FAST_KILLS]
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD_DIR=$(realpath "${1:-build/test}")
CLI="$BUILD_DIR/cli/kadex-cli"
DEMO="$BUILD_DIR/demo"
PROGRAM=${2:-}
KILLS=${3:-100}
FAST_KILLS=${4:-100}
KILL_SERVE_EVERY=${KILL_SERVE_EVERY:-10}
MAX_DELAY_MS=${MAX_DELAY_MS:-2500}
LIMIT_S=${LIMIT_S:-90}
SEED=${SEED:-1}
MILL="Фрезерный ФС-300"
ETH_MILL="Фрезерный ФС-300 по сети"
RANDOM=$SEED

work=$(mktemp -d)
serve_pid=
cleanup() {
  [ -n "$serve_pid" ] && kill -TERM "$serve_pid" 2>/dev/null && wait "$serve_pid" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT
. scripts/ethernet_client.sh

server="$work/server"
cp -r "$DEMO" "$server"
rm -f "$server/simul_ee.bin" "$server/simul_sd.bin"
port=
start_serve() {
  coproc SERVE { exec "$CLI" --data-dir "$server" serve --machine "$MILL" --bind 127.0.0.1 --port "${port:-0}" \
                   2>/dev/null; }
  serve_pid=$SERVE_PID
  local first
  read -r first <&"${SERVE[0]}"
  port=${first##*:}
}

# "result|error texts" of a run's JSON events.
summary() {
  python3 -c '
import json, sys
ev = []
for l in sys.stdin:
    try: ev.append(json.loads(l))
    except ValueError: pass
s = ev[-1] if ev and ev[-1].get("event") == "summary" else {}
err = [e["text"] for e in ev if e.get("event") == "error"]
print(s.get("result", "hung") + "|" + " / ".join(t.replace("\n", " ") for t in err))'
}

# A clean run to its end; a refusal because the machine still runs what the
# killed run started is tried again, at most 30 times.
clean_run() {
  local dir=$1; shift
  local out line
  for try in $(seq 1 30); do
    out=$(timeout -k 5 "$LIMIT_S" "$CLI" --data-dir "$dir" --json run --yes "$@" "$PROGRAM" 2>/dev/null || true)
    line=$(printf '%s\n' "$out" | summary)
    if [ "${line%%|*}" = refused ] && [[ "${line#*|}" == *"уже выполняется программа"* ]]; then
      sleep 1
      continue
    fi
    break
  done
  echo "$line|$try"
}

eth=(--machine "$ETH_MILL" --adapter lo --controller-port)
lockouts=0; failures=0; completed=0
start_serve
for k in $(seq 1 "$KILLS"); do
  delay_ms=$(( RANDOM % (MAX_DELAY_MS + 1) ))
  if (( KILL_SERVE_EVERY > 0 && k % KILL_SERVE_EVERY == 0 )); then
    victim=serve
    timeout -k 5 "$LIMIT_S" "$CLI" --data-dir "$client" --json run --yes "${eth[@]}" "$port" "$PROGRAM" \
      >/dev/null 2>&1 &
    run_pid=$!
    sleep "$(printf '%d.%03d' $((delay_ms / 1000)) $((delay_ms % 1000)))"
    kill -KILL "$serve_pid" 2>/dev/null || true
    wait "$serve_pid" 2>/dev/null || true
    start_serve
    wait "$run_pid" 2>/dev/null || true
  else
    victim=run
    "$CLI" --data-dir "$client" --json run --yes "${eth[@]}" "$port" "$PROGRAM" >/dev/null 2>&1 &
    run_pid=$!
    sleep "$(printf '%d.%03d' $((delay_ms / 1000)) $((delay_ms % 1000)))"
    kill -KILL "$run_pid" 2>/dev/null || true
    wait "$run_pid" 2>/dev/null || true
  fi
  line=$(clean_run "$client" "${eth[@]}" "$port")
  result=${line%%|*}; rest=${line#*|}; errors=${rest%|*}; tries=${rest##*|}
  verdict=ok
  if [ "$result" = complete ]; then completed=$((completed + 1))
  elif [[ "$errors" == *"не совпадает"* ]]; then verdict=LOCKOUT; lockouts=$((lockouts + 1))
  else verdict=FAILED; failures=$((failures + 1)); fi
  printf 'kill %3d: %-5s after %4d ms; clean run: %s (tries %s) %s %s\n' \
    "$k" "$victim" "$delay_ms" "$result" "$tries" "$verdict" "$errors"
done
echo "ethernet: $KILLS kills, $completed clean runs completed, $lockouts lock-outs, $failures other failures"

# The same with --fast on the simulated mill: the model runs inside the
# killed process, so its files are cut wherever the kill lands.
fast="$work/fast"
cp -r "$DEMO" "$fast"
rm -f "$fast/simul_ee.bin" "$fast/simul_sd.bin"
f_lockouts=0; f_failures=0; f_completed=0; torn=0
for k in $(seq 1 "$FAST_KILLS"); do
  delay_ms=$(( RANDOM % 400 ))
  "$CLI" --data-dir "$fast" --json run --fast --yes --machine "$MILL" "$PROGRAM" >/dev/null 2>&1 &
  run_pid=$!
  sleep "$(printf '0.%03d' "$delay_ms")"
  kill -KILL "$run_pid" 2>/dev/null || true
  wait "$run_pid" 2>/dev/null || true
  size=missing
  [ -f "$fast/simul_ee.bin" ] && size=$(stat -c %s "$fast/simul_ee.bin")
  [ "$size" = missing ] || [ "$size" = 64 ] || torn=$((torn + 1))
  line=$(clean_run "$fast" --fast --machine "$MILL")
  result=${line%%|*}; rest=${line#*|}; errors=${rest%|*}
  verdict=ok
  if [ "$result" = complete ]; then f_completed=$((f_completed + 1))
  elif [[ "$errors" == *"не совпадает"* ]]; then verdict=LOCKOUT; f_lockouts=$((f_lockouts + 1))
  else verdict=FAILED; f_failures=$((f_failures + 1)); fi
  printf 'fast kill %3d after %3d ms: simul_ee.bin %s; clean run: %s %s %s\n' \
    "$k" "$delay_ms" "$size" "$result" "$verdict" "$errors"
done
echo "fast: $FAST_KILLS kills, $f_completed clean runs completed, $f_lockouts lock-outs, $f_failures other failures, $torn torn simul_ee.bin"
