/*
 * Turns JSON text into Json values and refuses what the grammar does not allow, so that a test can
 * look at a program's output member by member. parseJson() makes a Reader for one text and calls
 * document(), which descends through value() into the methods for each kind of value; arrays and
 * objects call value() again for their contents. They share one position in the text, and a
 * successful method leaves it just past what it read. A failure is recorded once and travels up as
 * nullopt, so each level must test a result before it goes on.
 */
#include "json.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <sstream>

namespace kt5241::tool_test {

namespace {

// Holds a reference to the text, so the string must outlive the reader. A reader serves one
// document, since its position and error are never reset.
class Reader {
public:
    explicit Reader(const std::string &text) : t_(text) {}

    std::optional<Json> document(std::string &error) {
        std::optional<Json> value = this->value();
        blanks();
        // Checked only when a value was read, so that it adds no second complaint to a failure.
        // With `1 2` the value 1 is read, the blank is skipped, and the 2 is refused.
        if (value && i_ != t_.size()) fail("text after the value");
        if (!error_.empty()) {
            // The offset counts bytes from 0 and is where reading stopped, not where the bad item
            // began: `01` is reported at offset 2.
            error = error_ + " at offset " + std::to_string(i_);
            return std::nullopt;
        }
        return value;
    }

private:
    void fail(const std::string &why) {
        // The first reason is kept, because it is the one nearest to the cause.
        if (error_.empty()) error_ = why;
    }
    void blanks() {
        while (i_ < t_.size() && (t_[i_] == ' ' || t_[i_] == '\t' || t_[i_] == '\n' || t_[i_] == '\r')) ++i_;
    }
    bool literal(const char *word) {
        std::string w(word);
        // compare() throws for a start beyond the end, so i_ must never pass t_.size(). A text
        // with too few characters left simply compares unequal. What follows the word is left to
        // the caller: `truex` matches here and fails later on the x.
        if (t_.compare(i_, w.size(), w) != 0) return false;
        i_ += w.size();
        return true;
    }

    std::optional<Json> value() {
        // Each nested value is one more recursive call, so the limit bounds the use of the stack.
        // The outermost value counts as 1: 64 arrays inside one another pass, a 65th does not.
        if (++depth_ > 64) {
            fail("nested too deep");
            return std::nullopt;
        }
        blanks();
        Json v;
        std::optional<Json> out;
        if (i_ >= t_.size()) fail("a value is missing");
        else if (t_[i_] == '{') out = object();
        else if (t_[i_] == '[') out = array();
        else if (t_[i_] == '"') {
            if (auto s = string()) {
                v.type = Json::Type::String;
                v.string = *s;
                out = v;
            }
        } else if (literal("true")) {
            v.type = Json::Type::Boolean;
            v.boolean = true;
            out = v;
        } else if (literal("false")) {
            // A new Json is Null with boolean false, so this branch needs just the type, and the
            // one for null needs nothing.
            v.type = Json::Type::Boolean;
            out = v;
        } else if (literal("null")) {
            out = v;
        } else {
            // Whatever starts no other kind of value lands here, so a stray word, or the `]` after
            // the comma in `[1,]`, is reported as not a number.
            out = number();
        }
        --depth_;
        return error_.empty() ? out : std::nullopt;
    }

    std::optional<Json> number() {
        std::size_t start = i_;
        // Steps over a run of digits and returns its length; 0 means that a required digit is
        // missing.
        auto digits = [this] {
            std::size_t from = i_;
            while (i_ < t_.size() && t_[i_] >= '0' && t_[i_] <= '9') ++i_;
            return i_ - from;
        };
        if (i_ < t_.size() && t_[i_] == '-') ++i_;
        std::size_t intStart = i_;
        std::size_t n = digits();
        // intStart lies after the minus sign, so `-01` is refused just like `01`, while `0` and
        // `-0.5` pass. A minus sign alone gives n == 0.
        if (n == 0 || (n > 1 && t_[intStart] == '0')) {
            fail("not a number");
            return std::nullopt;
        }
        if (i_ < t_.size() && t_[i_] == '.') {
            ++i_;
            if (digits() == 0) {
                fail("no digits after the point");
                return std::nullopt;
            }
        }
        if (i_ < t_.size() && (t_[i_] == 'e' || t_[i_] == 'E')) {
            ++i_;
            if (i_ < t_.size() && (t_[i_] == '+' || t_[i_] == '-')) ++i_;
            if (digits() == 0) {
                fail("no digits in the exponent");
                return std::nullopt;
            }
        }
        Json v;
        v.type = Json::Type::Number;
        // strtod() sees the checked span alone. Given the rest of the text it would also take
        // forms that JSON lacks, such as hexadecimal: `0x10` stops after the 0 here, and the x is
        // refused later.
        v.number = std::strtod(t_.substr(start, i_ - start).c_str(), nullptr);
        return v;
    }

