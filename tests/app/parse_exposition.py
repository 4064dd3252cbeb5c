"""Parses a metrics exposition file with the Prometheus client library's
text parser and prints what it read as JSON (or why it could not)."""
import json
import sys

try:
    from prometheus_client.parser import text_string_to_metric_families
except ImportError:
    print(json.dumps({"missing": True}))
    sys.exit(0)

with open(sys.argv[1], encoding="utf-8") as f:
    text = f.read()
try:
    families = [
        {
            "name": family.name,
            "type": family.type,
            "samples": [[s.name, s.labels, s.value] for s in family.samples],
        }
        for family in text_string_to_metric_families(text)
    ]
    print(json.dumps({"families": families}))
except Exception as error:  # the parser's complaint is the result
    print(json.dumps({"error": str(error)}))
