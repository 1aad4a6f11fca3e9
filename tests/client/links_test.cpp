// The client over both simulated links, through the real driver library:
// the simulated NI-488.2 library the driver loads itself, and the serial
// simulator on a pseudo-terminal.  What the instrument executed comes from
// the simulator's log and state.
#include <gtest/gtest.h>
#include <kt5241/client/gate.h>
#include <kt5241/client/instrument.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "simulated_links.h"

namespace kt5241::client_test {
namespace {

using client::Instrument;
using client::Verdict;
using e2e::LinkKind;

client::Connection connectionOf(const e2e::Link &link, int which = 0) {
    client::Connection c;
    if (link.gpib()) {
        c.link = client::Link::Gpib;
        c.gpibAddress = e2e::GpibLink::kAddresses[which];
    } else {
        c.link = client::Link::Serial;
        c.comPort = e2e::kComPort;
        c.baud = e2e::kSerialBaud;
        c.timeout = e2e::kSerialTimeout;
        c.group = e2e::SerialLink::kGroups[which];
        c.user = e2e::SerialLink::kUsers[which];
    }
    return c;
}

class ClientOverLink : public ::testing::TestWithParam<LinkKind> {
protected:
    void SetUp() override {
        link = e2e::make_link(GetParam());
        instrument = open();
        ASSERT_TRUE(instrument);
        link->clear_log();
    }

    std::unique_ptr<Instrument> open(int which = 0) {
        client::OpenOutcome o = Instrument::open(connectionOf(*link, which));
        EXPECT_TRUE(o.instrument) << client::describe(o.failure);
        return std::move(o.instrument);
    }

    // The value messages the instrument executed, without the status queries.
    std::vector<std::string> settings(int which = 0) {
        std::vector<std::string> out;
        for (const std::string &m : link->log(which))
            if (m.back() != '?') out.push_back(m);
        return out;
    }

    std::unique_ptr<e2e::Link> link;
    std::unique_ptr<Instrument> instrument;
};

// A value as a binding gives it, in volts: the unit that carries it exactly.
TEST_P(ClientOverLink, TinyVoltagesGoOutExactly) {
    for (const auto &[volts, message] : {std::pair<double, const char *>{1e-7, "SOUR:VOLT 0.000100MV"},
                                         {1.5e-6, "SOUR:VOLT 0.001500MV"}}) {
        link->clear_log();
        const client::SettingOutcome o = instrument->setVoltage(volts, true);
        EXPECT_EQ(o.verdict, Verdict::APPLIED) << client::describe(o.failure);
        EXPECT_EQ(settings(), std::vector<std::string>{message});
        EXPECT_DOUBLE_EQ(link->state_number("volt"), volts);
    }
}

TEST_P(ClientOverLink, AnErrorAnotherProgramLeftIsAnEarlierError) {
    link->exec("FOO");
    const client::SettingOutcome o = instrument->setVoltage(2.0, true);
    EXPECT_EQ(o.verdict, Verdict::APPLIED) << client::describe(o.failure);
    ASSERT_EQ(o.earlier.queue.errors.size(), 1u);
    EXPECT_EQ(o.earlier.queue.errors[0].code, -113);
    EXPECT_TRUE(o.queue.errors.empty());
    EXPECT_DOUBLE_EQ(link->state_number("volt"), 2.0);
    EXPECT_TRUE(instrument->knowledge().clean());
    // Known clean: the next setting costs no reading before it.
    link->clear_log();
    EXPECT_EQ(instrument->setVoltage(3.0, true).verdict, Verdict::APPLIED);
    const std::vector<std::string> sent = link->log();
    ASSERT_FALSE(sent.empty());
    EXPECT_EQ(sent.front(), "SOUR:VOLT 3.000000V");
}

TEST_P(ClientOverLink, ALimitReachedKeepsTheLevel) {
    link->control("load", 0, "10");
    ASSERT_EQ(instrument->configureVoltage({4, 50.0, 0}, true).verdict, Verdict::APPLIED);
    const client::SettingOutcome o = instrument->setVoltage(1.5, true);  // 150 mA into 10 ohm
    EXPECT_EQ(o.verdict, Verdict::APPLIED_AT_LIMIT);
    EXPECT_EQ(o.limit(), "current");
    EXPECT_TRUE(o.executed());
    EXPECT_DOUBLE_EQ(link->state_number("volt"), 1.5);
}

// Callers in several threads, each setting and reading back through the
// gate of the line: no setting is judged by another's check.
TEST_P(ClientOverLink, TheGateKeepsEachSettingWithItsCheck) {
    std::unique_ptr<Instrument> second = open(1);
    ASSERT_TRUE(second);
    std::shared_ptr<client::LineGate> gate = client::LineGate::of(client::lineOf(instrument->connection()));
    std::atomic<int> wrong{0};
    auto caller = [&](Instrument &target, double base) {
        for (int i = 0; i < 6; ++i) {
            client::GateHold hold = gate->enter(client::GatePriority::Request, {8, std::chrono::seconds(60)});
            if (!hold) {
                ++wrong;
                continue;
            }
            // A bad message beside a good one: its error is its own.
            const bool bad = i % 3 == 0;
            const client::SettingOutcome o = bad ? target.send("FOO", true) : target.setVoltage(base + i * 0.25, true);
            if (o.verdict != (bad ? Verdict::REFUSED : Verdict::APPLIED) || o.earlier.any()) ++wrong;
            double volts = 0.0;
            if (!bad && (target.readVoltage(volts).failed() || volts != base + i * 0.25)) ++wrong;
        }
    };
    std::thread a(caller, std::ref(*instrument), 0.5), b(caller, std::ref(*instrument), 3.0),
        c(caller, std::ref(*second), 6.0);
    a.join();
    b.join();
    c.join();
    EXPECT_EQ(wrong, 0);
}

INSTANTIATE_TEST_SUITE_P(Links, ClientOverLink, ::testing::Values(LinkKind::Gpib, LinkKind::Serial),
                         [](const ::testing::TestParamInfo<LinkKind> &tested) { return e2e::link_name(tested.param); });

}  // namespace
}  // namespace kt5241::client_test
