// Messages and answers over GPIB through the scripted library; closing.
#include <cstring>
#include <string>

#include "driver_fixture.h"

namespace kt5241::testing {
namespace {

// Each test starts with one open GPIB instrument and empty records: the calls and pauses that
// opening caused are cleared, so counts cover only the test's own calls.
class Transport : public DriverTest {
protected:
    void SetUp() override {
        DriverTest::SetUp();
        id = open_gpib(5);
        gpib.reset();
        pauses().clear();
    }
    int id = 0;
};

TEST_F(Transport, AMessageGoesOutWithOneLineFeed) {
    const struct {
        const char *message;
        std::string wire;
    } cases[] = {
        {"*IDN?", "*IDN?\n"},
        {"", "\n"},
        {"SYST:ERR?\n", "SYST:ERR?\n\n"},  // a line feed of the caller's own is sent too
    };
    for (const auto &c : cases) {
        // Clears the previous case's message, so written() holds just this one.
        gpib.reset();
        EXPECT_EQ(kt5241_send_scpi(id, c.message), 0);
        ASSERT_EQ(gpib.written().size(), 1u);
        EXPECT_EQ(gpib.written()[0], c.wire);
    }
}

TEST_F(Transport, CommandBufferItselfIsExtendedInPlace) {
    // Here the message is the driver's own buffer, so source and destination are the same memory.
    // The line feed is added in that buffer, as the last check shows, and a caller must expect its
    // text to have changed afterwards.
    std::strcpy(driver.commandBuffer, "SOUR:VOLT 1.500000V");
    EXPECT_EQ(kt5241_send_scpi(id, driver.commandBuffer), 0);
    ASSERT_EQ(gpib.written().size(), 1u);
    EXPECT_EQ(gpib.written()[0], "SOUR:VOLT 1.500000V\n");
    EXPECT_STREQ(driver.commandBuffer, "SOUR:VOLT 1.500000V\n");
}

TEST_F(Transport, AMessageLongerThanTheLimitIsRefusedBeforeAnythingGoesOut) {
    // The limit counts characters without the added line feed: 100 are accepted and 101 refused.
    const std::string longest(kt5241_MAX_CMD, 'A');
    EXPECT_EQ(kt5241_send_scpi(id, longest.c_str()), 0);
    EXPECT_EQ(gpib.written().back(), longest + "\n");

    gpib.reset();
    // Not even zero-terminated within reach: the driver looks no further.
    char unterminated[300];
    std::memset(unterminated, 'B', sizeof unterminated);
    unterminated[299] = '\0';
    const std::string too_long(kt5241_MAX_CMD + 1, 'C');
    char answer[kt5241_MAX_CMD] = "untouched";
    EXPECT_EQ(kt5241_send_scpi(id, too_long.c_str()), kt5241_ERR_MESSAGE_TOO_LONG);
    EXPECT_EQ(kt5241_send_scpi(id, unterminated), kt5241_ERR_MESSAGE_TOO_LONG);
    EXPECT_EQ(kt5241_receive_scpi(id, too_long.c_str(), answer), kt5241_ERR_MESSAGE_TOO_LONG);
    // All three refusals come before the first bus call, so the query form leaves the caller's
    // answer alone as well.
    EXPECT_EQ(gpib.calls().size(), 0u);
    EXPECT_STREQ(answer, "untouched");
}

TEST_F(Transport, AQueryWaitsBeforeItReadsAndTheAnswerIsZeroTerminated) {
    gpib.queue_answer("1.5\n");
    char answer[kt5241_MAX_CMD];
    // Filled with 'x' so that the zero after the answer can only come from the driver.
    std::memset(answer, 'x', sizeof answer);
    EXPECT_EQ(kt5241_receive_scpi(id, "SOUR:VOLT?", answer), 0);
    EXPECT_STREQ(answer, "1.5\n");
    ASSERT_EQ(gpib.count("ibrd"), 1);
    // One byte less than the buffer is requested, 99 of 100, which leaves room for the zero.
    EXPECT_EQ(gpib.calls_named("ibrd")[0].arg, kt5241_MAX_CMD - 1);
    EXPECT_EQ(pauses(), std::vector<double>{0.05});
}

TEST_F(Transport, ALongAnswerIsCutToFitTheCallersBufferWithItsZero) {
    gpib.queue_answer(std::string(150, 'Z'));
    // The 8 extra bytes are guards. Of the 150 characters 99 arrive, the zero lands at index 99,
    // and index 100 must still hold 'x'.
    char answer[kt5241_MAX_CMD + 8];
    std::memset(answer, 'x', sizeof answer);
    EXPECT_EQ(kt5241_receive_scpi(id, "*IDN?", answer), 0);
    EXPECT_EQ(std::string(answer), std::string(kt5241_MAX_CMD - 1, 'Z'));
    EXPECT_EQ(answer[kt5241_MAX_CMD], 'x');  // nothing beyond the caller's 100 bytes
}

TEST_F(Transport, AFailedWriteReadsNothingAndLeavesTheAnswerAlone) {
    gpib.fail_next("ibwrt");
    char answer[kt5241_MAX_CMD] = "untouched";
    EXPECT_EQ(kt5241_receive_scpi(id, "*IDN?", answer), kt5241_ERR_WRITE);
    EXPECT_EQ(gpib.count("ibrd"), 0);
    // The failed write ends the call at once; the pause belongs to the read and is skipped with
    // it.
    EXPECT_TRUE(pauses().empty());
    EXPECT_STREQ(answer, "untouched");
}

TEST_F(Transport, AFailedOrTimedOutReadGives231) {
    char answer[kt5241_MAX_CMD];
    EXPECT_EQ(kt5241_receive_scpi(id, "*IDN?", answer), kt5241_ERR_READ);  // nothing to read
    // An answer is waiting this time, so the error comes from the failing ibrd itself and not from
    // an empty queue as above.
    gpib.queue_answer("late\n");
    gpib.fail_next("ibrd");
    EXPECT_EQ(kt5241_receive_scpi(id, "*IDN?", answer), kt5241_ERR_READ);
}

TEST_F(Transport, AnInstrumentThatIsNotOpenIsNeverWrittenTo) {
    char answer[kt5241_MAX_CMD] = "untouched";
    // Sending and querying give the same code for a number outside the table and for one that is
    // merely not open; kt5241_close tells the two apart.
    for (int bad : {0, -1, 2, 10, 11, 1000}) {
        EXPECT_EQ(kt5241_send_scpi(bad, "*RST"), kt5241_ERR_WRITE) << bad;
        EXPECT_EQ(kt5241_receive_scpi(bad, "*IDN?", answer), kt5241_ERR_WRITE) << bad;
    }
    EXPECT_EQ(gpib.calls().size(), 0u);
    EXPECT_STREQ(answer, "untouched");
}

TEST_F(Transport, NullPointersAreRefused) {
    char answer[kt5241_MAX_CMD];
    // Each pointer is null in turn while the other arguments are valid, so each check is seen on
    // its own.
    EXPECT_EQ(kt5241_send_scpi(id, nullptr), kt5241_ERR_NULL_POINTER);
    EXPECT_EQ(kt5241_receive_scpi(id, nullptr, answer), kt5241_ERR_NULL_POINTER);
    EXPECT_EQ(kt5241_receive_scpi(id, "*IDN?", nullptr), kt5241_ERR_NULL_POINTER);
    EXPECT_EQ(gpib.calls().size(), 0u);
}

TEST_F(Transport, CloseTestsItsArgumentAndReleasesOnce) {
    // A number outside the table gives -1, and one inside it that is not open gives
    // kt5241_ERR_NOT_OPEN. The second close of the same number takes the latter path, which is why
    // ibonl appears only once.
    EXPECT_EQ(kt5241_close(0), -1);
    EXPECT_EQ(kt5241_close(11), -1);
    EXPECT_EQ(kt5241_close(id + 1), kt5241_ERR_NOT_OPEN);
    EXPECT_EQ(kt5241_close(id), 0);
    EXPECT_EQ(kt5241_close(id), kt5241_ERR_NOT_OPEN);
    EXPECT_EQ(gpib.calls_named("ibonl").size(), 1u);
}

TEST_F(Transport, TheLatestInitialisationDecidesTheTableAndTheLink) {
    // As if a serial initialisation had run: the GPIB instrument's number
    // now names a serial slot, and nothing goes over GPIB.
    driver.interfaceMode = kt5241_SERIAL;
    EXPECT_EQ(kt5241_close(id), kt5241_ERR_NOT_OPEN);
    EXPECT_NE(kt5241_send_scpi(id, "*RST"), 0);
    EXPECT_EQ(gpib.calls().size(), 0u);
    // Switching back shows that the GPIB entry survived: the mode only selects which table a
    // number refers to.
    driver.interfaceMode = kt5241_GPIB;
    EXPECT_EQ(kt5241_close(id), 0);
}

TEST_F(Transport, EveryCallStartsFromStatusZero) {
    // The failing close leaves a code behind. Range checks write the status only on failure, so
    // without a reset at the start of a call the successful send would still show the old one.
    EXPECT_EQ(kt5241_close(11), -1);
    EXPECT_EQ(kt5241_send_scpi(id, "*RST"), 0);
    EXPECT_EQ(driver.driverStatus, 0);
}

}  // namespace
}  // namespace kt5241::testing
