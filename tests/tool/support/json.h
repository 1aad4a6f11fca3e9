// A strict JSON reader (RFC 8259) for checking the tool's --json output.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace kt5241::tool_test {

struct Json {
    enum class Type { Null, Boolean, Number, String, Array, Object } type = Type::Null;
    bool boolean = false;
    double number = 0.0;
    std::string string;  // UTF-8
    std::vector<Json> array;
    std::vector<std::pair<std::string, Json>> members;

    // The member `key` (the test fails on a missing one through the caller).
    const Json *find(const std::string &key) const;
    const Json &operator[](const std::string &key) const;  // a null Json when missing
    bool has(const std::string &key) const { return find(key) != nullptr; }
};

// One JSON text: nullopt (with `error`) unless the whole text is exactly one
// well-formed value (blanks around it allowed), with valid UTF-8 throughout.
std::optional<Json> parseJson(const std::string &text, std::string &error);

// Every non-empty line of `text` as one JSON value; the test fails on a line
// that is not one.
std::vector<Json> parseJsonLines(const std::string &text);

}  // namespace kt5241::tool_test
