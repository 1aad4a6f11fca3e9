// idl_parser.cpp - lexer and recursive-descent parser of the IDL subset.
#include "idl_parser.h"

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstring>
#include <limits>
#include <map>
#include <set>

namespace tlbgen {
namespace {

// Turns IDL text into a Library in one pass: a lexer cuts characters into positioned tokens, and a
// recursive-descent parser with one method per grammar rule pulls them on demand. Control runs
// from the file level down through library, module, constant or function, and parameter. Attribute
// lists are read first in a general form, then checked by the rule that owns them. Typedefs go
// into a table shared by the whole run, so they must stand before their first use. The first error
// throws ParseError with a position, so no partial Library is returned.
enum class Tok { End, Ident, Number, String, Punct };

// The position is that of the token's first character, so an error found after reading further can
// still point at its start. An End token has empty text but a valid position.
struct Token {
    Tok kind = Tok::End;
    std::string text;       // identifier, string contents or punctuation
    std::uint64_t number = 0;
    int line = 1;
    int column = 1;
};

// The cast to unsigned char is needed because std::tolower is undefined for negative values other
// than EOF, which a signed char can hold.
std::string lower(std::string s) {
    for (char &c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

// Scanner with one token of lookahead. It keeps a reference to the text, not a copy, so the string
// must outlive it.
class Lexer {
public:
    explicit Lexer(const std::string &text) : text_(text) {}

    // The reference points at the single lookahead slot. It keeps its value after next(), but the
    // next peek() that scans overwrites it, so callers that need a token for longer take a copy.
    const Token &peek() {
        if (!hasPeek_) {
            peeked_ = scan();
            hasPeek_ = true;
        }
        return peeked_;
    }

    Token next() {
        Token t = peek();
        hasPeek_ = false;
        return t;
    }

    // Reads a GUID written as xxxxxxxx-xxxx-xxxx-xxxx-xxxxxxxxxxxx, optionally
    // in double quotes.  Must be called with no token looked ahead.
    Guid guid() {
        // A lookahead would already have scanned the first part of the GUID as a number or
        // identifier and moved the position past it. Callers therefore come here straight after
        // expectPunct('('), which leaves nothing looked ahead.
        if (hasPeek_) throw ParseError(peeked_.line, peeked_.column, "internal: GUID after lookahead");
        skipSpace();
        const int line = line_, column = column_;
        bool quoted = false;
        if (pos_ < text_.size() && text_[pos_] == '"') {
            quoted = true;
            advance();
        }
        // Takes the longest run of hex digits and hyphens without checking its shape, so that the
        // error message can quote the whole malformed text.
        std::string raw;
        while (pos_ < text_.size() &&
               (std::isxdigit(static_cast<unsigned char>(text_[pos_])) || text_[pos_] == '-')) {
            raw += text_[pos_];
            advance();
        }
        if (quoted) {
            if (pos_ >= text_.size() || text_[pos_] != '"')
                throw ParseError(line, column, "unterminated quoted GUID");
            advance();
        }
        static const int groups[] = {8, 4, 4, 4, 12};
        std::string digits;
        std::size_t at = 0;
        // The groups hold 8+4+4+4+12 = 32 digits, and four hyphens make 36 characters. Checking
        // the length first keeps every raw[at] below within bounds, even when a wrong character
        // turns up in the middle of a group.
        bool ok = raw.size() == 36;
        for (int g = 0; ok && g < 5; ++g) {
            for (int i = 0; i < groups[g]; ++i, ++at) {
                if (!std::isxdigit(static_cast<unsigned char>(raw[at]))) ok = false;
                else digits += raw[at];
            }
            if (g < 4) {
                if (at >= raw.size() || raw[at] != '-') ok = false;
                ++at;
            }
        }
        if (!ok) throw ParseError(line, column, "malformed GUID '" + raw + "'");
        // Offsets count digits with the hyphens removed: 0 to 7 fill data1, 8 to 11 data2, 12 to
        // 15 data3. The last eight bytes start at 16, so data4[7] takes digits 30 and 31.
        auto hex = [&](std::size_t from, std::size_t count) {
            return static_cast<std::uint32_t>(std::stoul(digits.substr(from, count), nullptr, 16));
        };
        Guid g;
        g.data1 = hex(0, 8);
        g.data2 = static_cast<std::uint16_t>(hex(8, 4));
        g.data3 = static_cast<std::uint16_t>(hex(12, 4));
        for (int i = 0; i < 8; ++i) g.data4[i] = static_cast<std::uint8_t>(hex(16 + 2 * i, 2));
        return g;
    }

private:
    // The one place where the position moves, so line and column stay in step with it. Callers
    // must first make sure that a character is left. Columns count bytes, so a tab counts as one.
    void advance() {
        if (text_[pos_] == '\n') {
            ++line_;
            column_ = 1;
        } else {
            ++column_;
        }
        ++pos_;
    }

    // Loops because spaces and comments can alternate. The compare calls are valid at the very end
    // of the text, where they compare an empty piece and simply fail to match.
    void skipSpace() {
        for (;;) {
            while (pos_ < text_.size() && std::isspace(static_cast<unsigned char>(text_[pos_]))) advance();
            if (text_.compare(pos_, 2, "//") == 0) {
                while (pos_ < text_.size() && text_[pos_] != '\n') advance();
            } else if (text_.compare(pos_, 2, "/*") == 0) {
                // Remembers where the comment opens, because an unterminated one is noticed only
                // at the end of the file, far from its cause.
                const int line = line_, column = column_;
                advance();
                advance();
                while (pos_ < text_.size() && text_.compare(pos_, 2, "*/") != 0) advance();
                if (pos_ >= text_.size()) throw ParseError(line, column, "unterminated comment");
                advance();
                advance();
            } else {
                return;
            }
        }
    }

    Token scan() {
        skipSpace();
        Token t;
        t.line = line_;
        t.column = column_;
        // The default kind is End, so at the end of the text each further scan returns End again
        // and the parser can test for it repeatedly.
        if (pos_ >= text_.size()) return t;
        const unsigned char c = static_cast<unsigned char>(text_[pos_]);
        if (std::isalpha(c) || c == '_') {
            t.kind = Tok::Ident;
            while (pos_ < text_.size() && (std::isalnum(static_cast<unsigned char>(text_[pos_])) ||
                                           text_[pos_] == '_')) {
                t.text += text_[pos_];
                advance();
            }
            return t;
        }
        if (std::isdigit(c)) {
            t.kind = Tok::Number;
            int base = 10;
            if (c == '0' && pos_ + 1 < text_.size() && (text_[pos_ + 1] == 'x' || text_[pos_ + 1] == 'X')) {
                base = 16;
                advance();
                advance();
            }
            // Takes the whole alphanumeric run, so "12ab" is one malformed number rather than a
            // number followed by a name. A dot ends the run, which makes "1.0" three tokens, as
            // the version attribute expects.
            std::string digits;
            while (pos_ < text_.size() && std::isalnum(static_cast<unsigned char>(text_[pos_]))) {
                digits += text_[pos_];
                advance();
            }
            // Integer suffixes of C are allowed and ignored.
            while (!digits.empty() && std::strchr("uUlL", digits.back()) != nullptr) digits.pop_back();
            // A bare "0x" or a number made only of suffix letters leaves no digits and is refused.
            // Suffix letters are not hex digits, so stripping them cannot shorten a hex value.
            const bool valid =
                !digits.empty() &&
                std::all_of(digits.begin(), digits.end(), [base](char d) {
                    return base == 16 ? std::isxdigit(static_cast<unsigned char>(d)) != 0
                                      : std::isdigit(static_cast<unsigned char>(d)) != 0;
                });
            // Sixteen hex digits fill exactly 64 bits, and sixteen decimal digits stay below 2^64,
            // so with this limit std::stoull cannot overflow. Narrower limits are left to the
            // parser.
            if (!valid || digits.size() > 16) throw ParseError(t.line, t.column, "malformed number");
            t.number = std::stoull(digits, nullptr, base);
            t.text = digits;
            return t;
        }
        if (c == '"') {
            t.kind = Tok::String;
            advance();
            for (;;) {
                // A string must close on the line where it opens, so a forgotten quote is reported
                // at its own start instead of swallowing the following lines.
                if (pos_ >= text_.size() || text_[pos_] == '\n')
                    throw ParseError(t.line, t.column, "unterminated string");
                char ch = text_[pos_];
                if (ch == '"') {
                    advance();
                    break;
                }
                if (static_cast<unsigned char>(ch) >= 0x80)
                    throw ParseError(line_, column_, "only ASCII text is supported in strings");
                // Steps onto the character after the backslash and replaces ch with its meaning;
                // the shared advance() below then passes that character. The two source characters
                // \t thus become one tab in the text.
                if (ch == '\\') {
                    advance();
                    if (pos_ >= text_.size()) throw ParseError(t.line, t.column, "unterminated string");
                    switch (text_[pos_]) {
                    case '\\': ch = '\\'; break;
                    case '"': ch = '"'; break;
                    case 'n': ch = '\n'; break;
                    case 't': ch = '\t'; break;
                    default: throw ParseError(line_, column_, "unknown escape in string");
                    }
                }
                t.text += ch;
                advance();
            }
            return t;
        }
        if (c == '#') throw ParseError(t.line, t.column, "preprocessor lines are not supported");
        if (std::strchr("[](){},;*=.-", c) == nullptr)
            throw ParseError(t.line, t.column, std::string("unexpected character '") + static_cast<char>(c) + "'");
        // Punctuation tokens hold one character each. A minus sign is therefore separate from its
        // number, and parseInteger joins the two.
        t.kind = Tok::Punct;
        t.text = std::string(1, static_cast<char>(c));
        advance();
        return t;
    }

    // Refers to the caller's string, so a Lexer must not be built from a temporary that dies
    // before parsing ends.
    const std::string &text_;
    std::size_t pos_ = 0;
    int line_ = 1;
    int column_ = 1;
    Token peeked_;
    // True while peeked_ holds a token that next() has not yet handed out. The position is then
    // already past that token.
    bool hasPeek_ = false;
};

// One attribute as written; its argument is read according to its name.
struct Attribute {
    std::string name;
    int line = 0;
    int column = 0;
    // Set for helpstring, helpfile, dllname and entry; empty for the other attributes.
    std::optional<std::string> text;
    // Set for lcid, helpcontext and the major part of version. It is 64 bits wide so that both
    // negative input and unsigned values up to 0xffffffff survive until the rule that uses them
    // checks the range.
    std::optional<std::int64_t> number;
    // The argument of uuid, or the identifying GUID of a custom attribute, whose value is in
    // custom.
    Guid guid;
    std::uint16_t minor = 0;
    CustomValue custom;
};

using Attributes = std::vector<Attribute>;

// Each parse method starts at the first token of its rule and consumes the rule completely,
// closing punctuation included. Some rules peek at a keyword to choose a path and leave the chosen
// method to consume it.
class Parser {
public:
    explicit Parser(const std::string &text) : lex_(text) {}

    Library parse() {
        std::optional<Library> library;
        // Typedefs may stand before or after the library, but a typedef after it no longer helps
        // the library's own types. Whatever is neither a typedef nor an import must be an optional
        // attribute list followed by the keyword library.
        while (lex_.peek().kind != Tok::End) {
            const Token &t = lex_.peek();
            if (isIdent(t, "typedef")) {
                parseTypedef();
                continue;
            }
            if (isIdent(t, "import") || isIdent(t, "importlib"))
                fail(t, "imports are not supported: the description must be self-contained");
            Attributes attrs = parseAttributes();
            const Token kw = lex_.next();
            if (!isIdent(kw, "library")) fail(kw, "expected 'library', found " + describe(kw));
            if (library) fail(kw, "only one library per file is supported");
            library = parseLibrary(attrs);
        }
        if (!library) throw ParseError(1, 1, "no library in the file");
        return *library;
    }

private:
    // Being noreturn lets callers use a checked value straight after the test, without an else
    // branch.
    [[noreturn]] static void fail(const Token &t, const std::string &message) {
        throw ParseError(t.line, t.column, message);
    }
    [[noreturn]] static void fail(const Attribute &a, const std::string &message) {
        throw ParseError(a.line, a.column, message);
    }

    // The lexer has no keyword kind: keywords arrive as identifiers and are matched here by exact,
    // case-sensitive text.
    static bool isIdent(const Token &t, const char *word) { return t.kind == Tok::Ident && t.text == word; }
    static bool isPunct(const Token &t, char c) { return t.kind == Tok::Punct && t.text[0] == c; }

    static std::string describe(const Token &t) {
        switch (t.kind) {
        case Tok::End: return "end of file";
        case Tok::Ident: return "'" + t.text + "'";
        case Tok::Number: return "number " + t.text;
        case Tok::String: return "string \"" + t.text + "\"";
        case Tok::Punct: return "'" + t.text + "'";
        }
        return "?";
    }

    Token expectPunct(char c) {
        Token t = lex_.next();
        if (!isPunct(t, c)) fail(t, std::string("expected '") + c + "', found " + describe(t));
        return t;
    }

    // Since keywords are scanned as identifiers, reserved words must be refused here; otherwise
    // "long void(" would declare a function called void. The argument completes the error message.
    Token expectIdent(const char *what) {
        Token t = lex_.next();
        if (t.kind != Tok::Ident) fail(t, std::string("expected ") + what + ", found " + describe(t));
        if (keywords().count(t.text)) fail(t, "'" + t.text + "' is a reserved word, not a " + what);
        return t;
    }

    std::string expectString() {
        Token t = lex_.next();
        if (t.kind != Tok::String) fail(t, "expected a string, found " + describe(t));
        return t.text;
    }

    // Built once, on first use. Attribute names such as in, out and version are not listed, so
    // they remain usable as ordinary names.
    static const std::set<std::string> &keywords() {
        static const std::set<std::string> words = {
            "library", "module", "const", "typedef", "int", "long", "short", "double", "float",
            "char", "void", "signed", "unsigned", "__stdcall", "_stdcall", "__cdecl", "_cdecl",
            "struct", "union", "enum", "interface", "dispinterface", "coclass", "import"};
        return words;
    }

    // integer := ['(' type ')'] ['-'] number
    // A cast to short makes a custom value 16-bit; elsewhere it only checks range.
    std::int64_t parseInteger(std::optional<VarType> *castType = nullptr) {
        // Stays empty when no cast is written, which lets the caller tell a plain 5 from (short)5.
        std::optional<VarType> cast;
        if (isPunct(lex_.peek(), '(')) {
            lex_.next();
            const Token at = lex_.peek();
            // Goes through the ordinary type rule, so a typedef of short, long or int works as a
            // cast too.
            TypeRef type = parseType(false);
            if (type.pointers != 0 || (type.base != VT_I2 && type.base != VT_I4 && type.base != VT_INT))
                fail(at, "only casts to short, long or int are supported");
            cast = type.base;
            expectPunct(')');
        }
        bool negative = false;
        if (isPunct(lex_.peek(), '-')) {
            lex_.next();
            negative = true;
        }
        const Token t = lex_.next();
        if (t.kind != Tok::Number) fail(t, "expected an integer, found " + describe(t));
        // Tests the magnitude before the sign is applied: -0x80000000 is the lowest value allowed,
        // and 0xffffffff the highest. The upper half is let through for DWORD fields such as help
        // contexts, so callers that store a signed int must check the upper limit themselves.
        if (negative ? t.number > 0x80000000ull : t.number > 0xffffffffull)
            fail(t, "integer out of the 32-bit range");
        const std::int64_t value =
            negative ? -static_cast<std::int64_t>(t.number) : static_cast<std::int64_t>(t.number);
        if (cast && *cast == VT_I2 && (value < -32768 || value > 32767))
            fail(t, "value out of the range of short");
        // Only the upper limit needs a test, as the magnitude check already bounds negative
        // values. (long)0xffffffff is refused instead of turning into -1.
        if (cast && *cast != VT_I2 && value > std::numeric_limits<std::int32_t>::max())
            fail(t, "value out of the range of int");
        if (castType) *castType = cast;
        return value;
    }

    // Returns an empty list when no bracket follows, so it can be called wherever attributes are
    // optional. It accepts every known attribute in any place; the caller then limits them with
    // allowOnly. An empty [] or a trailing comma fails because a name must come next.
    Attributes parseAttributes() {
        Attributes attrs;
        if (!isPunct(lex_.peek(), '[')) return attrs;
        lex_.next();
        for (;;) {
            const Token name = lex_.next();
            if (name.kind != Tok::Ident) fail(name, "expected an attribute, found " + describe(name));
            Attribute a;
            a.name = name.text;
            a.line = name.line;
            a.column = name.column;
            if (a.name == "uuid") {
                expectPunct('(');
                // Nothing may peek between the opening parenthesis and this call, because guid()
                // reads raw characters and throws if a token is waiting.
                a.guid = lex_.guid();
                expectPunct(')');
            } else if (a.name == "custom") {
                expectPunct('(');
                a.guid = lex_.guid();
                expectPunct(',');
                if (lex_.peek().kind == Tok::String) {
                    a.custom.type = VT_BSTR;
                    a.custom.text = expectString();
                } else {
                    std::optional<VarType> cast;
                    const Token at = lex_.peek();
                    const std::int64_t value = parseInteger(&cast);
                    // parseInteger lets an uncast value reach 0xffffffff, so the signed limit is
                    // enforced here before the narrowing below.
                    if (value > std::numeric_limits<std::int32_t>::max())
                        fail(at, "value out of the range of int");
                    a.custom.number = static_cast<std::int32_t>(value);
                    // Only a cast to short gives a 16-bit value: (short)5 is stored as VT_I2,
                    // while 5, (long)5 and (int)5 are all VT_I4.
                    a.custom.type = (cast && *cast == VT_I2) ? VT_I2 : VT_I4;
                }
                expectPunct(')');
            } else if (a.name == "version") {
                expectPunct('(');
                const Token major = lex_.next();
                // The 0xffff limit on both version parts is what lets them be narrowed to 16 bits
                // without loss, here and in parseLibrary.
                if (major.kind != Tok::Number || major.number > 0xffff) fail(major, "expected a version number");
                a.number = static_cast<std::int64_t>(major.number);
                if (isPunct(lex_.peek(), '.')) {
                    lex_.next();
                    const Token minor = lex_.next();
                    if (minor.kind != Tok::Number || minor.number > 0xffff)
                        fail(minor, "expected a minor version number");
                    a.minor = static_cast<std::uint16_t>(minor.number);
                }
                expectPunct(')');
            } else if (a.name == "lcid" || a.name == "helpcontext") {
                expectPunct('(');
                a.number = parseInteger();
                expectPunct(')');
            } else if (a.name == "helpstring" || a.name == "helpfile" || a.name == "dllname") {
                expectPunct('(');
                a.text = expectString();
                expectPunct(')');
            } else if (a.name == "entry") {
                expectPunct('(');
                if (lex_.peek().kind != Tok::String) fail(lex_.peek(), "entry points are given by name only");
                a.text = expectString();
                expectPunct(')');
            } else if (a.name == "in" || a.name == "out" || a.name == "string") {
                // no argument
            } else {
                fail(name, "unsupported attribute '" + a.name + "'");
            }
            attrs.push_back(a);
            const Token sep = lex_.next();
            if (isPunct(sep, ']')) break;
            if (!isPunct(sep, ',')) fail(sep, "expected ',' or ']' in an attribute list, found " + describe(sep));
        }
        return attrs;
    }

    // Checks that every attribute is one of `allowed` and none is repeated
    // (custom attributes may repeat with different GUIDs).
    static void allowOnly(const Attributes &attrs, std::initializer_list<const char *> allowed, const char *where) {
        // Custom attributes skip this set, because only their GUIDs tell them apart; parseParam
        // compares those.
        std::set<std::string> seen;
        for (const Attribute &a : attrs) {
            if (std::none_of(allowed.begin(), allowed.end(), [&](const char *n) { return a.name == n; }))
                fail(a, "attribute '" + a.name + "' is not supported on " + where);
            if (a.name != "custom" && !seen.insert(a.name).second) fail(a, "attribute '" + a.name + "' given twice");
        }
    }

    // The result points into attrs and is valid only as long as that list lives unchanged. For
    // attributes that may not repeat, the first match is the only one once allowOnly has run.
    static const Attribute *find(const Attributes &attrs, const char *name) {
        for (const Attribute &a : attrs)
            if (a.name == name) return &a;
        return nullptr;
    }

    // An absent attribute and an explicit 0 both give 0. The number can be dereferenced because
    // parseAttributes sets it for each helpcontext.
    static std::uint32_t helpContextOf(const Attributes &attrs) {
        const Attribute *a = find(attrs, "helpcontext");
        if (!a) return 0;
        if (*a->number < 0) fail(*a, "help contexts are not negative");  // DWORD: 0..0xffffffff
        return static_cast<std::uint32_t>(*a->number);
    }

    // Keeps an absent attribute distinct from one that was given, which the dllname and entry
    // checks depend on.
    static std::optional<std::string> textOf(const Attributes &attrs, const char *name) {
        const Attribute *a = find(attrs, name);
        return a ? a->text : std::nullopt;
    }

    // type := ['const'] base ['const'] {'*' ['const']}
    // base := int | long [int] | short [int] | signed <base> | double | float |
    //         char | void | typedef-name
    TypeRef parseType(bool stringAttr) {
        // A const is accepted in each position the grammar allows but is not recorded in the
        // result, so const and plain types come out equal.
        Token t = lex_.next();
        if (isIdent(t, "const")) t = lex_.next();
        if (isIdent(t, "signed")) t = lex_.next();
        TypeRef type;
        bool isChar = false, isVoid = false;
        if (t.kind != Tok::Ident) fail(t, "expected a type, found " + describe(t));
        if (t.text == "int") {
            type.base = VT_INT;
        } else if (t.text == "long") {
            type.base = VT_I4;
            // The optional int must be consumed here; left in place, it would be taken for the
            // declared name and refused as a reserved word.
            if (isIdent(lex_.peek(), "int")) lex_.next();
        } else if (t.text == "short") {
            type.base = VT_I2;
            if (isIdent(lex_.peek(), "int")) lex_.next();
        } else if (t.text == "double") {
            type.base = VT_R8;
        } else if (t.text == "float") {
            type.base = VT_R4;
        } else if (t.text == "char") {
            isChar = true;
        } else if (t.text == "void") {
            isVoid = true;
            type.base = VT_VOID;
        } else if (t.text == "unsigned") {
            fail(t, "unsigned types are not supported");
        } else if (aliases_.count(t.text)) {
            // Copies the alias together with its pointer level. Aliases are stored already
            // resolved, so an alias of an alias needs no further lookup.
            type = aliases_.at(t.text);
        } else {
            fail(t, "unknown type " + describe(t));
        }
        if (isIdent(lex_.peek(), "const")) lex_.next();
        int pointers = 0;
        // Keeps the last star so that the error about void pointers can point at it.
        Token star;
        while (isPunct(lex_.peek(), '*')) {
            star = lex_.next();
            ++pointers;
            if (isIdent(lex_.peek(), "const")) lex_.next();
        }
        if (isChar) {
            if (!stringAttr || pointers != 1)
                fail(t, "char is supported only as a [string] char * (a text, LPSTR)");
            // VT_LPSTR already means a pointer to characters, so the star is absorbed: [string]
            // char * gives VT_LPSTR with 0 pointers. A further level can come only through a
            // typedef, as in LPSTR *, which gives 1.
            type.base = VT_LPSTR;
            pointers = 0;
        } else if (stringAttr) {
            fail(t, "[string] applies only to char *");
        }
        if (isVoid && pointers != 0) fail(star, "void pointers are not supported");
        // Adds the stars written here to those of the alias. With typedef long *PL, the type PL
        // gives 1 and is accepted, while PL * gives 2 and is refused.
        type.pointers += pointers;
        if (type.pointers > 1) fail(t, "pointers to pointers are not supported");
        return type;
    }

    // typedef [string] char *NAME;   or   typedef <type> NAME;
    void parseTypedef() {
        lex_.next();
        Attributes attrs = parseAttributes();
        allowOnly(attrs, {"string"}, "a typedef");
        TypeRef type = parseType(find(attrs, "string") != nullptr);
        if (type.base == VT_VOID) fail(lex_.peek(), "typedefs of void are not supported");
        const Token name = expectIdent("type name");
        if (aliases_.count(name.text)) fail(name, "type '" + name.text + "' defined twice");
        // Alias names are case-sensitive and are not entered in the library's name table, so they
        // do not collide with modules, functions or constants.
        aliases_[name.text] = type;
        expectPunct(';');
    }

    Library parseLibrary(const Attributes &attrs) {
        allowOnly(attrs, {"uuid", "version", "lcid", "helpstring", "helpfile", "helpcontext"}, "a library");
        const Token name = expectIdent("library name");
        Library lib;
        lib.name = name.text;
        const Attribute *uuid = find(attrs, "uuid");
        if (!uuid) fail(name, "the library needs a uuid");
        // A version or lcid that is not given keeps the default of Library, whereas the uuid has
        // none that would do and is required.
        lib.uuid = uuid->guid;
        if (const Attribute *v = find(attrs, "version")) {
            lib.versionMajor = static_cast<std::uint16_t>(*v->number);
            lib.versionMinor = v->minor;
        }
        if (const Attribute *l = find(attrs, "lcid")) {
            if (*l->number < 0 || *l->number > 0xffffffffll) fail(*l, "malformed lcid");
            lib.lcid = static_cast<std::uint32_t>(*l->number);
        }
        lib.helpString = textOf(attrs, "helpstring");
        lib.helpFile = textOf(attrs, "helpfile");
        lib.helpContext = helpContextOf(attrs);
        expectPunct('{');
        // One table serves the library and all its modules, so two functions in different modules
        // cannot share a name either.
        std::map<std::string, std::string> names;  // lower-case name -> where
        claim(names, name, "the library");
        while (!isPunct(lex_.peek(), '}')) {
            // Tested before each module so that a missing brace is reported as such, not as a
            // missing keyword.
            if (lex_.peek().kind == Tok::End) fail(lex_.peek(), "missing '}' at the end of the library");
            Attributes mattrs = parseAttributes();
            const Token kw = lex_.next();
            if (!isIdent(kw, "module")) {
                if (isIdent(kw, "interface") || isIdent(kw, "dispinterface") || isIdent(kw, "coclass") ||
                    isIdent(kw, "typedef") || isIdent(kw, "struct") || isIdent(kw, "enum"))
                    fail(kw, "'" + kw.text + "' is not supported: the library holds modules only");
                fail(kw, "expected 'module', found " + describe(kw));
            }
            lib.modules.push_back(parseModule(mattrs, kw, names));
        }
        lex_.next();
        if (isPunct(lex_.peek(), ';')) lex_.next();
        return lib;
    }

    // Names in a type library are compared without regard to case; a name
    // may stand for one thing only (parameter names excepted).
    static void claim(std::map<std::string, std::string> &names, const Token &t, const std::string &what) {
        // emplace leaves an existing entry alone, so on a clash the message can say what holds the
        // name. Open and OPEN collide, since both are stored as open.
        auto inserted = names.emplace(lower(t.text), what);
        if (!inserted.second) fail(t, "name '" + t.text + "' is already used by " + inserted.first->second);
    }

    Module parseModule(const Attributes &attrs, const Token &kw, std::map<std::string, std::string> &names) {
        allowOnly(attrs, {"helpstring", "helpcontext", "dllname"}, "a module");
        const Token name = expectIdent("module name");
        claim(names, name, "a module");
        Module m;
        m.name = name.text;
        m.line = kw.line;
        m.helpString = textOf(attrs, "helpstring");
        m.helpContext = helpContextOf(attrs);
        // Must be set before the members are read, because parseFunction looks at it to decide
        // whether an entry attribute is required.
        m.dllName = textOf(attrs, "dllname");
        expectPunct('{');
        while (!isPunct(lex_.peek(), '}')) {
            if (lex_.peek().kind == Tok::End) fail(lex_.peek(), "missing '}' at the end of module " + m.name);
            Attributes member = parseAttributes();
            // The keyword is only peeked at, since parseConstant consumes it itself. Both member
            // kinds keep their source order, each in its own list.
            if (isIdent(lex_.peek(), "const"))
                m.constants.push_back(parseConstant(member, names));
            else
                m.functions.push_back(parseFunction(member, m, names));
        }
        lex_.next();
        if (isPunct(lex_.peek(), ';')) lex_.next();
        // Checked after the members, since only then is it known whether there are functions; a
        // module of constants alone needs no dllname. The error points at the module's name, not
        // its closing brace.
        if (!m.functions.empty() && !m.dllName)
            fail(name, "module " + m.name + " has functions but no dllname");
        return m;
    }

    Constant parseConstant(const Attributes &attrs, std::map<std::string, std::string> &names) {
        allowOnly(attrs, {"helpstring", "helpcontext"}, "a constant");
        const Token kw = lex_.next();  // const
        // Copies the token, as parsing the type overwrites the lookahead slot before the error may
        // need this position.
        const Token at = lex_.peek();
        Constant c;
        c.type = parseType(false);
        if (c.type.pointers != 0 || (c.type.base != VT_INT && c.type.base != VT_I4 && c.type.base != VT_I2))
            fail(at, "constants must be int, long or short");
        const Token name = expectIdent("constant name");
        claim(names, name, "a constant");
        c.name = name.text;
        c.line = kw.line;
        expectPunct('=');
        const Token vt = lex_.peek();
        // A cast in front of the value is range-checked but does not change the constant's type,
        // which comes from the declaration.
        const std::int64_t value = parseInteger();
        if (c.type.base == VT_I2 && (value < -32768 || value > 32767)) fail(vt, "value out of the range of short");
        // Together with the lower limit in parseInteger this makes the cast below exact. A
        // constant of all one bits must be written -1, because 0xffffffff is refused.
        if (value > std::numeric_limits<std::int32_t>::max()) fail(vt, "value out of the range of int");
        c.value = static_cast<std::int32_t>(value);
        c.helpString = textOf(attrs, "helpstring");
        c.helpContext = helpContextOf(attrs);
        expectPunct(';');
        return c;
    }

    Function parseFunction(const Attributes &attrs, const Module &m, std::map<std::string, std::string> &names) {
        allowOnly(attrs, {"entry", "helpstring", "helpcontext"}, "a function");
        const Token start = lex_.peek();
        Function f;
        f.line = start.line;
        f.result = parseType(false);
        if (f.result.pointers != 0) fail(start, "functions returning pointers are not supported");
        // The reference is used only for the comparisons, before anything is scanned again. If no
        // convention is written, f keeps its initial callConv.
        const Token &cc = lex_.peek();
        if (isIdent(cc, "__stdcall") || isIdent(cc, "_stdcall")) {
            lex_.next();
            f.callConv = CallConv::Stdcall;
        } else if (isIdent(cc, "__cdecl") || isIdent(cc, "_cdecl")) {
            lex_.next();
            f.callConv = CallConv::Cdecl;
        }
        const Token name = expectIdent("function name");
        claim(names, name, "a function");
        f.name = name.text;
        f.entry = textOf(attrs, "entry");
        f.helpString = textOf(attrs, "helpstring");
        f.helpContext = helpContextOf(attrs);
        if (m.dllName && !f.entry) fail(name, "function " + f.name + " needs an entry attribute");
        expectPunct('(');
        // Handles (void) as an empty list. A void in this place commits to that reading, so "void
        // x" fails on the missing parenthesis; later void parameters are refused in parseParam.
        if (isIdent(lex_.peek(), "void")) {
            lex_.next();
            expectPunct(')');
        } else if (isPunct(lex_.peek(), ')')) {
            lex_.next();
        } else {
            // Fresh for each function, so different functions may reuse parameter names, and a
            // parameter may share its name with a function or constant.
            std::set<std::string> paramNames;
            for (;;) {
                f.params.push_back(parseParam(paramNames));
                const Token sep = lex_.next();
                if (isPunct(sep, ')')) break;
                if (!isPunct(sep, ',')) fail(sep, "expected ',' or ')' after a parameter, found " + describe(sep));
            }
        }
        expectPunct(';');
        return f;
    }

    Param parseParam(std::set<std::string> &paramNames) {
        Attributes attrs = parseAttributes();
        allowOnly(attrs, {"in", "out", "string", "custom"}, "a parameter");
        const Token at = lex_.peek();
        Param p;
        p.type = parseType(find(attrs, "string") != nullptr);
        if (p.type.base == VT_VOID) fail(at, "void parameters are not supported");
        const Token name = expectIdent("parameter name");
        // Compared in lower case like the library's other names, so hDev and HDEV cannot both be
        // parameters of one function.
        if (!paramNames.insert(lower(name.text)).second) fail(name, "parameter '" + name.text + "' given twice");
        p.name = name.text;
        p.in = find(attrs, "in") != nullptr;
        p.out = find(attrs, "out") != nullptr;
        if (!p.in && !p.out) fail(name, "parameter " + p.name + " needs [in], [out] or both");
        // A result needs somewhere to be written. VT_LPSTR is exempt because it is itself a
        // pointer although its count is 0: [out] long x is refused, [out] long *x and [out] LPSTR
        // x pass.
        if (p.out && p.type.pointers == 0 && p.type.base != VT_LPSTR)
            fail(name, "[out] parameter " + p.name + " must be a pointer or a text");
        for (const Attribute &a : attrs) {
            if (a.name != "custom") continue;
            // Compares GUIDs by value, so the same GUID is refused even when its two values
            // differ. Accepted attributes keep their written order.
            for (const CustomAttribute &earlier : p.custom)
                if (earlier.guid == a.guid) fail(a, "custom attribute given twice on parameter " + p.name);
            p.custom.push_back(CustomAttribute{a.guid, a.custom});
        }
        return p;
    }

    Lexer lex_;
    // Filled by parseTypedef and read by parseType. Entries are never removed, so an alias holds
    // from its definition to the end of the text.
    std::map<std::string, TypeRef> aliases_;
};

}  // namespace

// Builds a new Parser for each call, so no aliases carry over from one text to the next. The
// parser refers to the text only until the call returns, and the Library is handed back by value.
Library parse_idl(const std::string &text) {
    Parser parser(text);
    return parser.parse();
}

}  // namespace tlbgen
