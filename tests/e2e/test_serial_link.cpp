// The driver library on a real pseudo-terminal with the serial simulator on
// the other end: what a real line does to the block protocol (refusals,
// EOT, silence, bad block checks, late replies), the status check that only
// a refused select brings about, and instruments sharing the line.
#include <stdlib.h>

#include <functional>
#include <string>
#include <vector>

#include "link_fixture.h"

namespace kt5241::e2e {
namespace {

using Messages = std::vector<std::string>;

// The headers of the messages, without their parameters.
Messages headers(const Messages &messages) {
    Messages result;
    for (const std::string &message : messages) {
        result.push_back(message.substr(0, message.find(' ')));
    }
    return result;
}

template <typename Base>
class OnTheLine : public WithLink<Base> {
protected:
    void start(bool blockCheck) {
        auto owned = std::make_unique<SerialLink>(blockCheck);
        line = owned.get();
        this->link = std::move(owned);
    }
    // Bytes that the instrument sent after the driver stopped waiting must
    // be on the line before the next call, whose exchange discards them;
    // otherwise they could still be under way when it starts.
    void expect_stale_bytes() { EXPECT_TRUE(line->stale_bytes_arrived()); }

    // Instrument `which`, opened again with a shorter port time-out, for
    // cases that wait out many of them: each stray reply holds the line for
    // one before its frame goes again.
    int open_with_short_timeout(int which = 0) {
        const int id = this->open(which);
        char idn[kt5241_MAX_CMD] = "";
        int again = 0;
        const int blockCheck = line->kind() == LinkKind::Serial ? 1 : 0;
        EXPECT_EQ(kt5241_init_serial(kComPort, kSerialBaud, 0.15, blockCheck,
                                     SerialLink::kGroups[which], SerialLink::kUsers[which], idn, 0,
                                     &again),
                  0);
        EXPECT_EQ(again, id);
        return id;
    }

    SerialLink *line = nullptr;
};

// With and without block check: the parts of the protocol that do not
// depend on it.
class SerialLine : public OnTheLine<::testing::TestWithParam<bool>> {
protected:
    void SetUp() override { start(GetParam()); }
};

INSTANTIATE_TEST_SUITE_P(BlockCheck, SerialLine, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool> &caseInfo) {
                             return std::string(caseInfo.param ? "On" : "Off");
                         });

class SerialLineWithBlockCheck : public OnTheLine<::testing::Test> {
protected:
    void SetUp() override { start(true); }
};

TEST_P(SerialLine, ASelectIsRepeatedAfterRefusalsAndEndsAtTheirLimit) {
    struct Case {
        const char *fault;
        int status;
        bool executed;
    };
    const Case cases[] = {
        {"nak 5", 0, true},  // the sixth frame is taken
        {"nak 6", kt5241_ERR_RETRY_LIMIT, false},
        // Stray replies cost no repetition but have their own bound.
        // The frame goes again after each, once the line is back in step:
        // the rest of a longer stray reply is no reply to it.
        {"junk 3 bytes=00410203", 0, true},
        {"junk 17 bytes=02", kt5241_ERR_READ, false},  // outcome unknown
        {"eot", kt5241_ERR_EOT, false},
        {"silent", kt5241_ERR_READ, false},
    };
    const int id = open_with_short_timeout();
    for (const Case &c : cases) {
        SCOPED_TRACE(c.fault);
        link->clear_log();
        line->inject(c.fault);
        EXPECT_EQ(kt5241_send_scpi(id, "SOUR:VOLT 1.5"), c.status);
        EXPECT_EQ(link->log(), c.executed ? Messages{"SOUR:VOLT 1.5"} : Messages{});
        line->simulator().clearFaults();
        expect_answers(id);
    }
}

TEST_P(SerialLine, AnInitialisationThatFailsOnTheLineFreesItsSlot) {
    struct Case {
        const char *fault;
        int reset;
        int status;
    };
    const Case cases[] = {
        {"nak 6", 1, kt5241_ERR_RETRY_LIMIT},
        {"eot", 0, kt5241_ERR_EOT},
        {"silent", 1, kt5241_ERR_READ},
        {"partial", 0, kt5241_ERR_READ},  // the answer block stops half way
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.fault);
        line->inject(c.fault);
        char idn[kt5241_MAX_CMD] = "";
        int id = -5;
        EXPECT_EQ(link->open(0, c.reset, idn, &id), c.status);
        EXPECT_EQ(id, -5);
        EXPECT_EQ(kt5241_close(1), kt5241_ERR_NOT_OPEN);
        line->simulator().clearFaults();
        const int again = open();
        EXPECT_EQ(again, 1);
        expect_answers(again);
        EXPECT_EQ(kt5241_close(again), 0);
    }
}

