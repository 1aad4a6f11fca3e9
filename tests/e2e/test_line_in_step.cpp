// The property the driver owes its callers over an unreliable line, end to
// end against the simulator: no call returns 0 unless the value it reports
// is the instrument's and the message it sent was executed exactly once.
// Swept over late replies (from the port time-out to T after the failed call
// returned), answers of 96 to 120 characters, both block check settings and,
// for the answers, both links; and messages that hold a byte the link
// reserves.
#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "link_fixture.h"

namespace kt5241::e2e {
namespace {

using Messages = std::vector<std::string>;

// The port time-out of these tests.  Late replies come up to 0.8 T after
// the call gave up, clear of the end of the hold.
constexpr double kT = 0.2;
constexpr double kLateFractions[] = {0.0, 0.2, 0.4, 0.6, 0.8};

int count_of(const Messages &log, const std::string &message) {
    int n = 0;
    for (const std::string &m : log) n += m == message ? 1 : 0;
    return n;
}

// One call and what the instrument did meanwhile.
struct Outcome {
    int status;
    Messages executed;
};

class LineInStep : public WithLink<::testing::TestWithParam<bool>> {
protected:
    void SetUp() override {
        auto owned = std::make_unique<SerialLink>(GetParam());
        line = owned.get();
        link = std::move(owned);
        char idn[kt5241_MAX_CMD] = "";
        ASSERT_EQ(kt5241_init_serial(kComPort, kSerialBaud, kT, GetParam() ? 1 : 0,
                                     SerialLink::kGroups[0], SerialLink::kUsers[0], idn, 0, &id),
                  0);
    }
    void TearDown() override {
        kt5241_close(id);
        WithLink::TearDown();
    }

    Outcome run(const std::function<int()> &call) {
        link->clear_log();
        const int status = call();
        return {status, link->log()};
    }

    // The property for a setting: 0 only when the instrument holds the value
    // and executed its message once.
    void expect_truthful_setting(const Outcome &o, const std::string &message, double volts) {
        if (o.status != 0) return;
        EXPECT_EQ(count_of(o.executed, message), 1) << message;
        EXPECT_DOUBLE_EQ(link->state_number("volt"), volts);
    }

    // The sweep: each late reply `late` seconds after the frame it answers.
    template <typename Case>
    void sweep(double from, Case &&each) {
        for (const double fraction : kLateFractions) {
            const int ms = static_cast<int>(std::lround((from + fraction) * kT * 1000.0));
            SCOPED_TRACE("late by " + std::to_string(ms) + " ms");
            line->simulator().clearFaults();
            link->exec("*RST;*CLS");
            link->exec("SOUR:CURR 0.05;:SOUR:VOLT 7.5");
            each(ms);
            // Whatever the late reply did, the line is in step again.
            line->simulator().clearFaults();
            double volts = 0.0;
            EXPECT_EQ(kt5241_get_volt_value(id, &volts), 0);
            EXPECT_DOUBLE_EQ(volts, link->state_number("volt"));
            expect_answers(id);
        }
    }

