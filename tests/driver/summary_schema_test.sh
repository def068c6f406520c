#!/bin/sh
# Real runs' summary.json files and a job's --summary file against the
# documented schema (doc/summary.schema.json): a complete picture with a
# print size and refinement, one that cannot be read, and one scaled by
# --cells with every output. The schema must also refuse the old form of a
# record (settings as strings, a failed picture's totals as 0).
#   summary_schema_test.sh OMBRILA_BINARY
set -eu
root=$(cd "$(dirname "$0")/../.." && pwd)
binary=$(cd "$(dirname "$1")" && pwd)/$(basename "$1")
schema=$root/doc/summary.schema.json
# Debian's python3 with its python3-jsonschema (scripts/setup.sh).
python=/usr/bin/python3
"$python" -c "import jsonschema" 2> /dev/null || { echo "python3-jsonschema is missing (scripts/setup.sh)"; exit 1; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"
cp "$root/tests/data/astronaut_32.png" "$root/tests/data/coffee_150x100.png" .
echo "no picture" > broken.png
small="--set scale_nums=2 --set iter_num=0"
status=0
# shellcheck disable=SC2086
"$binary" -q -s 5 $small --tile-mm 3 --refine outline --summary job.json astronaut_32.png broken.png \
    < /dev/null > first.log 2>&1 || status=$?
[ "$status" -eq 1 ] || { cat first.log; echo "the job with a broken picture ended with $status, not 1"; exit 1; }
# shellcheck disable=SC2086
"$binary" -q -s 6 $small --cells 40 --outputs all -o scaled coffee_150x100.png < /dev/null > second.log 2>&1 ||
    { cat second.log; echo "the --cells run failed"; exit 1; }

"$python" - "$schema" <<'EOF'
import glob, json, sys
import jsonschema

schema = json.load(open(sys.argv[1]))
jsonschema.Draft202012Validator.check_schema(schema)
validator = jsonschema.Draft202012Validator(schema)
failures = []

def check(name, document, kind):
    # Against the kind's own definition, whose errors name the field.
    part = dict(schema, **{"$ref": "#/$defs/" + kind})
    del part["oneOf"]
    for error in jsonschema.Draft202012Validator(part).iter_errors(document):
        failures.append("%s: %s at %s" % (name, error.message, "/".join(str(p) for p in error.absolute_path)))
    if not validator.is_valid(document):
        failures.append("%s: not valid under the whole schema" % name)

def expect(condition, what):
    if not condition:
        failures.append(what)

job = json.load(open("job.json"))
check("job.json", job, "job")
runs = {}
for path in glob.glob("result/*/summary.json") + glob.glob("scaled/*/summary.json"):
    runs[path] = json.load(open(path))
    check(path, runs[path], "run")
expect(len(runs) == 2, "two result folders with summary.json, not %d" % len(runs))

done, failed = job["pictures"]
settings = done["settings"]
expect(settings["iter_num"] == 0 and type(settings["iter_num"]) is int, "iter_num as a whole number")
expect(settings["dynamic_mt"] == 0.15, "dynamic_mt as a number")
expect(settings["error_diffusion_11"] is True, "booleans as booleans")
expect(settings["random_seed"] == 5 == done["seed"], "the seed in force")
expect(settings["refine"] == "outline", "the refinement mode")
expect("_dif11_outline_" in done["folder"], "the mode in the folder name: " + done["folder"])
expect(done["options"]["tile_mm"] == 3 and done["options"]["cells"] is None, "the print options")
margin = done["print"]["margin_mm"]
expect(done["print"]["page_mm"] == {"width": 32 * 3 + 2 * margin, "height": 32 * 3 + 2 * margin},
       "the page: the grid and the margins, %s" % done["print"]["page_mm"])
expect(failed["status"] == "bad picture", "the broken picture fails")
for key in ("size", "cells", "totals", "average_density_error"):
    expect(failed[key] is None, "a failed picture's %s is null, not %s" % (key, failed[key]))
expect(failed["settings"] == dict(settings, Image_name="broken.png"),
       "a failed picture keeps the settings it was read with: %s" % failed["settings"])
scaled = [r for p, r in runs.items() if p.startswith("scaled/")]
expect(len(scaled) == 1 and scaled[0]["cells"] == {"cols": 40, "rows": 27} and
       scaled[0]["options"]["cells"] == 40 and scaled[0]["options"]["outputs"] == "all" and
       scaled[0]["options"]["output"] == "scaled" and scaled[0]["options"]["quiet"] is True and
       scaled[0]["print"] is None, "the --cells run's cells, options and no print")

# The schema refuses what the records used to be.
old = json.loads(json.dumps(done))
old["settings"]["iter_num"] = "0"
expect(not validator.is_valid(old), "a setting given as a string passes")
old = json.loads(json.dumps(failed))
old["totals"] = {"classes_used": 0, "patches_placed": 0, "total_density_error": 0.0}
old["average_density_error"] = 0.0
expect(not validator.is_valid(old), "a failed picture's totals of 0 pass")
old = json.loads(json.dumps(done))
del old["settings"]["refine"]
expect(not validator.is_valid(old), "settings without refine pass")

for failure in failures:
    print(failure)
sys.exit(1 if failures else 0)
EOF
