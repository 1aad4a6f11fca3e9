// The driver library over the simulated GPIB library it loads itself: the
// bus's own failures, as the NI-488.2 calls report them, and the calls that
// only GPIB has.
#include <string>
#include <vector>

#include "link_fixture.h"

namespace kt5241::e2e {
namespace {

using Messages = std::vector<std::string>;

class GpibBus : public WithLink<::testing::Test> {
protected:
    void SetUp() override {
        auto owned = std::make_unique<GpibLink>();
        gpib = owned.get();
        link = std::move(owned);
    }
    GpibLink *gpib = nullptr;
};

TEST_F(GpibBus, ResetClearsTheDeviceBeforeTheIdentification) {
    const int id = open(0, 1);
    EXPECT_EQ(link->state("clears"), "1");
    EXPECT_EQ(link->log(), (Messages{"*RST", "*IDN?"}));
    EXPECT_EQ(kt5241_close(id), 0);
    open(0, 0);
    EXPECT_EQ(link->state("clears"), "1");
}

TEST_F(GpibBus, LocalReturnsTheInstrumentToLocalOperation) {
    const int id = open();
    EXPECT_EQ(link->state("remote"), "1");
    EXPECT_EQ(kt5241_local_gpib(id), 0);
    EXPECT_EQ(link->state("remote"), "0");
    // Any message addresses it to remote again.
    EXPECT_EQ(kt5241_send_scpi(id, "*CLS"), 0);
    EXPECT_EQ(link->state("remote"), "1");

    gpib->bus("fail ibloc");
    EXPECT_EQ(kt5241_local_gpib(id), kt5241_ERR_LOCAL);
    EXPECT_EQ(link->state("remote"), "1");
    EXPECT_EQ(kt5241_local_gpib(id), 0);
    EXPECT_EQ(link->state("remote"), "0");

    EXPECT_EQ(kt5241_local_gpib(id + 1), kt5241_ERR_NOT_OPEN);
}

// Every step of the initialisation failing on the bus: its code, what the
// driver still holds of the bus afterwards, and that the next
// initialisation works.
TEST_F(GpibBus, AnInitialisationThatFailsOnTheBusGivesItsCodeAndLeavesNothingOpen) {
    struct Case {
        const char *fault;
        int reset;
        int status;
        const char *descriptors;  // the bus's open descriptors afterwards
        Messages executed;
    };
    const Case cases[] = {
        {"fail ibdev", 0, kt5241_ERR_NO_SLOT, "", {}},
        // The descriptor, which has no address, is given back.
        {"fail ibpad", 0, kt5241_ERR_ADDRESS, "", {}},
        {"fail ibclr", 1, kt5241_ERR_DEVICE_CLEAR, "", {}},
        {"fail ibwrt", 1, kt5241_ERR_WRITE, "", {}},
        {"fail ibwrt", 0, kt5241_ERR_WRITE, "", {}},
        {"fail ibrd", 0, kt5241_ERR_READ, "", {"*IDN?"}},
        {"fail ibeos", 0, kt5241_ERR_EOS_MODE, "", {"*IDN?"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.fault) + ", reset " + std::to_string(c.reset));
        gpib->bus(c.fault);
        link->clear_log();
        char idn[kt5241_MAX_CMD] = "";
        int id = -5;
        EXPECT_EQ(link->open(0, c.reset, idn, &id), c.status);
        EXPECT_EQ(id, -5);
        EXPECT_EQ(gpib->bus("descriptors"), c.descriptors);
        EXPECT_EQ(link->log(), c.executed);
        EXPECT_EQ(kt5241_send_scpi(1, "*CLS"), kt5241_ERR_WRITE);

        const int again = open();
        EXPECT_EQ(again, 1);
        EXPECT_EQ(gpib->bus("descriptors"), "1:5");
        expect_answers(again);
        EXPECT_EQ(kt5241_close(again), 0);
        EXPECT_EQ(gpib->bus("descriptors"), "");
    }
}

// A descriptor whose address setting failed still has the bus's default
// address 0.  An instrument there must get nothing from an instrumentID that
// the failed opening never handed out.
TEST_F(GpibBus, AFailedOpeningLeavesNothingThatReachesTheBus) {
    gpib->bus("add 0");
    gpib->bus("fail ibpad");
    char idn[kt5241_MAX_CMD] = "";
    int id = -5;
    EXPECT_EQ(link->open(0, 0, idn, &id), kt5241_ERR_ADDRESS);
    EXPECT_EQ(id, -5);
    EXPECT_EQ(gpib->bus("descriptors"), "");

    gpib->bus("clear-log 0");
    char answer[kt5241_MAX_CMD] = "untouched";
    double volts = -1.0;
    EXPECT_EQ(kt5241_send_scpi(1, "SOUR:VOLT 2"), kt5241_ERR_WRITE);
    EXPECT_EQ(kt5241_receive_scpi(1, "*IDN?", answer), kt5241_ERR_WRITE);
    EXPECT_STREQ(answer, "untouched");
    EXPECT_EQ(kt5241_set_volt_value(1, 3.0, 2), kt5241_ERR_WRITE);
    EXPECT_EQ(kt5241_set_curr_value(1, 4.0, 1), kt5241_ERR_WRITE);
    EXPECT_EQ(kt5241_get_volt_value(1, &volts), kt5241_ERR_WRITE);
    EXPECT_EQ(kt5241_local_gpib(1), kt5241_ERR_NOT_OPEN);
    EXPECT_EQ(kt5241_close(1), kt5241_ERR_NOT_OPEN);
    EXPECT_EQ(volts, -1.0);
    EXPECT_EQ(gpib->bus("log 0"), "");

    const int again = open();
    EXPECT_EQ(again, 1);
    expect_answers(again);
    EXPECT_EQ(gpib->bus("log 0"), "");
}

TEST_F(GpibBus, AFailedWriteDeliversNothingAndTheNextOneWorks) {
    const int id = open();
    link->clear_log();
    gpib->bus("fail ibwrt");
    EXPECT_EQ(kt5241_send_scpi(id, "SOUR:VOLT 1"), kt5241_ERR_WRITE);
    gpib->bus("fail ibwrt");
    char answer[kt5241_MAX_CMD] = "untouched";
    EXPECT_EQ(kt5241_receive_scpi(id, "*IDN?", answer), kt5241_ERR_WRITE);
    EXPECT_STREQ(answer, "untouched");
    // A value that is not written is not checked either.
    gpib->bus("fail ibwrt");
    EXPECT_EQ(kt5241_set_volt_value(id, 1.0, 2), kt5241_ERR_WRITE);
    EXPECT_TRUE(link->log().empty());
    EXPECT_EQ(link->state_number("volt"), 0.0);

    EXPECT_EQ(kt5241_send_scpi(id, "SOUR:VOLT 1"), 0);
    EXPECT_DOUBLE_EQ(link->state_number("volt"), 1.0);
}

TEST_F(GpibBus, AFailedReadGives231AndTheNextMessageDiscardsTheUnreadAnswer) {
    const int id = open();
    EXPECT_EQ(kt5241_send_scpi(id, "SOUR:VOLT 2"), 0);
    link->clear_log();

    gpib->bus("fail ibrd");
    double volts = -1.0;
    EXPECT_EQ(kt5241_get_volt_value(id, &volts), kt5241_ERR_READ);
    EXPECT_EQ(volts, -1.0);
    EXPECT_NE(link->state("output"), "0");  // the answer is still waiting

    // The status check of a value fails in its read: the value was executed.
    gpib->bus("fail ibrd");
    EXPECT_EQ(kt5241_set_volt_value(id, 3.0, 2), kt5241_ERR_READ);
    EXPECT_DOUBLE_EQ(link->state_number("volt"), 3.0);
    EXPECT_EQ(link->log(), (Messages{"SOUR:VOLT?", "SOUR:VOLT 3.000000V", "*ESR?"}));

    EXPECT_EQ(kt5241_get_volt_value(id, &volts), 0);
    EXPECT_DOUBLE_EQ(volts, 3.0);
}

// The answer becomes readable only after the driver's read has given up;
// the next message makes the instrument drop it.
TEST_F(GpibBus, ALateAnswerFailsTheReadAndDoesNotReachTheNextQuery) {
    const int id = open();
    EXPECT_EQ(kt5241_send_scpi(id, "SOUR:VOLT 4"), 0);
    link->control("late", 0, "60000 1");
    char answer[kt5241_MAX_CMD] = "";
    EXPECT_EQ(kt5241_receive_scpi(id, "*IDN?", answer), kt5241_ERR_READ);
    EXPECT_EQ(kt5241_receive_scpi(id, "SOUR:VOLT?", answer), 0);
    EXPECT_EQ(std::string(answer), "+4.000000E+00\r\n");
    expect_answers(id);
}

// With a bus on which a read waits for the answer, a slow instrument is
// read within the device time-out.
TEST_F(GpibBus, ASlowAnswerIsWaitedFor) {
    const int id = open();
    gpib->bus("read-timeout wait");
    link->control("late", 0, "200 1");
    char answer[kt5241_MAX_CMD] = "";
    EXPECT_EQ(kt5241_receive_scpi(id, "*OPC?", answer), 0);
    EXPECT_EQ(std::string(answer), "1\r\n");
    expect_answers(id);
}

TEST_F(GpibBus, AnInstrumentThatGoesAwayFailsEveryTransferUntilItIsBack) {
    const int id = open();
    gpib->bus("remove 5");
    char answer[kt5241_MAX_CMD] = "";
    EXPECT_EQ(kt5241_send_scpi(id, "*CLS"), kt5241_ERR_WRITE);
    EXPECT_EQ(kt5241_receive_scpi(id, "*IDN?", answer), kt5241_ERR_WRITE);
    double volts = 0.0;
    EXPECT_EQ(kt5241_get_volt_value(id, &volts), kt5241_ERR_WRITE);
    EXPECT_EQ(kt5241_local_gpib(id), kt5241_ERR_LOCAL);

    gpib->bus("add 5");
    EXPECT_EQ(kt5241_get_volt_value(id, &volts), 0);
    EXPECT_EQ(volts, 0.0);
}

// A GPIB answer reaches the caller as at most 99 bytes and a zero, with
// 239 when it was longer; the rest of it is read off the bus, so that the
// instrument holds no answer any more and has no query to count as
// interrupted at the next message.
TEST_F(GpibBus, ALongAnswerIsCutToTheBufferAndTheNextQueryGetsItsOwn) {
    const int id = open();
    const std::string identity(150, 'I');
    link->control("idn", 0, identity);
    char answer[kt5241_MAX_CMD + 20];
    std::fill(std::begin(answer), std::end(answer), 'x');
    EXPECT_EQ(kt5241_receive_scpi(id, "*IDN?", answer), kt5241_ERR_ANSWER_CUT);
    EXPECT_EQ(std::string(answer), identity.substr(0, kt5241_MAX_CMD - 1));
    EXPECT_EQ(answer[kt5241_MAX_CMD], 'x');
    EXPECT_EQ(link->state("output"), "0");
    EXPECT_EQ(kt5241_receive_scpi(id, "*OPC?", answer), 0);
    EXPECT_EQ(std::string(answer), "1\r\n");
}

TEST_F(GpibBus, TheSameAddressTwiceSharesOneSlotAndOneDescriptor) {
    const int id = open();
    char idn[kt5241_MAX_CMD] = "";
    int again = 0;
    // Now with the end-of-string mode already set on the descriptor.
    ASSERT_EQ(link->open(0, 0, idn, &again), 0);
    EXPECT_EQ(again, id);
    EXPECT_EQ(std::string(idn), link->delivered(link->identity(0)));
    EXPECT_EQ(gpib->bus("descriptors"), "1:5");
    EXPECT_EQ(kt5241_close(id), 0);
    EXPECT_EQ(gpib->bus("descriptors"), "");
    EXPECT_EQ(kt5241_close(id), kt5241_ERR_NOT_OPEN);
}

// The latest initialisation decides the link of every instrument, and
// local_gpib always acts on the GPIB slot.
TEST_F(GpibBus, ASerialInitialisationMovesEveryTransferToTheSerialLine) {
    SerialLink line(true);
    const int gpibId = open();
    char idn[kt5241_MAX_CMD] = "";
    int serialId = 0;
    ASSERT_EQ(line.open(0, 0, idn, &serialId), 0);
    EXPECT_EQ(serialId, gpibId);
    link->clear_log();
    line.clear_log();

    EXPECT_EQ(kt5241_set_volt_value(serialId, 2.0, 2), 0);
    EXPECT_DOUBLE_EQ(line.state_number("volt"), 2.0);
    EXPECT_TRUE(link->log().empty());
    EXPECT_EQ(kt5241_local_gpib(gpibId), 0);
    EXPECT_EQ(link->state("remote"), "0");
    EXPECT_EQ(kt5241_close(serialId), 0);

    // Back to GPIB: the address finds its slot, which stayed open.
    ASSERT_EQ(link->open(0, 0, idn, &serialId), 0);
    EXPECT_EQ(serialId, gpibId);
    EXPECT_EQ(kt5241_set_volt_value(gpibId, 3.0, 2), 0);
    EXPECT_DOUBLE_EQ(link->state_number("volt"), 3.0);
    EXPECT_DOUBLE_EQ(line.state_number("volt"), 2.0);
}

}  // namespace
}  // namespace kt5241::e2e
