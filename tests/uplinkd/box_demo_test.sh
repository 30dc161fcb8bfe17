#!/bin/sh
# SPDX-License-Identifier: MIT
# The README's demo as it stands: box-sim's delivery trip with morad and
# uplinkd (services/uplinkd/box-demo) against Debian's mosquitto on a free
# loopback port, the example back office writing the records into SQLite.
# Every number arrives, the trip record and the harsh stop's alarm are
# there, and the shutdown recorder ran after the hook.
# usage: box_demo_test.sh SOURCE_DIR BIN_DIR
set -eu
src=$1
bin=$2
command -v mosquitto >/dev/null || { echo "mosquitto not installed"; exit 77; }
/usr/bin/python3 -c 'import paho.mqtt' 2>/dev/null || { echo "python3-paho-mqtt not installed"; exit 77; }
work=$(mktemp -d "${TMPDIR:-/tmp}/uplinkd-demo-test.XXXXXX")
broker=
office=
cleanup() {
    [ -n "$office" ] && kill "$office" 2>/dev/null || true
    [ -n "$broker" ] && kill "$broker" 2>/dev/null || true
    wait 2>/dev/null || true
    rm -rf "$work"
}
trap cleanup EXIT
port=$(/usr/bin/python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
printf 'listener %s 127.0.0.1\nallow_anonymous true\nuser %s\n' "$port" "$(id -un)" > "$work/mosquitto.conf"
mosquitto -c "$work/mosquitto.conf" 2> "$work/mosquitto.log" &
broker=$!
/usr/bin/python3 "$src/services/uplinkd/backoffice.py" --broker "127.0.0.1:$port" --db "$work/records.db" \
    > "$work/office.log" 2>&1 &
office=$!
i=0
until grep -q "listening" "$work/office.log"; do
    i=$((i + 1)); [ $i -lt 300 ] || { echo "the back office did not start"; cat "$work/office.log"; exit 1; }
    sleep 0.1
done
"$bin/box-sim" sim/scenarios/delivery.toml -q --speed 8 --run "$src/services/uplinkd/box-demo" "$bin" \
    "127.0.0.1:$port" > "$work/box.out" 2> "$work/box.err" || { cat "$work/box.err"; exit 1; }
grep -q "poweroff: ignition-off" "$work/box.err" || { echo "the recorder did not run"; cat "$work/box.err"; exit 1; }
# The hook sent the trip record before the recorder ran: it is in the
# back office's table once the office has taken it.
i=0
until [ "$(/usr/bin/python3 -c "import sqlite3; print(sqlite3.connect('$work/records.db').execute(\"SELECT count(*) FROM records WHERE kind='trip'\").fetchone()[0])")" = 1 ]; do
    i=$((i + 1)); [ $i -lt 300 ] || { echo "no trip record"; cat "$work/office.log" "$work/box.err"; exit 1; }
    sleep 0.1
done
/usr/bin/python3 - "$work/records.db" <<'END'
import sqlite3, sys
db = sqlite3.connect(sys.argv[1])
seqs = [s for (s,) in db.execute("SELECT seq FROM records WHERE box = 'demo-box' ORDER BY seq")]
assert seqs == list(range(1, len(seqs) + 1)), f"numbers missing: {seqs}"
kinds = {k for (k,) in db.execute("SELECT DISTINCT kind FROM records")}
assert {"position", "signals", "event", "trip", "platform"} <= kinds, kinds
# The scenario's harsh stop: the g-sensor's alarm, through morad's monitor.
alarms = db.execute("""SELECT count(*) FROM records WHERE kind = 'event' AND "values" LIKE '%gsensor_alarm%'""")
assert alarms.fetchone()[0] >= 1, "no g-sensor alarm event"
print(f"{len(seqs)} records, none missing")
END
grep -q "missing none" "$work/office.log" || { echo "the back office reported gaps"; cat "$work/office.log"; exit 1; }