// A reply that comes late but within the port time-out is taken.
TEST_P(SerialLine, ASlowReplyWithinThePortTimeOutIsWaitedFor) {
    const int id = open();
    line->inject("late 2 ms=50");  // the select's ACK and the answer block
    double volts = -1.0;
    EXPECT_EQ(kt5241_get_volt_value(id, &volts), 0);
    EXPECT_EQ(volts, 0.0);
    expect_answers(id);
}

// The longest answer that an answer block holds with the line end: 96
// characters, whole, with or without block check.
TEST_P(SerialLine, TheLongestAnswerAnAnswerBlockHoldsArrivesWhole) {
    const int id = open();
    const std::string identity(96, 'L');
    link->control("idn", 0, identity);
    char answer[kt5241_MAX_CMD] = "";
    EXPECT_EQ(kt5241_receive_scpi(id, "*IDN?", answer), 0);
    EXPECT_EQ(std::string(answer), identity);
    link->control("idn", 0, link->identity(0));
    expect_answers(id);
}

// Bytes from 0x80 up count as unsigned in the block check, on the way out
// and on the way back.
TEST_P(SerialLine, BytesWithBitSevenSetPassTheLineBothWays) {
    const int id = open();
    link->clear_log();
    // The frame is taken; the instrument then refuses the parameter.
    EXPECT_EQ(kt5241_send_scpi(id, "SYST:ERR? \xE4\xFF"), 0);
    EXPECT_EQ(link->log(), Messages{"SYST:ERR? \xE4\xFF"});
    const std::string identity = "KT,5241 \xE4\xF6\xFC,1.1";  // an odd count of them
    link->control("idn", 0, identity);
    char answer[kt5241_MAX_CMD] = "";
    EXPECT_EQ(kt5241_receive_scpi(id, "*IDN?", answer), 0);
    EXPECT_EQ(std::string(answer), identity);
}

// The reply to the select comes after the port time-out: the instrument
// executed the text, the driver reports 231, and the late ACK is discarded
// by the next exchange.
TEST_P(SerialLine, ALateReplyToASelectFailsTheCallButNotTheNextOne) {
    const int id = open();
    line->inject("late ms=1200");
    EXPECT_EQ(kt5241_send_scpi(id, "SOUR:VOLT 2.5"), kt5241_ERR_READ);
    EXPECT_DOUBLE_EQ(link->state_number("volt"), 2.5);
    expect_stale_bytes();
    double volts = 0.0;
    EXPECT_EQ(kt5241_get_volt_value(id, &volts), 0);
    EXPECT_DOUBLE_EQ(volts, 2.5);
    expect_answers(id);
}

// The select is answered at once, the answer block only after the poll has
// given up; the block then waits on the line for the next exchange.
TEST_P(SerialLine, ALateAnswerBlockFailsTheQueryButNotTheNextOne) {
    const int id = open();
    EXPECT_EQ(kt5241_send_scpi(id, "SOUR:VOLT 3"), 0);
    line->inject("late ms=0");
    line->inject("late ms=1500");
    double volts = -1.0;
    EXPECT_EQ(kt5241_get_volt_value(id, &volts), kt5241_ERR_READ);
    EXPECT_EQ(volts, -1.0);
    expect_stale_bytes();
    char answer[kt5241_MAX_CMD] = "";
    EXPECT_EQ(kt5241_receive_scpi(id, "SYST:ERR?", answer), 0);
    EXPECT_EQ(std::string(answer), "0,\"No error\"");
    EXPECT_EQ(kt5241_get_volt_value(id, &volts), 0);
    EXPECT_DOUBLE_EQ(volts, 3.0);
}

