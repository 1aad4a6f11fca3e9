#!/usr/bin/env python3
"""Reads client/include/kt5241/client/tables.h as a generator of a binding's
tables would (one `#define NAME(X)` per list, entries `X(...)` of names,
numbers and single string literals), and checks that what it reads is
whole and agrees with the shared case table: every verdict the cases name
is a verdict of the header, and the units run coarsest first.

    read_tables.py TABLES_H CASES_JSON
"""
import json
import re
import sys

# An entry's fields: texts (string literals, adjacent ones joined as C
# joins them, which may hold parentheses and commas), names and numbers, up
# to the parenthesis that closes it.
LITERAL = r'"(?:[^"\\]|\\.)*"'
TEXT = rf'(?:{LITERAL}\s*)+'
ENTRY = re.compile(rf'X\(((?:\s*(?:{TEXT}|[-\w]+)\s*,?)*)\)')
FIELD = re.compile(rf'\s*({TEXT}|[-\w]+)\s*(?:,|$)')


def macro_body(text: str, macro: str) -> str:
    body = text.split(f"#define {macro}(X)", 1)[1]
    block = []
    for line in body.splitlines():
        block.append(line)
        if not line.rstrip().endswith("\\"):
            break
    return "\n".join(block).replace("\\\n", " ")


def text(literals: str) -> str:
    return "".join(json.loads(part) for part in re.findall(LITERAL, literals))


def entries(header_text: str, macro: str):
    rows = []
    for inner in ENTRY.findall(macro_body(header_text, macro)):
        fields = [m.group(1) for m in FIELD.finditer(inner)]
        rows.append([text(f) if f.startswith('"') else (int(f) if re.fullmatch(r"-?\d+", f) else f)
                     for f in fields])
    return rows


def main() -> int:
    header = open(sys.argv[1], encoding="utf-8").read()
    cases = json.load(open(sys.argv[2], encoding="utf-8"))
    problems = []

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
