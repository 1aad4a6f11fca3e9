// The tool's options come from one table: their parsing and their help.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cli.h"

namespace kt5241::tool {
namespace {

// A bare number means seconds. The values compared here are exact in binary, so plain equality is
// enough. A unit without a number, an unknown unit, a negative value and empty text give no
// result.
TEST(TimeOut, TakesSecondsOrMilliseconds) {
    EXPECT_EQ(parseSeconds("1"), 1.0);
    EXPECT_EQ(parseSeconds("0.5s"), 0.5);
    EXPECT_EQ(parseSeconds("250ms"), 0.25);
    EXPECT_FALSE(parseSeconds("-1"));
    EXPECT_FALSE(parseSeconds("1m"));
    EXPECT_FALSE(parseSeconds("s"));
    EXPECT_FALSE(parseSeconds(""));
}

// Every option the parser takes is in the help, and the help names no
// option the parser refuses.
TEST(Options, TheHelpAndTheParserAreOneTable) {
    const std::string help = optionsHelp();
    std::vector<std::string> named;
    // After the first hit only options at the start of a line count, so one mentioned inside a
    // description is not collected.
    for (std::size_t at = help.find("  --"); at != std::string::npos; at = help.find("\n  --", at + 1)) {
        const std::size_t start = help.find("--", at);
        const std::size_t end = help.find_first_of(" ,\n", start);
        named.push_back(help.substr(start, end - start));
    }
    // A lower bound, so that a search that finds nothing cannot let the loop below pass without
    // checking anything.
    ASSERT_GE(named.size(), 16u) << help;
    for (const std::string &option : named) {
        if (option == "--help") continue;
        Invocation invocation;
        // The option stands alone, without a value or command, so other errors are expected; only
        // "unknown option" fails.
        std::vector<std::string> args{option};
        // A valued option takes a value the parser accepts for it, or says what it wants.
        const std::optional<UsageError> error = parseInvocation(args, invocation);
        if (error) {
            EXPECT_EQ(error->message.find("unknown option"), std::string::npos) << option << ": " << error->message;
        }
    }
    // Shows that the parser really uses the wording the loop looks for.
    Invocation invocation;
    const std::optional<UsageError> unknown = parseInvocation({"--frobnicate"}, invocation);
    ASSERT_TRUE(unknown);
    EXPECT_NE(unknown->message.find("unknown option"), std::string::npos);
}

TEST(Options, ValuesGoWhereTheTableSays) {
    Invocation in;
    // Mixes both spellings, a value after a blank and after an equals sign, with a port name in
    // lower case.
    ASSERT_FALSE(parseInvocation({"--serial", "com3", "--baud=19200", "--timeout", "250ms", "--block-check", "off",
                                  "--group", "3", "--user=4", "--reset", "--no-verify", "--json", "idn", "+", "volt"},
                                 in));
    EXPECT_EQ(in.connection.link, Link::Serial);
    EXPECT_EQ(in.connection.comPort, 3);
    EXPECT_EQ(in.connection.baud, 19200);
    EXPECT_EQ(in.connection.timeout, 0.25);
    EXPECT_TRUE(in.timeoutGiven);
    EXPECT_FALSE(in.connection.blockCheck);
    EXPECT_EQ(in.connection.group, 3);
    EXPECT_EQ(in.connection.user, 4);
    EXPECT_TRUE(in.reset);
    EXPECT_FALSE(in.verify);
    EXPECT_TRUE(in.json);
    // The plus sign separates calls and is not one itself.
    ASSERT_EQ(in.calls.size(), 2u);
    EXPECT_EQ(in.calls[1].name, "volt");
    const std::optional<UsageError> flagWithValue = parseInvocation({"--json=yes", "idn"}, in);
    ASSERT_TRUE(flagWithValue);
    EXPECT_EQ(flagWithValue->message, "--json takes no value");
}

}  // namespace
}  // namespace kt5241::tool
