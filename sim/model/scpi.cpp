/*
 * Reads and writes the text of program messages. splitUnit separates a unit's header from its
 * parameter, Header cuts the header into nodes, and Pattern tests those nodes against a command's
 * spelling with a recursive search that can skip optional nodes. parseNumber, parseBoolean and
 * formatNr3 convert parameters and answers. Headers are compared in upper case, so Header expects
 * text that has been through upper. Header's nodes and a Unit's parameter are views, so the text
 * behind them must outlive them.
 */
#include "model/scpi.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace kt5241::sim::scpi {
namespace {

// The cast is needed because std::isspace is undefined for negative char values.
bool isSpace(char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; }
bool isDigit(char c) { return std::isdigit(static_cast<unsigned char>(c)) != 0; }

// Suffixes past this are out of range all the same; the cap keeps a long
// run of digits from wrapping round to 1 or 2.
constexpr int kSuffixCap = 1000;

// The multiplier of a unit suffix without its unit letter; 0 when unknown.
double multiplier(std::string_view prefix) {
    if (prefix.empty()) return 1.0;
    if (prefix == "M") return 1e-3;
    if (prefix == "U") return 1e-6;
    if (prefix == "N") return 1e-9;
    if (prefix == "K") return 1e3;
    return 0.0;
}

}  // namespace

std::string upper(std::string_view text) {
    std::string out(text);
    for (char &c : out) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return out;
}

std::string_view trim(std::string_view text) {
    while (!text.empty() && isSpace(text.front())) text.remove_prefix(1);
    while (!text.empty() && isSpace(text.back())) text.remove_suffix(1);
    return text;
}

Unit splitUnit(std::string_view unit) {
    std::size_t headerEnd = 0;
    while (headerEnd < unit.size() && !isSpace(unit[headerEnd])) ++headerEnd;
    Unit out;
    out.header = upper(unit.substr(0, headerEnd));
    out.parameter = trim(unit.substr(headerEnd));
    // The mark counts only at the end of the header: VOLT ? with a space is a command whose
    // parameter is a question mark.
    out.query = !out.header.empty() && out.header.back() == '?';
    if (out.query) out.header.pop_back();
    if (!out.header.empty() && out.header.front() == ':') out.header.erase(0, 1);
    return out;
}

Header::Header(std::string_view upperHeader) {
    for (;;) {
        const std::size_t colon = upperHeader.find(':');
        Node node;
        node.raw = upperHeader.substr(0, colon);
        // Splits off trailing digits: PROT2 has the name PROT and the suffix 2, while PROT keeps
        // -1.
        std::size_t cut = node.raw.size();
        while (cut > 0 && isDigit(node.raw[cut - 1])) --cut;
        node.name = node.raw.substr(0, cut);
        if (cut < node.raw.size()) {
            node.suffix = 0;
            for (char digit : node.raw.substr(cut))
                node.suffix = std::min(node.suffix * 10 + (digit - '0'), kSuffixCap);
        }
        nodes_.push_back(node);
        if (colon == std::string_view::npos) return;
        upperHeader.remove_prefix(colon + 1);
    }
}

Pattern::Pattern(std::string_view text) {
    for (;;) {
        const std::size_t colon = text.find(':');
        std::string_view part = text.substr(0, colon);
        Node node;
        // Brackets come off before the # is looked for, so that mark belongs inside them. The
        // closing bracket is taken for granted.
        if (!part.empty() && part.front() == '[') {
            node.optional = true;
            part = part.substr(1, part.size() - 2);
        }
        if (!part.empty() && part.back() == '#') {
            node.takesSuffix = true;
            part.remove_suffix(1);
        }
        // SOURce yields SOUR and SOURCE; spellings in between do not match.
        for (char c : part)
            if (!std::islower(static_cast<unsigned char>(c))) node.shortForm += c;
        node.longForm = upper(part);
        nodes_.push_back(node);
        if (colon == std::string_view::npos) return;
        text.remove_prefix(colon + 1);
    }
}

