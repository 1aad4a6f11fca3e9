/*
 * Splits, trims and converts the short texts of requests and settings. The converters return false
 * and leave their output argument alone when the text is not one whole valid value, so a caller
 * keeps its default.
 */
#include "common/words.h"

#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>

namespace kt5241::sim {

std::vector<std::string> splitWords(std::string_view text) {
    std::vector<std::string> words;
    std::string word;
    for (char c : text) {
        if (std::isspace(static_cast<unsigned char>(c))) {
            // Runs of blanks give no empty words.
            if (!word.empty()) words.push_back(word);
            word.clear();
        } else {
            word += c;
        }
    }
    if (!word.empty()) words.push_back(word);
    return words;
}

// Unlike splitWords this keeps empty parts: "a;;b" gives "a", "" and "b", and an empty text gives
// one empty part.
std::vector<std::string> splitOn(std::string_view text, char separator) {
    std::vector<std::string> parts;
    std::size_t start = 0;
    for (;;) {
        std::size_t end = text.find(separator, start);
        parts.push_back(trimmed(text.substr(start, end == std::string_view::npos ? end : end - start)));
        if (end == std::string_view::npos) return parts;
        start = end + 1;
    }
}

std::string trimmed(std::string_view text) {
    while (!text.empty() && std::isspace(static_cast<unsigned char>(text.front()))) text.remove_prefix(1);
    while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back()))) text.remove_suffix(1);
    return std::string(text);
}

std::string lowered(std::string_view text) {
    std::string out(text);
    for (char &c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

bool toInt(const std::string &text, int &value) {
    if (text.empty()) return false;
    char *end = nullptr;
    // Base 0 takes the base from the prefix: "0x10" is 16 and "010" is 8.
    long v = std::strtol(text.c_str(), &end, 0);
    if (*end != '\0' || v < std::numeric_limits<int>::min() || v > std::numeric_limits<int>::max()) return false;
    value = static_cast<int>(v);
    return true;
}

bool toDouble(const std::string &text, double &value) {
    if (text.empty()) return false;
    char *end = nullptr;
    double v = std::strtod(text.c_str(), &end);
    // Rejects trailing text such as "5V"; strtod itself also accepts "inf" and "nan".
    if (*end != '\0') return false;
    value = v;
    return true;
}

bool toLoad(const std::string &text, double &ohms) {
    std::string word = lowered(text);
    if (word == "open" || word == "inf") {
        ohms = std::numeric_limits<double>::infinity();
        return true;
    }
    double v = 0;
    // Negative values and NaN both fail the comparison with zero.
    if (!toDouble(text, v) || !(v >= 0.0) || std::isnan(v)) return false;
    ohms = v;
    return true;
}

std::string loadText(double ohms) {
    if (std::isinf(ohms)) return "open";
    char text[32];
    // Six significant digits: 1234567 becomes 1.23457e+06.
    std::snprintf(text, sizeof text, "%g", ohms);
    return text;
}

// Keeps the spacing inside the rest, which splitting and joining would lose: "idn 5 A  B" with 2
// words gives "A  B". Too few words give an empty string.
std::string restAfterWords(std::string_view line, std::size_t words) {
    std::size_t i = 0;
    for (std::size_t w = 0; w < words; ++w) {
        while (i < line.size() && std::isspace(static_cast<unsigned char>(line[i]))) ++i;
        while (i < line.size() && !std::isspace(static_cast<unsigned char>(line[i]))) ++i;
    }
    return trimmed(line.substr(std::min(i, line.size())));
}

}  // namespace kt5241::sim
