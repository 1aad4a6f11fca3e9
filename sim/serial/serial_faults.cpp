#include "serial/serial_faults.h"

#include <algorithm>
#include <cctype>
#include <iterator>
#include <vector>

#include "common/words.h"

namespace kt5241::sim {
namespace {

constexpr SerialFaultKind kKinds[] = {SerialFaultKind::Nak,     SerialFaultKind::Eot,  SerialFaultKind::Silent,
                                      SerialFaultKind::Junk,    SerialFaultKind::Corrupt,
                                      SerialFaultKind::Partial, SerialFaultKind::Long, SerialFaultKind::Late};

int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

bool parseKind(const std::string &word, SerialFaultKind &kind) {
    std::string name = lowered(word);
    if (name == "bcc") name = "corrupt";
    const auto *found = std::find_if(std::begin(kKinds), std::end(kKinds),
                                     [&name](SerialFaultKind k) { return name == serialFaultName(k); });
    if (found == std::end(kKinds)) return false;
    kind = *found;
    return true;
}

bool parseJunk(const std::string &hex, std::string &junk) {
    junk.clear();
    if (hex.empty() || hex.size() % 2 != 0) return false;
    for (std::size_t k = 0; k < hex.size(); k += 2) {
        const int high = hexValue(hex[k]), low = hexValue(hex[k + 1]);
        if (high < 0 || low < 0) return false;
        junk += static_cast<char>(high * 16 + low);
    }
    return true;
}

// One word after the kind: a count, "always", or key=value.
bool parseArgument(const std::string &word, SerialFault &fault) {
    const std::size_t eq = word.find('=');
    int n = 0;
    if (eq == std::string::npos) {
        if (word == "always" || word == "on") {
            fault.count = -1;
            return true;
        }
        fault.count = toInt(word, n) ? n : 0;
        return fault.count > 0;
    }
    const std::string key = word.substr(0, eq), value = word.substr(eq + 1);
    if (key == "at") return parseSerialAddress(value, fault.group, fault.user);
    if (key == "ms") return toInt(value, fault.delayMs) && fault.delayMs >= 0;
    if (key == "len") {
        const bool good = toInt(value, n) && n > 0 && n <= 4096;
        fault.length = static_cast<std::size_t>(n);
        return good;
    }
    if (key == "bytes") return parseJunk(value, fault.junk);
    return false;
}

}  // namespace

const char *serialFaultName(SerialFaultKind kind) {
    switch (kind) {
    case SerialFaultKind::Nak: return "nak";
    case SerialFaultKind::Eot: return "eot";
    case SerialFaultKind::Silent: return "silent";
    case SerialFaultKind::Junk: return "junk";
    case SerialFaultKind::Corrupt: return "corrupt";
    case SerialFaultKind::Partial: return "partial";
    case SerialFaultKind::Long: return "long";
    case SerialFaultKind::Late: return "late";
    }
    return "?";
}

bool parseSerialFault(const std::string &text, SerialFault &fault, std::string &error) {
    std::string spaced = text;
    std::replace(spaced.begin(), spaced.end(), ':', ' ');
    const std::vector<std::string> w = splitWords(spaced);
    fault = SerialFault{};
    if (w.empty()) {
        error = "fault: no kind";
        return false;
    }
    if (!parseKind(w[0], fault.kind)) {
        error = "fault: unknown kind " + w[0];
        return false;
    }
    for (std::size_t i = 1; i < w.size(); ++i) {
        if (!parseArgument(lowered(w[i]), fault)) {
            error = "fault: bad argument " + w[i];
            return false;
        }
    }
    return true;
}

bool parseSerialAddress(const std::string &text, int &group, int &user) {
    const std::vector<std::string> parts = splitOn(text, ',');
    return parts.size() == 2 && toInt(parts[0], group) && toInt(parts[1], user) && group >= 0 && group <= 15 &&
           user >= 0 && user <= 15;
}

std::string serialAddressText(int group, int user) { return std::to_string(group) + "," + std::to_string(user); }

}  // namespace kt5241::sim