    // Encodes one code point in one to four bytes, six bits in each byte after the first. For 0xE9
    // the lead is 0xC0 | 3 = 0xC3 and the second byte is 0x80 | 0x29 = 0xA9. Surrogates must be
    // combined before the call.
    static void appendUtf8(std::string &out, unsigned code) {
        if (code < 0x80) {
            out += static_cast<char>(code);
        } else if (code < 0x800) {
            out += static_cast<char>(0xC0 | (code >> 6));
            out += static_cast<char>(0x80 | (code & 0x3F));
        } else if (code < 0x10000) {
            out += static_cast<char>(0xE0 | (code >> 12));
            out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (code & 0x3F));
        } else {
            out += static_cast<char>(0xF0 | (code >> 18));
            out += static_cast<char>(0x80 | ((code >> 12) & 0x3F));
            out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (code & 0x3F));
        }
    }

    std::optional<unsigned> hex4() {
        // Exactly four digits are needed, so checking the length once covers the reads in the
        // loop.
        if (i_ + 4 > t_.size()) return std::nullopt;
        unsigned code = 0;
        for (int k = 0; k < 4; ++k) {
            char c = t_[i_++];
            code <<= 4;
            if (c >= '0' && c <= '9') code |= static_cast<unsigned>(c - '0');
            else if (c >= 'a' && c <= 'f') code |= static_cast<unsigned>(c - 'a' + 10);
            else if (c >= 'A' && c <= 'F') code |= static_cast<unsigned>(c - 'A' + 10);
            else return std::nullopt;
        }
        return code;
    }