// Over the serial line a value function asks for the instrument's status
// only when its select ended with 300 (NAKs).  The refused frames were not
// executed, so the status is what the instrument had before: an error it
// reports replaces the 300, a clean one never turns the refusal into
// success.
TEST_P(SerialLine, AValueRunsTheStatusCheckOnlyAfterTheRepetitionLimit) {
    struct Case {
        const char *what;
        std::vector<std::string> before;  // executed in the instrument first
        const char *fault;
        std::function<int(int)> set;
        int status;
        Messages executed;  // headers of the messages the call brought about
    };
    const auto volts = [](double value) {
        return [value](int id) { return kt5241_set_volt_value(id, value, 2); };
    };
    const auto milliamperes = [](double value) {
        return [value](int id) { return kt5241_set_curr_value(id, value, 1); };
    };
    const Case cases[] = {
        {"acknowledged, refused by the instrument", {}, "", volts(151.0), 0, {"SOUR:VOLT"}},
        {"acknowledged at the current limit", {"SOUR:CURR:PROT1 1MA"}, "", volts(5.0), 0,
         {"SOUR:VOLT"}},
        {"repetition limit, no error pending", {}, "nak 6", volts(1.0), kt5241_ERR_RETRY_LIMIT,
         {"*ESR?"}},
        {"repetition limit, a current", {}, "nak 6", milliamperes(1.0), kt5241_ERR_RETRY_LIMIT,
         {"*ESR?"}},
        {"repetition limit, a value refused before", {"SOUR:VOLT 151"}, "nak 6", volts(1.0),
         kt5241_ERR_EXECUTION, {"*ESR?"}},
        {"repetition limit, at the current limit", {"SOUR:CURR:PROT1 1MA", "SOUR:VOLT 5"}, "nak 6",
         volts(5.0), kt5241_ERR_CURRENT, {"*ESR?", "STAT:QUES:COND?"}},
        {"repetition limit, at the voltage limit", {"SOUR:VOLT:PROT1 2", "SOUR:CURR 5MA"}, "nak 6",
         milliamperes(5.0), kt5241_ERR_VOLTAGE, {"*ESR?", "STAT:QUES:COND?"}},
        {"EOT", {}, "eot", volts(1.0), kt5241_ERR_EOT, {}},
        {"silence", {}, "silent", milliamperes(1.0), kt5241_ERR_READ, {}},
        // The bound on stray replies leaves the outcome unknown: no check,
        // whose clean status would report the value as set.
        {"stray replies past their bound", {}, "junk 17", volts(1.0), kt5241_ERR_READ, {}},
        {"stray replies past their bound, a current", {}, "junk 17", milliamperes(1.0),
         kt5241_ERR_READ, {}},
    };
    const int id = open_with_short_timeout();
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        link->exec("*RST;*CLS");
        for (const std::string &message : c.before) link->exec(message);
        link->clear_log();
        if (*c.fault != '\0') line->inject(c.fault);
        EXPECT_EQ(c.set(id), c.status);
        EXPECT_EQ(headers(link->log()), c.executed);
        line->simulator().clearFaults();
    }
    expect_answers(id);
}

TEST_P(SerialLine, AFaultAtOneAddressLeavesTheOtherInstrumentOnTheLineAlone) {
    const int first = open(0);
    const int second = open(1);
    line->inject("silent always at=1,2");
    EXPECT_EQ(kt5241_set_volt_value(first, 1.0, 2), kt5241_ERR_READ);
    EXPECT_EQ(kt5241_set_volt_value(second, 2.0, 2), 0);
    EXPECT_DOUBLE_EQ(link->state_number("volt", 1), 2.0);
    expect_answers(second, 1);
    line->simulator().clearFaults();
    expect_answers(first, 0);
    EXPECT_EQ(link->state_number("volt", 0), 0.0);
}

// The driver's block check setting is not the instrument's: the
// instrument without one answers with a block that lacks the check byte the
// driver waits for; the instrument with one waits for a check byte that
// never comes.  Either way the first exchange times out.
TEST_P(SerialLine, ABlockCheckSettingTheInstrumentDoesNotShareTimesOut) {
    const int driverBlockCheck = GetParam() ? 0 : 1;
    char idn[kt5241_MAX_CMD] = "";
    int id = -5;
    EXPECT_EQ(line->open_with_block_check(0, driverBlockCheck, idn, &id), kt5241_ERR_READ);
    EXPECT_EQ(id, -5);
    EXPECT_EQ(kt5241_close(1), kt5241_ERR_NOT_OPEN);
    const int matching = open();
    EXPECT_EQ(matching, 1);
    expect_answers(matching);
}

