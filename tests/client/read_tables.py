#!/usr/bin/env python3
"""Reads client/include/kt5241/client/tables.h with the Python package's
generator (python/tools/generate_codes.py: one `#define NAME(X)` per list,
entries `X(...)` of names, numbers and string literals), and checks that what it reads is
whole and agrees with the shared case table: every verdict the cases name
is a verdict of the header, and the units run coarsest first.

    read_tables.py TABLES_H CASES_JSON
"""
import json
import sys
from pathlib import Path

# The Python package's generator is the binding's reader.
sys.path.insert(0, str(Path(__file__).resolve().parents[2] / "python" / "tools"))
from generate_codes import client_lists  # noqa: E402


def main() -> int:
    header = open(sys.argv[1], encoding="utf-8").read()
    cases = json.load(open(sys.argv[2], encoding="utf-8"))
    problems = []
    lists = client_lists(header)

    def entries(_: str, macro: str) -> list:
        return [list(row) for row in lists.get(macro.replace("kt5241_CLIENT_", "", 1), ())]

    events = entries(header, "kt5241_CLIENT_EVENT_BITS")
    if [row[1] for row in events] != [1 << n for n in range(8)]:
        problems.append(f"event bits: {events}")
    if {row[3] for row in events} != {"NONE", "REFUSAL", "DEVICE"}:
        problems.append(f"event roles: {events}")
    conditions = entries(header, "kt5241_CLIENT_CONDITION_BITS")
    if [(row[1], row[3]) for row in conditions] != [(1, "voltage"), (2, "current")]:
        problems.append(f"condition bits: {conditions}")
    classes = entries(header, "kt5241_CLIENT_ERROR_CLASSES")
    if any(row[1] > row[2] or row[4] not in ("REFUSAL", "DEVICE") for row in classes) or len(classes) != 4:
        problems.append(f"error classes: {classes}")
    constant_rows = entries(header, "kt5241_CLIENT_CONSTANTS")
    if any(len(row) != 3 for row in constant_rows):
        problems.append(f"constants: {constant_rows}")
    constants = {row[0]: row[1] for row in constant_rows}
    if constants.get("QUEUE_BOUND") != 32 or constants.get("DECIMALS") != 6:
        problems.append(f"constants: {constants}")
    verdicts = [row[1] for row in entries(header, "kt5241_CLIENT_VERDICTS")]
    used = {step["expect"]["verdict"] for case in cases["settings"] for step in case["steps"]
            if "verdict" in step.get("expect", {})}
    if not used or not used <= set(verdicts):
        problems.append(f"verdicts {sorted(used)} not all in {verdicts}")
    for macro, units in (("kt5241_CLIENT_VOLTAGE_UNITS", {"V", "mV", "uV"}),
                         ("kt5241_CLIENT_CURRENT_UNITS", {"mA", "uA"})):
        rows = entries(header, macro)
        powers = [row[4] for row in rows]
        if {row[3] for row in rows} != units or powers != sorted(powers, reverse=True):
            problems.append(f"{macro}: {rows}")
    for problem in problems:
        print("tables.h:", problem, file=sys.stderr)
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
