# Sourced by the Ethernet scripts (not run on its own). Needs CLI, DEMO,
# MILL, ETH_MILL and work set; PROGRAM may be empty.
# Writes the default test program when PROGRAM is empty: three blocks and a
# few seconds of motion, as the end-to-end test's. Makes the client's data
# folder "$work/client": the demo data with the demo mill also as an
# Ethernet machine at 127.0.0.1.
if [ -z "$PROGRAM" ]; then
  PROGRAM="$work/short_moves.mll"
  { printf '#WZP X0 Y0 Z0\r\nG0 X1 Y1 Z1\r\n'
    for i in $(seq 0 149); do
      if (( i % 2 )); then printf 'G0 X1 Y1 Z1\r\n'; else printf 'G0 X1.01 Y1.01 Z1.01\r\n'; fi
    done
    printf 'G1 X2 Y2 fa600\r\nM30\r\n'; } > "$PROGRAM"
fi

client="$work/client"
cp -r "$DEMO" "$client"
"$CLI" --data-dir "$client" config export > "$work/cfg.json"
python3 - "$work/cfg.json" "$MILL" "$ETH_MILL" <<'PYEOF'
import json, sys
path, mill, eth = sys.argv[1:4]
doc = json.load(open(path))
m = next(m for m in doc["machines"] if m["name"] == mill)
e = json.loads(json.dumps(m))
e.update(name=eth, simulated=0, interface=1, ipAddress="127.0.0.1")
doc["machines"].append(e)
json.dump(doc, open(path, "w"), ensure_ascii=False)
PYEOF
"$CLI" --data-dir "$client" config import "$work/cfg.json" >/dev/null