    // Consumes one valid UTF-8 sequence of raw bytes.
    bool utf8(std::string &out) {
        auto byte = [this](std::size_t k) { return static_cast<unsigned char>(t_[k]); };
        unsigned char lead = byte(i_);
        // A length of 0 marks a byte that cannot start a sequence: a continuation byte, 0xC0 and
        // 0xC1, which could only begin overlong forms, and anything above 0xF4.
        std::size_t length = lead < 0x80 ? 1 : (lead >= 0xC2 && lead <= 0xDF) ? 2 : (lead >= 0xE0 && lead <= 0xEF) ? 3
                                              : (lead >= 0xF0 && lead <= 0xF4) ? 4 : 0;
        if (length == 0 || i_ + length > t_.size()) return false;
        // The mask keeps the payload bits of the lead byte: 0x1F for two bytes, 0x0F for three,
        // 0x07 for four.
        unsigned code = length == 1 ? lead : lead & (0xFF >> (length + 1));
        for (std::size_t k = 1; k < length; ++k) {
            if ((byte(i_ + k) & 0xC0) != 0x80) return false;
            code = (code << 6) | (byte(i_ + k) & 0x3F);
        }
        // The smallest code point for each length, indexed by length. A smaller one is an overlong
        // form: E0 80 80 decodes to 0, below 0x800, and is refused.
        static const unsigned kMin[] = {0, 0, 0x80, 0x800, 0x10000};
        if (code < kMin[length] || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return false;
        out.append(t_, i_, length);
        i_ += length;
        return true;
    }

    std::optional<std::string> string() {
        ++i_;  // the opening quote
        std::string out;
        while (i_ < t_.size()) {
            // Without the cast, bytes from 0x80 up would be negative where char is signed and
            // would pass for control characters below.
            unsigned char c = static_cast<unsigned char>(t_[i_]);
            if (c == '"') {
                ++i_;
                return out;
            }
            if (c < 0x20) {
                fail("a raw control character in a string");
                return std::nullopt;
            }
            if (c != '\\') {
                if (!utf8(out)) {
                    fail("invalid UTF-8 in a string");
                    return std::nullopt;
                }
                continue;
            }
            // This break leaves the loop, for a backslash that ends the text, and so reaches the
            // unterminated string error. The breaks in the switch below only end their case.
            if (++i_ >= t_.size()) break;
            char e = t_[i_++];
            switch (e) {
            case '"': out += '"'; break;
            case '\\': out += '\\'; break;
            case '/': out += '/'; break;
            case 'b': out += '\b'; break;
            case 'f': out += '\f'; break;
            case 'n': out += '\n'; break;
            case 'r': out += '\r'; break;
            case 't': out += '\t'; break;
            case 'u': {
                std::optional<unsigned> code = hex4();
                if (!code) {
                    fail("a bad \\u escape");
                    return std::nullopt;
                }
                if (*code >= 0xD800 && *code <= 0xDBFF) {
                    std::optional<unsigned> low;
                    if (literal("\\u")) low = hex4();
                    if (!low || *low < 0xDC00 || *low > 0xDFFF) {
                        fail("a lone surrogate");
                        return std::nullopt;
                    }
                    *code = 0x10000 + ((*code - 0xD800) << 10) + (*low - 0xDC00);
                } else if (*code >= 0xDC00 && *code <= 0xDFFF) {
                    fail("a lone surrogate");
                    return std::nullopt;
                }
                appendUtf8(out, *code);
                break;
            }
            default: fail("a bad escape"); return std::nullopt;
            }
        }
        fail("an unterminated string");
        return std::nullopt;
    }

    std::optional<Json> array() {
        ++i_;
        Json v;
        v.type = Json::Type::Array;
        blanks();
        if (i_ < t_.size() && t_[i_] == ']') {
            ++i_;
            return v;
        }
        for (;;) {
            std::optional<Json> item = value();
            // value() has already recorded the reason, so nothing is added here.
            if (!item) return std::nullopt;
            v.array.push_back(*item);
            blanks();
            if (i_ < t_.size() && t_[i_] == ',') {
                ++i_;
                continue;
            }
            if (i_ < t_.size() && t_[i_] == ']') {
                ++i_;
                return v;
            }
            fail("',' or ']' expected");
            return std::nullopt;
        }
    }

    std::optional<Json> object() {
        ++i_;
        Json v;
        v.type = Json::Type::Object;
        blanks();
        if (i_ < t_.size() && t_[i_] == '}') {
            ++i_;
            return v;
        }
        for (;;) {
            // Needed again on each pass for the blanks after a comma. A name must follow, so
            // `{"a":1,}` is refused at the brace.
            blanks();
            if (i_ >= t_.size() || t_[i_] != '"') {
                fail("a member name expected");
                return std::nullopt;
            }
            std::optional<std::string> key = string();
            if (!key) return std::nullopt;
            if (v.find(*key)) {
                fail("a repeated member name " + *key);
                return std::nullopt;
            }
            blanks();
            if (i_ >= t_.size() || t_[i_] != ':') {
                fail("':' expected");
                return std::nullopt;
            }
            ++i_;
            std::optional<Json> item = value();
            if (!item) return std::nullopt;
            v.members.emplace_back(*key, *item);
            blanks();
            if (i_ < t_.size() && t_[i_] == ',') {
                ++i_;
                continue;
            }
            if (i_ < t_.size() && t_[i_] == '}') {
                ++i_;
                return v;
            }
            fail("',' or '}' expected");
            return std::nullopt;
        }
    }

    const std::string &t_;
    std::size_t i_ = 0;
    int depth_ = 0;
    std::string error_;
};

}  // namespace

// A linear search in the order of the text. The pointer refers into this value and is lost when
// its members change or it is destroyed.
const Json *Json::find(const std::string &key) const {
    for (const auto &member : members)
        if (member.first == key) return &member.second;
    return nullptr;
}

const Json &Json::operator[](const std::string &key) const {
    // Static, so that the returned reference stays valid and lookups can be chained through a
    // missing member. A missing member and one that is null look the same here; has() tells them
    // apart.
    static const Json kNull;
    const Json *found = find(key);
    return found ? *found : kNull;
}

std::optional<Json> parseJson(const std::string &text, std::string &error) { return Reader(text).document(error); }

std::vector<Json> parseJsonLines(const std::string &text) {
    std::vector<Json> values;
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);) {
        // Only a line with no characters at all is skipped; one made of blanks is parsed and fails
        // for want of a value.
        if (line.empty()) continue;
        std::string error;
        std::optional<Json> value = parseJson(line, error);
        // EXPECT lets the test go on, and the bad line is left out, so later values move up by one
        // in the result.
        EXPECT_TRUE(value) << "not JSON (" << error << "): " << line;
        if (value) values.push_back(*value);
    }
    return values;
}

}  // namespace kt5241::tool_test
