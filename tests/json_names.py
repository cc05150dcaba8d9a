"""Reads tavorin --format=json from standard input, one JSON object a line, and prints for
each record its path and, for each side that is a link, its target, as the exact bytes in hex:
    <path hex> <left target hex or -> <right target hex or ->
A line that is not one JSON object, or a record without the keys of the schema, fails."""
import base64
import json
import sys


def exact(record, key):
    """The bytes of a text field: its base64 twin where present, else its UTF-8."""
    if key + "_bytes" in record:
        return base64.b64decode(record[key + "_bytes"], validate=True)
    return record[key].encode("utf-8")


for line in sys.stdin.buffer.read().split(b"\n")[:-1]:
    record = json.loads(line.decode("utf-8"))
    assert isinstance(record, dict), line
    assert record["state"] in ("left", "right", "differ", "same"), line
    targets = []
    for side in ("left", "right"):
        entry = record[side]
        assert entry is None or entry["type"] in ("file", "dir", "link", "other"), line
        targets.append(exact(entry, "target").hex() if entry and entry["type"] == "link" else "-")
    print(exact(record, "path").hex(), *targets)
