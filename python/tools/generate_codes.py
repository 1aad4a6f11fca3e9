#!/usr/bin/env python3
"""Writes kt5241/_codes.py from the status code lists of include/kt5241.h.

The header is the one list of codes; the binding carries a copy of its texts
so that it needs no header at run time.  tests check the copy is current.
"""
import pathlib
import re
import sys

HERE = pathlib.Path(__file__).resolve().parent
HEADER = HERE.parent.parent / "include" / "kt5241.h"
TARGET = HERE.parent / "kt5241" / "_codes.py"

ENTRY = re.compile(r'X\((kt5241_\w+),\s*(-?\d+),\s*"((?:[^"\\]|\\.)*)"\)')
ESCAPES = {"n": "\n", "t": "\t"}


def unescape(literal: str) -> str:
    """The text of a C string literal's body (simple escapes only)."""
    return re.sub(r"\\(.)", lambda m: ESCAPES.get(m.group(1), m.group(1)), literal)


def lists(header_text: str) -> dict:
    found = {}
    for macro in ("kt5241_STATUS_CODES", "kt5241_PORT_ERRORS"):
        # The macro runs from its #define to the first line without a
        # continuation backslash.
        body = header_text.split(f"#define {macro}(X)", 1)[1]
        block = []
        for line in body.splitlines():
            block.append(line)
            if not line.rstrip().endswith("\\"):
                break
        found[macro] = [(name, value, unescape(text))
                        for name, value, text in ENTRY.findall("\n".join(block))]
    return found


def render(header_text: str) -> str:
    found = lists(header_text)
    out = ['"""Status codes and their texts (generated from kt5241.h by tools/generate_codes.py)."""',
           "", "STATUS_CODES = {"]
    for name, value, text in found["kt5241_STATUS_CODES"]:
        out.append(f"    {int(value)}: ({name!r}, {text!r}),")
    out += ["}", "", "PORT_ERRORS = {"]
    for name, value, text in found["kt5241_PORT_ERRORS"]:
        out.append(f"    {int(value)}: ({name!r}, {text!r}),")
    out += ["}", ""]
    return "\n".join(out)


def main() -> int:
    text = render(HEADER.read_text(encoding="utf-8"))
    if "--check" in sys.argv:
        current = TARGET.read_text(encoding="utf-8") if TARGET.exists() else ""
        if current != text:
            print(f"{TARGET} is out of date: run {pathlib.Path(__file__).name}", file=sys.stderr)
            return 1
        return 0
    TARGET.write_text(text, encoding="utf-8")
    return 0


if __name__ == "__main__":
    sys.exit(main())
