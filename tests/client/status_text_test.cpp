// The texts the tool shows for status codes come from the header's lists,
// and codes -1..-7 name the argument each function tests at that place.
#include <gtest/gtest.h>

#include <kt5241.h>

#include <string>

#include <kt5241/client/failure.h>
#include <kt5241/client/status_text.h>
#include <kt5241/client/status_words.h>

namespace kt5241::client {
namespace {

// One row per code that the header lists, holding the code, its symbol as spelled there and the
// text the tool must show for it.
struct Listed {
    int value;
    const char *name;
    const char *text;
};
// The header's lists invoke this once per entry. #name keeps the symbol's own spelling, and the
// trailing comma lets two expanded lists stand side by side in one initializer.
#define KT5241_TEST_LISTED_(name, value, text) {value, #name, text},
// Built from the lists themselves, so a code added to either one is tested without a change here.
const Listed kListed[] = {kt5241_STATUS_CODES(KT5241_TEST_LISTED_) kt5241_PORT_ERRORS(KT5241_TEST_LISTED_)};
#undef KT5241_TEST_LISTED_

TEST(StatusText, EveryListedCodeShowsItsNameAndTheHeadersText) {
    for (const Listed &code : kListed) {
        EXPECT_STREQ(statusName(code.value), code.name);
        EXPECT_EQ(statusText("kt5241_init_serial", code.value), code.text);
        // The line for a failure may hold more than the text, so it is searched, while statusText
        // must match exactly.
        std::string line = describe(Failure{"kt5241_init_serial", code.value});
        EXPECT_NE(line.find(code.text), std::string::npos) << line;
    }
}

// An unknown code yields a null name, so callers must test for it before printing. -150 shows that
// a negative status is not taken for an argument test merely because of its sign, even for a
// function that has such tests.
TEST(StatusText, AnUnlistedCodeIsSaidToBeUnlisted) {
    EXPECT_EQ(statusName(999), nullptr);
    EXPECT_NE(statusText("kt5241_close", 999).find("unlisted"), std::string::npos);
    EXPECT_NE(statusText("kt5241_init_serial", -150).find("unlisted"), std::string::npos);
}

// The order of the tests is not always the order of the parameters.
TEST(StatusText, ArgumentTestsNameTheArgumentTestedAtThatPlace) {
    // Status -n stands for the function's n-th test. kt5241_init_serial takes its identification
    // buffer before reset, and the buffer has no place in the count, so reset is the eighth
    // parameter but gives -7.
    const struct {
        const char *function;
        int status;
        const char *argument;
    } cases[] = {
        {"kt5241_init_gpib", -2, "reset"},
        {"kt5241_init_serial", -3, "timeout_seconds"},
        {"kt5241_init_serial", -7, "reset"},
        {"kt5241_set_volt_config", -3, "voltageSense"},
        {"kt5241_set_volt_config", -4, "currentLimitmA"},
        {"kt5241_set_curr_config", -3, "voltageLimitV"},
        {"kt5241_set_volt_value", -2, "voltageUnit"},
        {"kt5241_set_volt_value", -3, "voltageValue"},
        {"kt5241_set_curr_value", -2, "currentUnit"},
        {"kt5241_system_keyboard", -2, "keyboard"},
        {"kt5241_get_volt_config", -1, "instrumentID"},
    };
    for (const auto &c : cases) {
        std::string text = statusText(c.function, c.status);
        // Name and phrase are searched as one string, so the argument must stand directly before
        // the words.
        EXPECT_NE(text.find(std::string(c.argument) + " is out of range"), std::string::npos)
            << c.function << " " << c.status << ": " << text;
    }
    // A place the function does not test still reads as an argument test.
    EXPECT_NE(statusText("kt5241_close", -2).find("argument test failed"), std::string::npos);
    // The place is passed as a positive number here: 2 corresponds to status -2.
    EXPECT_EQ(testedArgument("kt5241_close", 2), std::nullopt);
    EXPECT_EQ(testedArgument("kt5241_send_scpi", 1), std::nullopt);
}

// The IEEE 488.2 meaning of each bit, and bits without one named by value.
TEST(InstrumentStatusWords, EachSetBitInWordsLowestFirst) {
    using Words = std::vector<std::string>;
    EXPECT_EQ(eventStatusWords(0), Words{});
    // 24 is 8 + 16, so two words come back, the one for 8 first.
    EXPECT_EQ(eventStatusWords(24), (Words{"device-dependent error", "execution error"}));
    EXPECT_EQ(eventStatusWords(1 | 4 | 32 | 64 | 128),
              (Words{"operation complete", "query error", "command error", "user request", "power on"}));
    // The order follows the bit values, not the way the sum is written. 256 has no word and is
    // kept as a number, so no set bit is lost.
    EXPECT_EQ(eventStatusWords(256 | 8), (Words{"device-dependent error", "bit 256"}));
    EXPECT_EQ(conditionWords(1), Words{"limit reached on voltage"});
    // The same bit differs between the two registers: 16 is an execution error in the event status
    // but has no word here.
    EXPECT_EQ(conditionWords(2 | 16), (Words{"limit reached on current", "bit 16"}));
    EXPECT_EQ(bitsText(0, {}), "0 (none)");
    EXPECT_EQ(bitsText(24, eventStatusWords(24)), "24 (device-dependent error, execution error)");
}

TEST(InstrumentStatusWords, QueueEntriesAreSplitIntoCodeAndText) {
    QueueEntry e = parseQueueEntry("-222,\"Data out of range\"");
    EXPECT_TRUE(e.hasCode);
    EXPECT_EQ(e.code, -222);
    EXPECT_EQ(e.text, "Data out of range");
    // A plus sign and a space after the comma are accepted. Code 0 is a real code, so hasCode, not
    // a nonzero code, tells whether one was read.
    e = parseQueueEntry("+0, \"No error\"");
    EXPECT_TRUE(e.hasCode);
    EXPECT_EQ(e.code, 0);
    EXPECT_EQ(e.text, "No error");
    e = parseQueueEntry("garbage");
    EXPECT_FALSE(e.hasCode);
    // An entry that cannot be split is still kept as it came, so it can be shown.
    EXPECT_EQ(e.entry, "garbage");
}

}  // namespace
}  // namespace kt5241::client
