#include "support/instrument_answers.h"

#include <cstring>

namespace kt5241::bench {
namespace {

// The automatic-range queries answer 0, so that the read-back functions
// also ask for the range: their longest path.
constexpr InstantAnswer kAnswers[] = {
    {"*IDN?", "KT5241,BENCH,0,1.1\n", "KT5241,BENCH,0,1.1\r\n"},
    {"*ESR?", "0\n", "0\r\n"},
    {"STAT:QUES:COND?", "0\n", "0\r\n"},
    {"SOUR:VOLT:RANG:AUTO?", "0\n", "0\r\n"},
    {"SOUR:VOLT:RANG?", "+1.000000E+01\n", "+1.000000E+01\r\n"},
    {"SOUR:CURR:PROT1?", "+1.000000E-01\n", "+1.000000E-01\r\n"},
    {"SOUR:CURR:PROT2?", "+2.000000E-02\n", "+2.000000E-02\r\n"},
    {"SOUR:VOLT:ALC:SOUR?", "INT\n", "INT\r\n"},
    {"SOUR:CURR:RANG:AUTO?", "0\n", "0\r\n"},
    {"SOUR:CURR:RANG?", "+1.000000E-02\n", "+1.000000E-02\r\n"},
    {"SOUR:VOLT:PROT1?", "+2.000000E+01\n", "+2.000000E+01\r\n"},
    {"SOUR:VOLT:PROT2?", "+1.000000E+01\n", "+1.000000E+01\r\n"},
    {"SOUR:VOLT?", "+1.500000E+00\n", "+1.500000E+00\r\n"},
    {"SOUR:CURR?", "+2.500000E-03\n", "+2.500000E-03\r\n"},
    {"SYST:ERR?", "+0,\"No error\"\n", "+0,\"No error\"\r\n"},
};

constexpr size_t kAnswerCount = sizeof kAnswers / sizeof kAnswers[0];

constexpr size_t length_of(const char *text) {
    size_t n = 0;
    while (text[n] != '\0') ++n;
    return n;
}

struct QueryLengths {
    size_t value[kAnswerCount] = {};
    constexpr QueryLengths() {
        for (size_t i = 0; i < kAnswerCount; ++i) value[i] = length_of(kAnswers[i].query);
    }
    constexpr size_t operator[](size_t i) const { return value[i]; }
};
constexpr QueryLengths kQueryLengths;

constexpr InstantAnswer kOther = {"", "0\n", "0\r\n"};

}  // namespace

const InstantAnswer &answer_to(const char *message, size_t length) {
    // Kept cheap, since it counts in every call measured: commands (no
    // question mark at the end) are told apart at once, queries by length
    // first.
    if (length == 0 || message[length - 1] != '?') return kOther;
    for (size_t i = 0; i < kAnswerCount; ++i) {
        if (kQueryLengths[i] == length && std::memcmp(kAnswers[i].query, message, length) == 0) {
            return kAnswers[i];
        }
    }
    return kOther;
}

}  // namespace kt5241::bench
