#!/usr/bin/env bash
# Builds KadEX and starts it on the bundled demo data folder.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/deps.sh
BUILD_DIR=${BUILD_DIR:-build/release}
cmake -S . -B "$BUILD_DIR" -G Ninja -DCMAKE_BUILD_TYPE=Release -DKADEX_TESTS=OFF >/dev/null
cmake --build "$BUILD_DIR" -j"$(nproc)"
DEMO="$BUILD_DIR/demo"
if [ -x "$BUILD_DIR/src/app/kadex" ]; then
  exec "$BUILD_DIR/src/app/kadex" --data-dir "$DEMO" "$@"
fi
# Until the window program exists: show the demo machines and parse demo lines.
CLI="$BUILD_DIR/cli/kadex-cli"
"$CLI" --data-dir "$DEMO" models
"$CLI" --data-dir "$DEMO" parse --model "$("$CLI" --data-dir "$DEMO" models --json | head -n1 | sed -E 's/.*"name":"([^"]*)".*/\1/')" "G4 T1.5" "G1 X10 fa100"
