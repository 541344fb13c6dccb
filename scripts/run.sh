#!/usr/bin/env bash
# Builds KadEX and starts it on the bundled demo data folder.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/deps.sh
BUILD_DIR=${BUILD_DIR:-build/release}
cmake -S . -B "$BUILD_DIR" -G Ninja -DCMAKE_BUILD_TYPE=Release -DKADEX_TESTS=OFF >/dev/null
cmake --build "$BUILD_DIR" -j"$(nproc)"
DEMO="$BUILD_DIR/demo"
KADEX="$BUILD_DIR/src/app/kadex"
if [ -x "$KADEX" ] && { [ -n "${DISPLAY:-}" ] || [ -n "${WAYLAND_DISPLAY:-}" ]; }; then
  # Without arguments the window opens on the demo lathe program.
  if [ $# -eq 0 ]; then set -- "$DEMO/turning_thread.lth"; fi
  exec "$KADEX" --data-dir "$DEMO" "$@"
fi
# No display (or no Qt): show the demo machines, prove the demo programs and
# run them on their simulated machines with the same core on the command line.
[ -x "$KADEX" ] && echo "kadex: no display; showing the demo data with kadex-cli instead (start $KADEX --data-dir $DEMO under X)"
CLI="$BUILD_DIR/cli/kadex-cli"
"$CLI" --data-dir "$DEMO" machines
for prog in "$DEMO"/*.lth "$DEMO"/*.mll; do
  case "$prog" in
    *.lth) machine="Токарный ТК-200" ;;
    *) machine="Фрезерный ФС-300" ;;
  esac
  echo "== $(basename "$prog") on $machine"
  "$CLI" --data-dir "$DEMO" check --machine "$machine" "$prog" || true
  "$CLI" --data-dir "$DEMO" estimate --machine "$machine" "$prog" || true
  "$CLI" --data-dir "$DEMO" run --fast --yes --machine "$machine" "$prog" || true
done
