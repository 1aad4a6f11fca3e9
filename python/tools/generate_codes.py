#!/usr/bin/env python3
"""Writes the package's generated tables:

- kt5241/_codes.py from the lists of include/kt5241.h: the status codes and
  the port errors (as texts and as the IntEnum StatusCode) and the order in
  which each function tests its arguments;
- kt5241/_tables.py from the lists of client/include/kt5241/client/tables.h,
  the instrument client's: the words and roles of the status bits, the
  classes of error queue codes, the queue bound and the decimals, the
  verdicts of a setting, the units a value goes out in.

The headers are the one place of these lists; the binding carries a copy so
that it needs no header at run time, and judges a setting as the C++ client
does.  `--check` fails when a copy is out of date (the tests run it).
"""
import pathlib
import re
import sys

HERE = pathlib.Path(__file__).resolve().parent
ROOT = HERE.parent.parent
HEADER = ROOT / "include" / "kt5241.h"
TARGET = HERE.parent / "kt5241" / "_codes.py"
CLIENT_TABLES = ROOT / "client" / "include" / "kt5241" / "client" / "tables.h"
TABLES_TARGET = HERE.parent / "kt5241" / "_tables.py"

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


# The client's lists: `#define kt5241_CLIENT_NAME(X)` whose entries X(...)
# hold names, whole numbers and texts (adjacent literals joined, as C does).
CLIENT_LIST = re.compile(r"#define kt5241_CLIENT_(\w+)\(X\)")
TEXT = r'(?:"(?:[^"\\]|\\.)*"\s*)+'
CLIENT_ENTRY = re.compile(rf"X\(((?:\s*(?:{TEXT}|[-\w]+)\s*,?)*)\)")
CLIENT_FIELD = re.compile(rf"\s*({TEXT}|[-\w]+)\s*(?:,|$)")


def client_field(field: str):
    """A text, a whole number (decimal or hexadecimal) or a name."""
    if field.startswith('"'):
        return "".join(unescape(part) for part in LITERAL.findall(field))
    if re.fullmatch(r"-?(?:0[xX][0-9a-fA-F]+|\d+)", field):
        return int(field, 16) if "x" in field.lower() else int(field)
    return field


def client_lists(header_text: str) -> dict:
    """Every list of the client's header by its name without kt5241_CLIENT_,
    as a tuple of entries, each a tuple of its fields."""
    found = {}
    for name in CLIENT_LIST.findall(header_text):
        body = macro_body(header_text, f"kt5241_CLIENT_{name}")
        found[name] = tuple(
            tuple(client_field(m.group(1)) for m in CLIENT_FIELD.finditer(inner))
            for inner in CLIENT_ENTRY.findall(body))
    return found


def render_tables(header_text: str) -> str:
    out = ['"""The instrument client\'s tables (generated from client/include/kt5241/client/tables.h',
           'by tools/generate_codes.py): one tuple of entries per list, each entry the',
           'fields of its X(...) in the header\'s order."""', ""]
    for name, rows in client_lists(header_text).items():
        out.append(f"{name} = (")
        out += [f"    {row!r}," for row in rows]
        out.append(")")
        out.append("")
    return "\n".join(out)


def outputs() -> list:
    return [(TARGET, render(HEADER.read_text(encoding="utf-8"))),
            (TABLES_TARGET, render_tables(CLIENT_TABLES.read_text(encoding="utf-8")))]


def main() -> int:
    if "--check" in sys.argv:
        stale = [target for target, text in outputs()
                 if not target.exists() or target.read_text(encoding="utf-8") != text]
        for target in stale:
            print(f"{target} is out of date: run {pathlib.Path(__file__).name}", file=sys.stderr)
        return 1 if stale else 0
    for target, text in outputs():
        target.write_text(text, encoding="utf-8")
    return 0


if __name__ == "__main__":
    sys.exit(main())
