#!/usr/bin/env bash
# Completion rate of kadex-cli run over Ethernet under datagram loss: for each
# loss rate, RUNS seeded attempts, each against a fresh `kadex-cli serve` of
# the demo mill on 127.0.0.1 (blank card, axes at zero) with --loss and
# --seed, through the Ethernet transport with the adapters limited to `lo`.
# Prints one line per attempt (result, seconds, announces, blocks, last
# error) and the rate per loss. Only loopback traffic.
#   scripts/ethernet_loss_rate.sh [BUILD_DIR] [PROGRAM] [RUNS] [LOSS...]
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD_DIR=${1:-build/test}
CLI="$BUILD_DIR/cli/kadex-cli"
DEMO="$BUILD_DIR/demo"
PROGRAM=${2:-}
RUNS=${3:-20}
shift $(( $# > 3 ? 3 : $# ))
LOSSES=("$@")
[ ${#LOSSES[@]} -eq 0 ] && LOSSES=(0.1 0.3)
MILL="Фрезерный ФС-300"
ETH_MILL="Фрезерный ФС-300 по сети"
LIMIT_S=${LIMIT_S:-90}

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
. scripts/ethernet_client.sh

for loss in "${LOSSES[@]}"; do
  done_n=0
  for seed in $(seq 1 "$RUNS"); do
    server="$work/server"
    rm -rf "$server"
    cp -r "$DEMO" "$server"
    rm -f "$server/simul_ee.bin" "$server/simul_sd.bin"
    coproc SERVE { exec "$CLI" --data-dir "$server" serve --machine "$MILL" --bind 127.0.0.1 --port 0 \
                     --loss "$loss" --seed "$seed" 2>/dev/null; }
    read -r first <&"${SERVE[0]}"
    port=${first##*:}
    start=$(date +%s.%N)
    out=$(timeout -k 5 "$LIMIT_S" "$CLI" --data-dir "$client" --json run --yes --machine "$ETH_MILL" \
            --adapter lo --controller-port "$port" "$PROGRAM" 2>/dev/null || true)
    end=$(date +%s.%N)
    kill -TERM "$SERVE_PID" 2>/dev/null || true
    wait "$SERVE_PID" 2>/dev/null || true
    line=$(printf '%s\n' "$out" | python3 -c '
import json, sys
ev = [json.loads(l) for l in sys.stdin if l.strip()]
s = ev[-1] if ev and ev[-1].get("event") == "summary" else {}
err = [e["text"] for e in ev if e.get("event") == "error"]
print(s.get("result", "hung"), s.get("announces", "-"), s.get("blocksSent", "-"),
      repr(err[-1] if err else ""))')
    result=${line%% *}
    [ "$result" = complete ] && done_n=$((done_n + 1))
    printf 'loss %s seed %2d: %s (%.1f s)\n' "$loss" "$seed" "$line" "$(echo "$end - $start" | bc)"
  done
  echo "loss $loss: $done_n of $RUNS completed"
done