    SerialLink *line = nullptr;
    int id = 0;
};

INSTANTIATE_TEST_SUITE_P(BlockCheck, LineInStep, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool> &caseInfo) {
                             return std::string(caseInfo.param ? "On" : "Off");
                         });

// A query's answer block comes late, from T (the opening byte's first
// time-out) to T after the poll gave up (2 T): taken whole within the
// poll's second time-out, never by a later query.
TEST_P(LineInStep, ALateAnswerIsNeverAnotherQuerysAnswer) {
    sweep(1.0, [&](int ms) {
        line->inject("late ms=0");
        line->inject("late ms=" + std::to_string(ms));
        double milliamperes = -1.0;
        const Outcome current = run([&] { return kt5241_get_curr_value(id, &milliamperes); });
        if (current.status == 0) {
            EXPECT_DOUBLE_EQ(milliamperes, 50.0);
        }
        double volts = -1.0;
        const Outcome voltage = run([&] { return kt5241_get_volt_value(id, &volts); });
        EXPECT_EQ(voltage.status, 0);
        if (voltage.status == 0) {
            EXPECT_DOUBLE_EQ(volts, 7.5);
        }
        EXPECT_EQ(voltage.executed, Messages{"SOUR:VOLT?"});
    });
    sweep(2.0, [&](int ms) {
        line->inject("late ms=0");
        line->inject("late ms=" + std::to_string(ms));
        char answer[kt5241_MAX_CMD] = "";
        const Outcome idn = run([&] { return kt5241_receive_scpi(id, "*IDN?", answer); });
        if (idn.status == 0) {
            EXPECT_EQ(std::string(answer), link->identity(0));
        }
        const Outcome voltage = run([&] { return kt5241_receive_scpi(id, "SOUR:VOLT?", answer); });
        EXPECT_EQ(voltage.status, 0);
        if (voltage.status == 0) {
            EXPECT_STREQ(answer, "+7.500000E+00");
        }
    });
}

// A setting's ACK comes late, from T to T after the select gave up: the
// next setting never takes it as its own, also when its frame is lost.
TEST_P(LineInStep, ALateAckIsNeverAnotherSettingsAck) {
    sweep(1.0, [&](int ms) {
        line->inject("late ms=" + std::to_string(ms));
        const Outcome first = run([&] { return kt5241_set_volt_value(id, 1.0, 2); });
        expect_truthful_setting(first, "SOUR:VOLT 1.000000V", 1.0);
        line->inject("silent");  // the next frame never reaches the instrument
        const Outcome lost = run([&] { return kt5241_set_volt_value(id, 2.0, 2); });
        EXPECT_NE(lost.status, 0);
        expect_truthful_setting(lost, "SOUR:VOLT 2.000000V", 2.0);
        EXPECT_DOUBLE_EQ(link->state_number("volt"), 1.0);
    });
    sweep(1.0, [&](int ms) {
        line->inject("late ms=" + std::to_string(ms));
        const Outcome first = run([&] { return kt5241_send_scpi(id, "SOUR:VOLT 1.25"); });
        if (first.status == 0) {
            EXPECT_EQ(first.executed, Messages{"SOUR:VOLT 1.25"});
        }
        const Outcome next = run([&] { return kt5241_set_volt_value(id, 3.0, 2); });
        EXPECT_EQ(next.status, 0);
        expect_truthful_setting(next, "SOUR:VOLT 3.000000V", 3.0);
    });
}

// Answers of every length around the longest the driver delivers, over
// both links: read to their end, delivered whole or cut with 239, and
// nothing of them left for the next query.
class LongAnswers : public WithLink<::testing::TestWithParam<LinkKind>> {
protected:
    void SetUp() override { link = make_link(GetParam()); }
    // What the link delivers of an answer at most: GPIB passes the line end
    // on within its 99 bytes, the serial poll keeps it back.
    size_t longest() const { return link->gpib() ? kt5241_MAX_CMD - 1 : kt5241_MAX_CMD - 3; }
};

INSTANTIATE_TEST_SUITE_P(Links, LongAnswers,
                         ::testing::Values(LinkKind::Gpib, LinkKind::Serial,
                                           LinkKind::SerialWithoutBlockCheck),
                         [](const ::testing::TestParamInfo<LinkKind> &caseInfo) {
                             return link_name(caseInfo.param);
                         });

TEST_P(LongAnswers, AreReadToTheirEndAndDeliveredWholeOrCut) {
    const int id = open();
    for (size_t length = 96; length <= 120; ++length) {
        SCOPED_TRACE(length);
        std::string identity;
        for (size_t i = 0; i < length; ++i) identity += static_cast<char>('A' + i % 26);
        link->control("idn", 0, identity);
        const std::string whole = link->delivered(identity);
        const bool cut = whole.size() > longest();

        char answer[kt5241_MAX_CMD] = "";
        link->clear_log();
        EXPECT_EQ(kt5241_receive_scpi(id, "*IDN?", answer), cut ? kt5241_ERR_ANSWER_CUT : 0);
        EXPECT_EQ(std::string(answer), whole.substr(0, longest()));
        EXPECT_EQ(kt5241_receive_scpi(id, "SOUR:VOLT?", answer), 0);
        EXPECT_EQ(std::string(answer), link->delivered("+0.000000E+00"));
        EXPECT_EQ(link->log(), (Messages{"*IDN?", "SOUR:VOLT?"})) << "each executed once";

        // The opening takes a cut identification: the instrument opens.
        char idn[kt5241_MAX_CMD] = "";
        int again = 0;
        EXPECT_EQ(link->open(0, 0, idn, &again), 0);
        EXPECT_EQ(again, id);
        EXPECT_EQ(std::string(idn), whole.substr(0, longest()));
    }
    link->control("idn", 0, link->identity(0));
    expect_answers(id);
}

// A message with a byte the link reserves is refused before anything goes
// out: over the serial line the block protocol's control bytes would end
// the frame and start one for another instrument on the line.
TEST_P(LongAnswers, AMessageWithAReservedByteIsRefusedAndNothingIsSent) {
    const int first = open(0);
    const int second = open(1);
    link->clear_log(0);
    link->clear_log(1);
    const std::string framing = std::string("*CLS\x04") + "AABBsr\x02SOUR:VOLT 5\n\x03";
    struct Case {
        std::string message;
        bool refused;  // over this link
    };
    const bool serial = !link->gpib();
    const Case cases[] = {
        {framing, true},
        {"SOUR:VOLT 1\nSOUR:VOLT 5", true},
        {std::string("*CLS\x02"), serial},
        {std::string("*CLS\x03"), serial},
        {std::string("*CLS\x04"), serial},
        {std::string("*CLS\x05"), serial},
        {std::string("*CLS\x06"), serial},
        {std::string("*CLS\x15"), serial},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.message);
        const int sent = kt5241_send_scpi(first, c.message.c_str());
        if (c.refused) {
            char answer[kt5241_MAX_CMD] = "untouched";
            EXPECT_EQ(sent, kt5241_ERR_RESERVED_BYTE);
            EXPECT_EQ(kt5241_receive_scpi(first, (c.message + "?").c_str(), answer),
                      kt5241_ERR_RESERVED_BYTE);
            EXPECT_STREQ(answer, "untouched");
            EXPECT_TRUE(link->log(0).empty());
        } else {
            EXPECT_EQ(sent, 0);
        }
        EXPECT_TRUE(link->log(1).empty()) << "the other instrument got nothing";
        EXPECT_EQ(link->state_number("volt", 1), 0.0);
        link->clear_log(0);
    }
    // Bytes the links leave alone pass, 0x80 to 0xFF among them.
    EXPECT_EQ(kt5241_send_scpi(first, "SYST:ERR? \x01\x7f\x80\xff"), 0);
    EXPECT_EQ(link->log(0), Messages{"SYST:ERR? \x01\x7f\x80\xff"});
    expect_answers(first, 0);
    expect_answers(second, 1);
}

}  // namespace
}  // namespace kt5241::e2e
