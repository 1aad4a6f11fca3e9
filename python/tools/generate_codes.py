#!/usr/bin/env python3
"""Writes kt5241/_codes.py from the lists of include/kt5241.h: the status
codes and the port errors (as texts and as the IntEnum StatusCode) and the
order in which each function tests its arguments.

The header is the one list of codes; the binding carries a copy of its texts
so that it needs no header at run time.  tests check the copy is current.
"""
import pathlib
import re
import sys

HERE = pathlib.Path(__file__).resolve().parent
HEADER = HERE.parent.parent / "include" / "kt5241.h"
TARGET = HERE.parent / "kt5241" / "_codes.py"

# A text may be written as adjacent string literals, as C joins them.
ENTRY = re.compile(r'X\((kt5241_\w+),\s*(-?\d+),\s*((?:"(?:[^"\\]|\\.)*"\s*)+)\)')
LITERAL = re.compile(r'"((?:[^"\\]|\\.)*)"')
ORDER = re.compile(r'X\((kt5241_\w+),\s*"([^"]*)"\)')
ESCAPES = {"n": "\n", "t": "\t"}


def unescape(literal: str) -> str:
    """The text of a C string literal's body (simple escapes only)."""
    return re.sub(r"\\(.)", lambda m: ESCAPES.get(m.group(1), m.group(1)), literal)


def macro_body(header_text: str, macro: str) -> str:
    """The lines of an X-macro, from its #define to the first line without a
    continuation backslash, joined as the preprocessor joins them."""
    body = header_text.split(f"#define {macro}(X)", 1)[1]
    block = []
    for line in body.splitlines():
        block.append(line)
        if not line.rstrip().endswith("\\"):
            break
    return "\n".join(block).replace("\\\n", " ")


def lists(header_text: str) -> dict:
    found = {}
    for macro in ("kt5241_STATUS_CODES", "kt5241_PORT_ERRORS"):
        found[macro] = [(name, value, "".join(unescape(part) for part in LITERAL.findall(texts)))
                        for name, value, texts in ENTRY.findall(macro_body(header_text, macro))]
    found["kt5241_ARGUMENT_TESTS"] = ORDER.findall(macro_body(header_text, "kt5241_ARGUMENT_TESTS"))
    return found


def render(header_text: str) -> str:
    found = lists(header_text)
    codes = found["kt5241_STATUS_CODES"] + found["kt5241_PORT_ERRORS"]
    out = ['"""Status codes and their texts (generated from kt5241.h by tools/generate_codes.py)."""',
           "", "import enum", "", "STATUS_CODES = {"]
    for name, value, text in found["kt5241_STATUS_CODES"]:
        out.append(f"    {int(value)}: ({name!r}, {text!r}),")
    out += ["}", "", "PORT_ERRORS = {"]
    for name, value, text in found["kt5241_PORT_ERRORS"]:
        out.append(f"    {int(value)}: ({name!r}, {text!r}),")
    out += ["}", "", "", "class StatusCode(enum.IntEnum):",
            '    """The status codes of kt5241.h by their names there, without the kt5241_',
            "    prefix; -1 to -7 (the argument tests) name an argument of each function",
            '    and are not listed."""', ""]
    for name, value, text in codes:
        out.append(f"    {name[len('kt5241_'):]} = {int(value)}  # {text}")
    out += ["", "", "# The arguments each function tests, in the order of testing.", "TESTED_ARGUMENTS = {"]
    for function, names in found["kt5241_ARGUMENT_TESTS"]:
        arguments = tuple(n for n in names.split(",") if n)
        out.append(f"    {function!r}: {arguments!r},")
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
