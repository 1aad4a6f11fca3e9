// idl_parser.h - reads the restricted IDL subset of the driver's interface
// description into a tlbgen::Library.
//
// Accepted (see README.md for the grammar):
//   typedef [string] char *NAME;          a text type, written as LPSTR
//   typedef <type> NAME;                  an alias of a plain type
//   [library attributes] library NAME { modules };
//   [module attributes] module NAME { constants and functions };
//   const int|long|short NAME = <integer>;
//   [function attributes] <type> [__stdcall|__cdecl] NAME(<params>);
//   [param attributes] <type> NAME
// Types: int, long, short, double, float, LPSTR (or a typedef of it), void as
// a result only, each optionally behind '*'; char only behind [string].
// Everything else (imports, interfaces, structs, preprocessor lines, unknown
// attributes) is refused with a line and column.
#ifndef KT5241_IDL_PARSER_H
#define KT5241_IDL_PARSER_H

#include <stdexcept>
#include <string>

#include "tlb_model.h"

namespace tlbgen {

class ParseError : public std::runtime_error {
public:
    ParseError(int line, int column, const std::string &message)
        : std::runtime_error(message), line_(line), column_(column) {}
    int line() const { return line_; }
    int column() const { return column_; }

private:
    int line_;
    int column_;
};

// Parses the whole text of an IDL file.  Throws ParseError on the first
// syntax or consistency error.
Library parse_idl(const std::string &text);

}  // namespace tlbgen

#endif  // KT5241_IDL_PARSER_H
