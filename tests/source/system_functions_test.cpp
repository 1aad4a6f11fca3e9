/*
 * Checks the calls that read the instrument's error queue and lock its keyboard, looking at the
 * return code, the caller's buffer and the exact messages written over GPIB. Answers and failures
 * are scripted in the fake before the call under test. An expected empty message list shows that a
 * refused call was turned away before it reached the bus.
 */
#include <cstring>
#include <string>
#include <vector>

#include "source_fixture.h"

namespace kt5241::testing {
namespace {

using Messages = std::vector<std::string>;

using SystemFunctionsTest = SourceTest;

TEST_F(SystemFunctionsTest, ErrorQueueEntryReachesTheCallerUnparsed) {
    const std::string entry = "-113,\"Undefined header\"\n";
    gpib.queue_answer(entry);
    // Planted so that the check below notices if the query's answer passes through the shared
    // answer buffer.
    std::strcpy(driver.answerBuffer, "earlier answer");
    char systemError[kt5241_MAX_CMD];
    // With no zero byte left in the buffer, the string comparison holds only if the call writes
    // the terminator itself.
    std::memset(systemError, 'x', sizeof systemError);
    EXPECT_EQ(kt5241_system_error(instrument, systemError), 0);
    EXPECT_EQ(std::string(systemError), entry);
    EXPECT_STREQ(driver.answerBuffer, "earlier answer");
    EXPECT_EQ(sent(), Messages{"SYST:ERR?\n"});
}

// An entry longer than the caller gets: its first 99 bytes, and 239.
TEST_F(SystemFunctionsTest, ALongErrorQueueEntryIsDeliveredCut) {
    // The entry is 23 + 100 + 2 = 125 bytes, so the closing quote and the line feed fall beyond
    // the cut.
    const std::string entry = "-113,\"Undefined header;" + std::string(100, 'x') + "\"\n";
    gpib.queue_answer(entry);
    char systemError[kt5241_MAX_CMD];
    EXPECT_EQ(kt5241_system_error(instrument, systemError), kt5241_ERR_ANSWER_CUT);
    EXPECT_EQ(std::string(systemError), entry.substr(0, kt5241_MAX_CMD - 1));
}

TEST_F(SystemFunctionsTest, ErrorQueueRefusalsAndFailures) {
    char systemError[kt5241_MAX_CMD] = "untouched";
    EXPECT_EQ(kt5241_system_error(0, systemError), -1);
    EXPECT_EQ(kt5241_system_error(11, nullptr), -1);
    EXPECT_EQ(kt5241_system_error(instrument, nullptr), kt5241_ERR_NULL_POINTER);
    EXPECT_EQ(sent(), Messages{});
    EXPECT_STREQ(systemError, "untouched");

    gpib.fail_next("ibwrt");
    EXPECT_EQ(kt5241_system_error(instrument, systemError), kt5241_ERR_WRITE);
    EXPECT_STREQ(systemError, "untouched");
    // The injected failure was used up by the call before, so this write succeeds; no answer is
    // queued, and the read times out.
    EXPECT_EQ(kt5241_system_error(instrument, systemError), kt5241_ERR_READ);
}

TEST_F(SystemFunctionsTest, KeyboardSendsTheLockCommandOnly) {
    EXPECT_EQ(kt5241_system_keyboard(instrument, 0), 0);
    EXPECT_EQ(kt5241_system_keyboard(instrument, 1), 0);
    EXPECT_EQ(sent(), (Messages{"SYST:KLOC OFF\n", "SYST:KLOC ON\n"}));
}

TEST_F(SystemFunctionsTest, KeyboardRefusalsAndFailures) {
    struct Case {
        int id, keyboard, expected;
    };
    // The row {0, 2} has both arguments bad and expects -1: the instrument is checked before the
    // keyboard value.
    const Case cases[] = {{0, 0, -1}, {11, 1, -1}, {0, 2, -1}, {1, 2, -2}, {1, -1, -2}};
    for (const Case &c : cases) {
        SCOPED_TRACE(::testing::Message() << "id " << c.id << " keyboard " << c.keyboard);
        EXPECT_EQ(kt5241_system_keyboard(c.id, c.keyboard), c.expected);
    }
    EXPECT_EQ(sent(), Messages{});

    gpib.fail_next("ibwrt");
    EXPECT_EQ(kt5241_system_keyboard(instrument, 1), kt5241_ERR_WRITE);
}

}  // namespace
}  // namespace kt5241::testing
