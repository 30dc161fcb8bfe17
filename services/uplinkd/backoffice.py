#!/usr/bin/python3
# SPDX-License-Identifier: MIT
"""A small back office for uplinkd, as an example to start from.

Subscribes to PREFIX/+/records and PREFIX/+/events (QoS 1, a session kept
by the broker across restarts of this program), writes every record into
an SQLite table keyed by (box, seq), so a record sent twice is kept once,
and reports the numbers missing between those received (a gap record of
the box says when the box itself dropped them).

    python3 backoffice.py [--broker HOST:PORT] [--prefix telematics] [--db records.db]
"""
import argparse
import json
import sqlite3
import sys

import paho.mqtt.client as mqtt

SCHEMA = """
CREATE TABLE IF NOT EXISTS records(
    box TEXT NOT NULL, seq INTEGER NOT NULL, t TEXT, kind TEXT NOT NULL, "values" TEXT NOT NULL,
    PRIMARY KEY (box, seq))
"""


def store(db, batch):
    """Inserts a batch; the number of records that were new."""
    box = batch["box"]
    before = db.total_changes
    db.executemany(
        'INSERT OR IGNORE INTO records(box, seq, t, kind, "values") VALUES (?, ?, ?, ?, ?)',
        [(box, r["seq"], r.get("t"), r["kind"], json.dumps(r["values"])) for r in batch["records"]])
    db.commit()
    return db.total_changes - before


def gaps(db, box):
    """The ranges (first, last) of numbers missing below the box's highest."""
    rows = db.execute(
        "SELECT seq + 1, next - 1 FROM (SELECT seq, LEAD(seq) OVER (ORDER BY seq) AS next "
        "FROM records WHERE box = ?) WHERE next > seq + 1", (box,))
    return list(rows)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--broker", default="localhost:1883")
    parser.add_argument("--prefix", default="telematics")
    parser.add_argument("--db", default="records.db")
    args = parser.parse_args()
    host, _, port = args.broker.rpartition(":")

    db = sqlite3.connect(args.db)
    db.execute(SCHEMA)
    reported = {}

    def on_connect(client, userdata, flags, rc):
        if rc != 0:
            print(f"broker refused: {mqtt.connack_string(rc)}", file=sys.stderr)
            return
        client.subscribe([(f"{args.prefix}/+/records", 1), (f"{args.prefix}/+/events", 1)])
        print(f"listening at {args.broker}", flush=True)

    def on_message(client, userdata, message):
        try:
            batch = json.loads(message.payload)
            new = store(db, batch)
        except (ValueError, KeyError, TypeError) as e:
            print(f"{message.topic}: not a batch of records ({e})", file=sys.stderr)
            return
        box = batch["box"]
        missing = gaps(db, box)
        if missing != reported.get(box):
            reported[box] = missing
            text = ", ".join(f"{a}" if a == b else f"{a}-{b}" for a, b in missing) or "none"
            print(f"{box}: missing {text}", flush=True)
        for r in batch["records"]:
            if r["kind"] == "gap":
                v = r["values"]
                print(f"{box}: the box dropped {v['dropped']} records ({v['from_seq']}-{v['to_seq']})",
                      flush=True)
        print(f"{box}: {new} new of {len(batch['records'])}", flush=True)

    client = mqtt.Client(client_id=f"backoffice-{args.prefix}", clean_session=False)
    client.on_connect = on_connect
    client.on_message = on_message
    client.connect(host or "localhost", int(port or 1883), keepalive=60)
    try:
        client.loop_forever()
    except KeyboardInterrupt:
        pass


if __name__ == "__main__":
    main()