TEST_F(SerialLineWithBlockCheck, AnAnswerBlockWithABadCheckIsRefusedAndReadAgain) {
    struct Case {
        const char *fault;
        int status;
    };
    const Case cases[] = {
        {"corrupt 1", 0},
        {"corrupt 5", 0},  // the sixth block is taken
        {"corrupt 6", kt5241_ERR_RETRY_LIMIT},
    };
    const int id = open();
    EXPECT_EQ(kt5241_send_scpi(id, "SOUR:VOLT 4.5"), 0);
    link->clear_log();
    for (const Case &c : cases) {
        SCOPED_TRACE(c.fault);
        line->inject(c.fault);
        char answer[kt5241_MAX_CMD] = "untouched";
        EXPECT_EQ(kt5241_receive_scpi(id, "SOUR:VOLT?", answer), c.status);
        if (c.status == 0) {
            EXPECT_STREQ(answer, "+4.500000E+00");
        } else {
            EXPECT_STREQ(answer, "untouched");
            // The instrument sends the block once more after the last NAK;
            // the driver takes it off the line, so nothing is left for the
            // next exchange to take as its reply.
            EXPECT_FALSE(line->stale_bytes_arrived(0.3));
        }
        EXPECT_EQ(link->log(), Messages{"SOUR:VOLT?"});  // asked once, sent again on each NAK
        link->clear_log();
    }
    expect_answers(id);
}

// A second line on COM2 with an instrument at the same pair of addresses as
// one on COM1: the pair names one slot, and the port of its latest
// initialisation.  A port that refuses the speed frees the pair's slot.
TEST_F(SerialLineWithBlockCheck, APairOfAddressesMovesWithItsInitialisationToAnotherPort) {
    sim::SerialOptions options;
    options.instruments = {{3, 4, true, "KT,5241 e2e,COM2-3-4,1.1", 1000.0},
                           {SerialLink::kGroups[1], SerialLink::kUsers[1], true,
                            "KT,5241 e2e,COM2-10-11,1.1", 1000.0}};
    sim::SerialSimulator com2(options);
    ASSERT_NO_THROW(com2.start());
    ASSERT_EQ(setenv("KT5241_COM2", com2.devicePath().c_str(), 1), 0);

    const int first = open(0);
    char idn[kt5241_MAX_CMD] = "";
    int other = 0;
    ASSERT_EQ(kt5241_init_serial(2, 19200, kSerialTimeout, 1, 3, 4, idn, 0, &other), 0);
    EXPECT_STREQ(idn, "KT,5241 e2e,COM2-3-4,1.1");
    const int moving = open(1);
    expect_answers(moving, 1);
    expect_answers(first, 0);

    int again = 0;
    ASSERT_EQ(kt5241_init_serial(2, kSerialBaud, kSerialTimeout, 1, SerialLink::kGroups[1],
                                 SerialLink::kUsers[1], idn, 0, &again),
              0);
    EXPECT_EQ(again, moving);
    EXPECT_STREQ(idn, "KT,5241 e2e,COM2-10-11,1.1");
    link->clear_log(1);
    char answer[kt5241_MAX_CMD] = "";
    EXPECT_EQ(kt5241_receive_scpi(moving, "*IDN?", answer), 0);
    EXPECT_STREQ(answer, "KT,5241 e2e,COM2-10-11,1.1");
    EXPECT_TRUE(link->log(1).empty());

    EXPECT_EQ(kt5241_init_serial(kComPort, 1300, kSerialTimeout, 1, SerialLink::kGroups[0],
                                 SerialLink::kUsers[0], idn, 0, &again),
              kt5241_PORT_ERR_BAUD_RATE);
    EXPECT_EQ(kt5241_close(first), kt5241_ERR_NOT_OPEN);
    EXPECT_EQ(kt5241_receive_scpi(other, "*IDN?", answer), 0);
    EXPECT_STREQ(answer, "KT,5241 e2e,COM2-3-4,1.1");
    EXPECT_EQ(kt5241_close(other), 0);
}

}  // namespace
}  // namespace kt5241::e2e
