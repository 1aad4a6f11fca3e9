// The SCPI layer of the model: splitting a program message into its units,
// matching a unit's header against the command patterns, and reading the
// numeric and boolean parameters.  It knows nothing of what a command does.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace kt5241::sim::scpi {

std::string upper(std::string_view text);
std::string_view trim(std::string_view text);

// Calls visit(unit) for each non-empty unit of `message`, split at ';'
// outside quoted strings and trimmed; each unit is taken from the root.
template <typename Visit>
void forEachUnit(std::string_view message, Visit visit) {
    std::size_t start = 0;
    bool quoted = false;
    for (std::size_t i = 0; i <= message.size(); ++i) {
        if (i < message.size() && message[i] == '"') quoted = !quoted;
        if (i == message.size() || (message[i] == ';' && !quoted)) {
            std::string_view unit = trim(message.substr(start, i - start));
            if (!unit.empty()) visit(unit);
            start = i + 1;
        }
    }
}

// One program message unit: its header in upper case without a leading
// colon or the query mark, and its parameter text, trimmed.
struct Unit {
    std::string header;
    bool query = false;
    std::string_view parameter;
};
Unit splitUnit(std::string_view unit);

// A unit's header split into its nodes, once, to be matched against every
// pattern in turn.
class Header {
public:
    explicit Header(std::string_view upperHeader);

    struct Node {
        std::string_view raw;   // as given
        std::string_view name;  // without its suffix digits
        int suffix = -1;        // -1: none given
    };
    const std::vector<Node> &nodes() const { return nodes_; }

private:
    std::vector<Node> nodes_;
};

// A command pattern such as "[SOURce]:VOLTage:PROTection#": nodes split by
// ':', the upper-case letters the short form, "[node]" optional, "node#"
// taking a numeric suffix 1 or 2.
class Pattern {
public:
    explicit Pattern(std::string_view text);

    enum class Match { No, Yes, BadSuffix };
    // `suffix` is the one given (1 when none) when the header matches.
    Match match(const Header &header, int &suffix) const;

private:
    struct Node {
        std::string shortForm;
        std::string longForm;
        bool optional = false;
        bool takesSuffix = false;
    };
    Match matchFrom(std::size_t node, const Header &header, std::size_t next, int &suffix) const;

    std::vector<Node> nodes_;
};

// Decimal numeric program data (NR1, NR2, NR3) with an optional suffix of
// the unit `unit` ('V' or 'A') and a multiplier N, U, M or K.
enum class NumberResult { Ok, DataType, Suffix };
NumberResult parseNumber(std::string_view text, char unit, double &value);

// ON, OFF, 1, 0 in any case; false for any other word.
bool parseBoolean(std::string_view text, bool &value);

// Text of a number as the instrument answers it (NR3, e.g. "+1.500000E+00").
std::string formatNr3(double value);

}  // namespace kt5241::sim::scpi
