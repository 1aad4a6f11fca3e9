// Small text helpers for the control requests and option strings.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace kt5241::sim {

std::vector<std::string> splitWords(std::string_view text);
std::vector<std::string> splitOn(std::string_view text, char separator);
std::string trimmed(std::string_view text);
std::string lowered(std::string_view text);
// Whole-text integer / real; false when the text is not one.
bool toInt(const std::string &text, int &value);
bool toDouble(const std::string &text, double &value);
// A load: ohms >= 0, or "open"/"inf" for an open circuit.
bool toLoad(const std::string &text, double &ohms);
std::string loadText(double ohms);
// The rest of `line` after the first `words` words, trimmed.
std::string restAfterWords(std::string_view line, std::size_t words);

}  // namespace kt5241::sim