Pattern::Match Pattern::match(const Header &header, int &suffix) const {
    // Kept apart from suffix so that the caller's value changes only on Yes.
    int given = -1;
    const Match result = matchFrom(0, header, 0, given);
    if (result == Match::Yes) suffix = given == -1 ? 1 : given;
    return result;
}

// Pattern node `node` against header node `next` onwards: an optional node
// is tried present first, then left out.
Pattern::Match Pattern::matchFrom(std::size_t node, const Header &header, std::size_t next, int &suffix) const {
    // VOLT against [SOURce]:VOLTage:[LEVel] shows the path: SOURce does not fit and is left out,
    // VOLTage fits, LEVel has no input and is left out, and both lists end together, which is Yes.
    const std::vector<Header::Node> &input = header.nodes();
    if (node == nodes_.size()) return next == input.size() ? Match::Yes : Match::No;
    const Node &pattern = nodes_[node];
    Match result = Match::No;
    if (next < input.size()) {
        const Header::Node &in = input[next];
        // A node that takes no suffix is compared with its digits, so VOLT2 does not match
        // VOLTage.
        const std::string_view given = pattern.takesSuffix ? in.name : in.raw;
        if (given == pattern.shortForm || given == pattern.longForm) {
            const int saved = suffix;
            if (pattern.takesSuffix) suffix = in.suffix;
            result = matchFrom(node + 1, header, next + 1, suffix);
            // Judged after the rest has matched, so a wrong number is reported only for a header
            // that otherwise fits.
            if (result == Match::Yes && pattern.takesSuffix && in.suffix != -1 && in.suffix != 1 && in.suffix != 2)
                result = Match::BadSuffix;
            if (result == Match::No) suffix = saved;
        }
    }
    if (result == Match::No && pattern.optional) result = matchFrom(node + 1, header, next, suffix);
    return result;
}

// For unit V, 1.5 mV reads 1.5, finds the suffix MV, takes M as 1e-3 and gives 0.0015.
NumberResult parseNumber(std::string_view text, char unit, double &value) {
    std::size_t i = 0;
    auto digits = [&] {
        const std::size_t start = i;
        while (i < text.size() && isDigit(text[i])) ++i;
        return i - start;
    };
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) ++i;
    std::size_t mantissa = digits();
    if (i < text.size() && text[i] == '.') {
        ++i;
        mantissa += digits();
    }
    // Digits on one side of the point are enough: 5. and .5 pass, a lone sign or point does not.
    if (mantissa == 0) return NumberResult::DataType;
    if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
        const std::size_t mark = i++;
        if (i < text.size() && (text[i] == '+' || text[i] == '-')) ++i;
        if (digits() == 0) i = mark;  // "E" alone is no exponent; maybe a suffix
    }
    // strtod needs a terminated string, and it gets only the characters scanned above, so forms
    // such as hexadecimal or INF never reach it.
    const std::string number(text.substr(0, i));
    value = std::strtod(number.c_str(), nullptr);
    const std::string suffix = upper(trim(text.substr(i)));
    if (suffix.empty()) return std::isfinite(value) ? NumberResult::Ok : NumberResult::DataType;
    // A multiplier needs its unit letter: 2K is a suffix error.
    if (suffix.back() != unit) return NumberResult::Suffix;
    const double scale = multiplier(std::string_view(suffix).substr(0, suffix.size() - 1));
    if (scale == 0.0) return NumberResult::Suffix;
    value *= scale;
    return NumberResult::Ok;
}

bool parseBoolean(std::string_view text, bool &value) {
    const std::string word = upper(text);
    if (word == "ON" || word == "1") {
        value = true;
        return true;
    }
    if (word == "OFF" || word == "0") {
        value = false;
        return true;
    }
    return false;
}

std::string formatNr3(double value) {
    char text[32];
    // The longest finite result has 14 characters, as in +1.797693E+308, and fits the buffer.
    std::snprintf(text, sizeof text, "%+.6E", value);
    return text;
}

}  // namespace kt5241::sim::scpi
