// Every exported operation of the driver library, end to end, over GPIB and
// over the serial line with and without block check: the instrument's own
// record (its log and state) shows what reached it.
#include <cmath>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "link_fixture.h"

namespace kt5241::e2e {
namespace {

using Messages = std::vector<std::string>;

// Gives each test a link of the kind its parameter names. The tests call the driver with the
// identifier an opening returned, then ask the same link what the instrument executed and what
// state it is in, so a return code is not taken alone as proof of success.
class BothLinks : public WithLink<::testing::TestWithParam<LinkKind>> {
protected:
    void SetUp() override { link = make_link(GetParam()); }
};

// Runs each test of the suite once per link kind. The generator supplies the test name suffix,
// which GoogleTest requires to be unique within the suite.
INSTANTIATE_TEST_SUITE_P(Links, BothLinks,
                         ::testing::Values(LinkKind::Gpib, LinkKind::Serial,
                                           LinkKind::SerialWithoutBlockCheck),
                         [](const ::testing::TestParamInfo<LinkKind> &caseInfo) {
                             return link_name(caseInfo.param);
                         });

TEST_P(BothLinks, InitReadsTheIdentificationAndResetsOnlyOnRequest) {
    struct Case {
        int reset;
        Messages executed;
        const char *sense;  // EXT set beforehand survives unless reset
    };
    const Case cases[] = {
        {0, {"*IDN?"}, "EXT"},
        {1, {"*RST", "*IDN?"}, "INT"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE("reset " + std::to_string(c.reset));
        link->exec("SOUR:VOLT:ALC:SOUR EXT");
        // Clearing after the preparation leaves only the messages of the opening itself in the log
        // that is compared below.
        link->clear_log();
        char idn[kt5241_MAX_CMD] = "";
        int id = 0;
        ASSERT_EQ(link->open(0, c.reset, idn, &id), 0);
        // Both passes expect slot 1, which holds only because each pass closes its identifier at
        // the end.
        EXPECT_EQ(id, 1);
        // The expected text goes through delivered() because the links differ in what they hand
        // on: GPIB passes the line end to the caller, the serial poll keeps it back.
        EXPECT_EQ(std::string(idn), link->delivered(link->identity(0)));
        EXPECT_EQ(link->log(), c.executed);
        EXPECT_EQ(link->state("sense"), c.sense);
        EXPECT_EQ(kt5241_close(id), 0);
    }
}

TEST_P(BothLinks, RawMessagesReachTheInstrumentAndAnswersComeBack) {
    const int id = open();
    link->clear_log();
    EXPECT_EQ(kt5241_send_scpi(id, "SOUR:VOLT 2.5"), 0);
    EXPECT_DOUBLE_EQ(link->state_number("volt"), 2.5);

    char answer[kt5241_MAX_CMD] = "";
    EXPECT_EQ(kt5241_receive_scpi(id, "SOUR:VOLT?", answer), 0);
    EXPECT_EQ(std::string(answer), link->delivered("+2.500000E+00"));
    // Two queries in one message give one answer joined by a semicolon, and the log below counts
    // them as a single entry.
    EXPECT_EQ(kt5241_receive_scpi(id, "*OPC?;SYST:KLOC?", answer), 0);
    EXPECT_EQ(std::string(answer), link->delivered("1;0"));

    // The exact list also shows that a raw message is not followed by the *ESR? status check,
    // unlike the value settings over GPIB.
    EXPECT_EQ(link->log(), (Messages{"SOUR:VOLT 2.5", "SOUR:VOLT?", "*OPC?;SYST:KLOC?"}));
    EXPECT_EQ(link->state("errors"), "0");
}

TEST_P(BothLinks, VoltageConfigurationIsSetAndReadBack) {
    struct Case {
        int range;
        double limitmA;
        int sense;
        const char *rangeState;  // the instrument's range: "auto:" or the full scale
        const char *limitKey;    // the limit that carries limitmA
    };
    // In order on one instrument, so that the limit not in use always holds
    // another value than the one read back.
    const Case cases[] = {
        {0, 50.0, 1, "auto:", "curr-prot1"},
        {1, 0.10000000149011612, 0, "+1.000000E-02", "curr-prot1"},
        {2, 200.0, 1, "+1.000000E-01", "curr-prot1"},
        {3, 12.5, 0, "+1.000000E+00", "curr-prot1"},
        {4, 1.0, 1, "+1.000000E+01", "curr-prot1"},
        {5, 20.0, 0, "+1.000000E+02", "curr-prot2"},
        {0, 150.0, 0, "auto:", "curr-prot1"},
    };
    const int id = open();
    for (const Case &c : cases) {
        SCOPED_TRACE("range " + std::to_string(c.range) + ", " + std::to_string(c.limitmA) + " mA");
        ASSERT_EQ(kt5241_set_volt_config(id, c.range, c.limitmA, c.sense), 0);
        const std::string range = link->state("volt-range");
        if (c.range == 0) {
            // Under automatic ranging only the first five characters are fixed, so what follows
            // the prefix is left out of the comparison.
            EXPECT_EQ(range.compare(0, 5, "auto:"), 0) << range;
        } else {
            EXPECT_EQ(range, c.rangeState);
        }
        // The instrument holds the limit in amperes and the driver takes milliamperes: 50.0 is
        // held as 0.05 and scaled back before comparing.
        EXPECT_NEAR(link->state_number(c.limitKey) * 1000.0, c.limitmA, 1e-6);
        EXPECT_EQ(link->state("sense"), c.sense == 1 ? "EXT" : "INT");
        EXPECT_EQ(link->state("errors"), "0");  // every command understood and accepted

        // No row uses -9, so an output that the driver leaves unwritten fails the comparisons
        // below.
        int range_back = -9, sense_back = -9;
        double limit_back = -9.0;
        ASSERT_EQ(kt5241_get_volt_config(id, &range_back, &limit_back, &sense_back), 0);
        EXPECT_EQ(range_back, c.range);
        EXPECT_NEAR(limit_back, c.limitmA, 1e-6);
        EXPECT_EQ(sense_back, c.sense);
    }
}

TEST_P(BothLinks, CurrentConfigurationIsSetAndReadBack) {
    struct Case {
        int range;
        double limitV;
        const char *rangeState;
        const char *limitKey;
    };
    // Codes 1 to 3 select 1 mA, 10 mA and 100 mA. The 100 mA row keeps its limit in volt-prot2,
    // the others in volt-prot1. At {3, 20.0} the first limit still holds about 0.1 V, and at the
    // final {0, 5.0} the second still holds 20 V, so a mix-up shows in the value read back.
    const Case cases[] = {
        {0, 12.5, "auto:", "volt-prot1"},
        {1, 180.0, "+1.000000E-03", "volt-prot1"},
        {2, 0.10000000149011612, "+1.000000E-02", "volt-prot1"},
        {3, 20.0, "+1.000000E-01", "volt-prot2"},
        {0, 5.0, "auto:", "volt-prot1"},
    };
    const int id = open();
    for (const Case &c : cases) {
        SCOPED_TRACE("range " + std::to_string(c.range) + ", " + std::to_string(c.limitV) + " V");
        ASSERT_EQ(kt5241_set_curr_config(id, c.range, c.limitV), 0);
        const std::string range = link->state("curr-range");
        if (c.range == 0) {
            EXPECT_EQ(range.compare(0, 5, "auto:"), 0) << range;
        } else {
            EXPECT_EQ(range, c.rangeState);
        }
        // The limit is in volts on both sides, so unlike the current limit of the voltage
        // configuration it needs no scaling.
        EXPECT_NEAR(link->state_number(c.limitKey), c.limitV, 1e-6);
        EXPECT_EQ(link->state("errors"), "0");

        int range_back = -9;
        double limit_back = -9.0;
        ASSERT_EQ(kt5241_get_curr_config(id, &range_back, &limit_back), 0);
        EXPECT_EQ(range_back, c.range);
        EXPECT_NEAR(limit_back, c.limitV, 1e-6);
    }
}

TEST_P(BothLinks, OutputValuesInEveryUnitAreSetAndReadBack) {
    struct Case {
        bool voltage;
        double value;
        int unit;
        double instrument;  // what the instrument holds, V or A
        double readBack;    // V, or mA
    };
    // Unit 2 is the base unit, 1 is milli and 0 is micro. The read-back unit is fixed whatever
    // unit was set: volts for voltage, milliamperes for current. So 250.0 with unit 0 as a current
    // is held as 250e-6 A and read back as 0.25, while 250.0 with unit 1 as a voltage is held and
    // read back as 0.25.
    const Case cases[] = {
        {true, 1.5, 2, 1.5, 1.5},           {true, 250.0, 1, 0.25, 0.25},
        {true, -750.0, 0, -750e-6, -750e-6}, {false, 5.0, 1, 5e-3, 5.0},
        {false, 250.0, 0, 250e-6, 0.25},     {false, -2.0, 1, -2e-3, -2.0},
    };
    const int id = open();
    for (const Case &c : cases) {
        SCOPED_TRACE(std::to_string(c.value) + (c.voltage ? " unit V" : " unit A") +
                     std::to_string(c.unit));
        // The message count below is per setting, so the query from the previous row's read-back
        // must not remain in the log.
        link->clear_log();
        if (c.voltage) {
            ASSERT_EQ(kt5241_set_volt_value(id, c.value, c.unit), 0);
        } else {
            ASSERT_EQ(kt5241_set_curr_value(id, c.value, c.unit), 0);
        }
        // Setting a value also selects the output mode; no separate call does this in the test.
        EXPECT_EQ(link->state("mode"), c.voltage ? "voltage" : "current");
        // The tolerance is relative because the levels span from 250e-6 to 1.5: for -750e-6 it is
        // 7.5e-13, where a fixed tolerance suited to volts could hide a scaling error.
        EXPECT_NEAR(link->state_number(c.voltage ? "volt" : "curr"), c.instrument,
                    std::abs(c.instrument) * 1e-9);
        EXPECT_EQ(link->state("errors"), "0");
        // Over GPIB each setting is followed by the status check; over the
        // serial line an acknowledged setting is not.
        const Messages executed = link->log();
        // This must stop the test on a mismatch, because the entries are indexed right after it.
        ASSERT_EQ(executed.size(), link->gpib() ? 2u : 1u);
        // Ten characters include the space after the header, which rules out longer headers such
        // as SOUR:VOLT:ALC:SOUR. The formatting of the number is not compared.
        EXPECT_EQ(executed[0].compare(0, 10, c.voltage ? "SOUR:VOLT " : "SOUR:CURR "), 0);
        if (link->gpib()) {
            EXPECT_EQ(executed[1], "*ESR?");
        }

        double back = 0.0;
        if (c.voltage) {
            ASSERT_EQ(kt5241_get_volt_value(id, &back), 0);
        } else {
            ASSERT_EQ(kt5241_get_curr_value(id, &back), 0);
        }
        EXPECT_NEAR(back, c.readBack, std::abs(c.readBack) * 1e-9);
    }
}

// The instrument refuses the value itself (-222).  Over GPIB the status
// check turns that into 312; over the serial line the acknowledged select
// ends the call with 0 and the refusal waits in the error queue.
TEST_P(BothLinks, AValueTheInstrumentRefusesIsReportedWhereTheLinkChecks) {
    // For each row, prepare runs after the instrument has been reset and set makes the call whose
    // status is judged. The level named last must stay at zero.
    struct Case {
        const char *what;
        std::function<void(int)> prepare;
        std::function<int(int)> set;
        const char *level;
    };
    // The first two values exceed the instrument as a whole. In the third, 1 V is an ordinary
    // level but lies above the 10 mV range that prepare selects, so the refusal depends on the
    // configuration.
    const Case cases[] = {
        {"151 V, above every range", [](int) {},
         [](int id) { return kt5241_set_volt_value(id, 151.0, 2); }, "volt"},
        {"150 mA, above every range", [](int) {},
         [](int id) { return kt5241_set_curr_value(id, 150.0, 1); }, "curr"},
        {"1 V on the 10 mV range",
         [](int id) { ASSERT_EQ(kt5241_set_volt_config(id, 1, 10.0, 0), 0); },
         [](int id) { return kt5241_set_volt_value(id, 1.0, 2); }, "volt"},
    };
    const int id = open();
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // Each row starts with levels at zero and an empty error queue. Otherwise the check for an
        // unchanged level and the first queue entry could reflect an earlier row.
        link->exec("*RST;*CLS");
        c.prepare(id);
        EXPECT_EQ(c.set(id), link->gpib() ? kt5241_ERR_EXECUTION : 0);
        EXPECT_EQ(link->state_number(c.level), 0.0);  // refused messages change nothing
        char error[kt5241_MAX_CMD] = "";
        // The refusal can be read from the queue on both links: the GPIB status check reads *ESR?,
        // which does not take the entry out.
        EXPECT_EQ(kt5241_system_error(id, error), 0);
        EXPECT_EQ(std::string(error), link->delivered("-222,\"Data out of range\""));
        // A value within range goes through afterwards.
        EXPECT_EQ(kt5241_set_volt_value(id, 5.0, 1), 0);
        EXPECT_DOUBLE_EQ(link->state_number("volt"), 0.005);
    }
}

// The load drives the output into its limit: in voltage output the current
// limit (311), in current output the voltage limit (310).  The level is kept.
TEST_P(BothLinks, ALimitReachedWithTheLoadIsReportedWhereTheLinkChecks) {
    struct Case {
        const char *what;
        const char *load;
        std::function<int(int)> set;
        int gpibStatus;
        const char *condition;
        const char *error;
        const char *levelKey;
        double level;
    };
    // 5 V into 100 ohms would need 50 mA, above the 10 mA limit; 5 mA through 1 kilohm would need
    // 5 V, above the 2 V limit. Both levels fit their selected ranges of 10 V and 10 mA, so the
    // limit is the cause and not a refused value.
    const Case cases[] = {
        {"5 V into 100 ohms with a 10 mA limit", "100",
         [](int id) {
             // A GoogleTest ASSERT macro contains a bare return and cannot be used in a lambda
             // that returns int, so a failed preparation is recorded and the call goes on.
             EXPECT_EQ(kt5241_set_volt_config(id, 4, 10.0, 0), 0);
             return kt5241_set_volt_value(id, 5.0, 2);
         },
         kt5241_ERR_CURRENT, "2", "-300,\"Device-specific error;current limit reached\"", "volt",
         5.0},
        {"5 mA into 1 kilohm with a 2 V limit", "1000",
         [](int id) {
             EXPECT_EQ(kt5241_set_curr_config(id, 2, 2.0), 0);
             return kt5241_set_curr_value(id, 5.0, 1);
         },
         kt5241_ERR_VOLTAGE, "1", "-300,\"Device-specific error;voltage limit reached\"", "curr",
         0.005},
    };
    const int id = open();
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        link->exec("*RST;*CLS");
        link->control("load", 0, c.load);
        EXPECT_EQ(c.set(id), link->gpib() ? c.gpibStatus : 0);
        EXPECT_EQ(link->state("cond"), c.condition);
        // This separates a reached limit from a refusal: the setting was accepted and stays in
        // place even though the call reports an error over GPIB.
        EXPECT_DOUBLE_EQ(link->state_number(c.levelKey), c.level);
        char answer[kt5241_MAX_CMD] = "";
        EXPECT_EQ(kt5241_receive_scpi(id, "STAT:QUES:COND?", answer), 0);
        EXPECT_EQ(std::string(answer), link->delivered(c.condition));
        EXPECT_EQ(kt5241_system_error(id, answer), 0);
        EXPECT_EQ(std::string(answer), link->delivered(c.error));
    }
}

TEST_P(BothLinks, SystemErrorReadsTheErrorQueueOldestFirst) {
    const int id = open();
    // Both sends return 0 although the instrument rejects them, since a raw send reports only the
    // transfer. The errors have to be fetched from the queue.
    EXPECT_EQ(kt5241_send_scpi(id, "SOUR:VOLT:FOO 1"), 0);  // no such header
    EXPECT_EQ(kt5241_send_scpi(id, "SOUR:VOLT:ALC:SOUR SIDE"), 0);
    link->clear_log();
    const std::string expected[] = {"-113,\"Undefined header\"", "-224,\"Illegal parameter value\"",
                                    "0,\"No error\""};
    for (const std::string &entry : expected) {
        char error[kt5241_MAX_CMD] = "";
        EXPECT_EQ(kt5241_system_error(id, error), 0);
        EXPECT_EQ(std::string(error), link->delivered(entry));
    }
    // Each call sends one query and takes one entry, and the third finds the queue empty. The
    // parentheses matter: they select the constructor that repeats the string three times.
    EXPECT_EQ(link->log(), Messages(3, "SYST:ERR?"));
}

TEST_P(BothLinks, SystemKeyboardLocksAndUnlocksTheKeys) {
    const int id = open();
    // Locking, unlocking and locking again makes each step a change from the one before, so a call
    // without effect would be noticed.
    for (int keyboard : {1, 0, 1}) {
        SCOPED_TRACE("keyboard " + std::to_string(keyboard));
        link->clear_log();
        EXPECT_EQ(kt5241_system_keyboard(id, keyboard), 0);
        EXPECT_EQ(link->state("klock"), std::to_string(keyboard));
        // One message is expected on both links, so the key lock is not followed by the GPIB
        // status check.
        EXPECT_EQ(link->log().size(), 1u);
        EXPECT_EQ(link->state("errors"), "0");
    }
}

TEST_P(BothLinks, CloseReleasesTheInstrumentAndNothingReachesItAfterwards) {
    const int id = open();
    EXPECT_EQ(kt5241_close(id), 0);
    EXPECT_EQ(kt5241_close(id), kt5241_ERR_NOT_OPEN);
    link->clear_log();
    // Transfers on a closed identifier return the write error, whereas a second close returns the
    // not-open error. Callers that tell the codes apart rely on this difference.
    EXPECT_EQ(kt5241_send_scpi(id, "SOUR:VOLT 1"), kt5241_ERR_WRITE);
    char answer[kt5241_MAX_CMD] = "untouched";
    EXPECT_EQ(kt5241_receive_scpi(id, "*IDN?", answer), kt5241_ERR_WRITE);
    // A failed query must leave the caller's buffer as it was, without even emptying it.
    EXPECT_STREQ(answer, "untouched");
    EXPECT_EQ(kt5241_set_volt_value(id, 1.0, 2), kt5241_ERR_WRITE);
    EXPECT_TRUE(link->log().empty());
    EXPECT_EQ(link->state_number("volt"), 0.0);
    // The slot is found again by the next initialisation.
    EXPECT_EQ(open(), id);
    expect_answers(id);
}

TEST_P(BothLinks, TwoInstrumentsAreToldApartByTheirAddresses) {
    const int first = open(0);
    const int second = open(1);
    EXPECT_EQ(first, 1);
    EXPECT_EQ(second, 2);
    // One instrument gets a voltage and the other a current, so a message sent to the wrong
    // address would show in the mode as well as in the level.
    EXPECT_EQ(kt5241_set_volt_value(first, 1.25, 2), 0);
    EXPECT_EQ(kt5241_set_curr_value(second, 3.0, 1), 0);
    EXPECT_DOUBLE_EQ(link->state_number("volt", 0), 1.25);
    EXPECT_EQ(link->state("mode", 0), "voltage");
    EXPECT_DOUBLE_EQ(link->state_number("curr", 1), 0.003);
    EXPECT_EQ(link->state("mode", 1), "current");

    double volts = 0.0, milliamperes = 0.0;
    EXPECT_EQ(kt5241_get_volt_value(first, &volts), 0);
    EXPECT_EQ(kt5241_get_curr_value(second, &milliamperes), 0);
    EXPECT_DOUBLE_EQ(volts, 1.25);
    EXPECT_NEAR(milliamperes, 3.0, 1e-9);
    expect_answers(first, 0);
    expect_answers(second, 1);
    // Closing one leaves the other open.
    EXPECT_EQ(kt5241_close(first), 0);
    expect_answers(second, 1);
}

TEST_P(BothLinks, AnAddressWithoutAnInstrumentFailsAndLeavesNoSlotTaken) {
    struct Case {
        int reset;
        int gpibStatus;    // the device clear, or the first write, finds nobody
        int serialStatus;  // the first select waits one port time-out for a reply
    };
    // Over GPIB the reset decides which step fails first: with it the device clear, without it the
    // write. The serial line gives the read error in both rows.
    const Case cases[] = {
        {0, kt5241_ERR_WRITE, kt5241_ERR_READ},
        {1, kt5241_ERR_DEVICE_CLEAR, kt5241_ERR_READ},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE("reset " + std::to_string(c.reset));
        char idn[kt5241_MAX_CMD] = "";
        // The marker is not a valid identifier, so the check after the failed opening can show
        // that the output was not written.
        int id = -5;
        EXPECT_EQ(link->open_absent(c.reset, idn, &id),
                  link->gpib() ? c.gpibStatus : c.serialStatus);
        EXPECT_EQ(id, -5);
        // Slot 1 is the one a first opening takes, so this would succeed if the failed opening had
        // kept it.
        EXPECT_EQ(kt5241_close(1), kt5241_ERR_NOT_OPEN);
        // The instruments that are there are not disturbed.
        EXPECT_TRUE(link->log(0).empty());
        const int present = open();
        EXPECT_EQ(present, 1);
        expect_answers(present);
        EXPECT_EQ(kt5241_close(present), 0);
        // The next row expects an empty log for instrument 0, so the exchanges just made with it
        // have to be removed.
        link->clear_log();
    }
}

// A query that the instrument does not answer: the GPIB read finds nothing
// (231), the serial poll gets EOT (301).  The message itself was executed,
// and the next exchange works.
TEST_P(BothLinks, AQueryWithoutAnAnswerFailsAndTheNextOneWorks) {
    const int id = open();
    link->clear_log();
    char answer[kt5241_MAX_CMD] = "";
    // *CLS is a command without a response, so asking for an answer to it brings about the failure
    // without injecting a fault.
    EXPECT_EQ(kt5241_receive_scpi(id, "*CLS", answer),
              link->gpib() ? kt5241_ERR_READ : kt5241_ERR_EOT);
    EXPECT_EQ(link->log(), Messages{"*CLS"});
    expect_answers(id);
}

// Two threads, each with its own instrument: every call keeps the line, and
// the driver's buffers, to itself until it is done.
TEST_P(BothLinks, CallsFromTwoThreadsEachReachTheirOwnInstrumentWhole) {
    const int ids[2] = {open(0), open(1)};
    // Each thread writes only its own element, and the main thread reads both after the joins, so
    // the counters need no lock.
    int wrong[2] = {0, 0};
    const auto work = [&](int which) {
        for (int step = 1; step <= 5; ++step) {
            // The first thread uses 101 to 105 mV and the second 201 to 205 mV. The sets do not
            // overlap, so an answer that belongs to the other instrument is counted as wrong.
            const double millivolts = (which + 1) * 100.0 + step;
            double volts = 0.0;
            // The order matters: a failed setting skips the query, and a failed query skips the
            // comparison, so each step adds at most one to the count.
            if (kt5241_set_volt_value(ids[which], millivolts, 1) != 0 ||
                kt5241_get_volt_value(ids[which], &volts) != 0 ||
                std::abs(volts - millivolts / 1000.0) > 1e-12) {
                ++wrong[which];
            }
        }
    };
    std::thread first(work, 0);
    std::thread second(work, 1);
    first.join();
    second.join();
    EXPECT_EQ(wrong[0], 0);
    EXPECT_EQ(wrong[1], 0);
    // The fifth step is the last one written: 100 + 5 mV leaves 0.105 V on the first instrument,
    // and 200 + 5 mV leaves 0.205 V on the second.
    EXPECT_DOUBLE_EQ(link->state_number("volt", 0), 0.105);
    EXPECT_DOUBLE_EQ(link->state_number("volt", 1), 0.205);
    EXPECT_EQ(link->state("errors", 0), "0");
    EXPECT_EQ(link->state("errors", 1), "0");
}

}  // namespace
}  // namespace kt5241::e2e
