// The shared case table (cases.json, README.md) through the client: each
// case opens an instrument on a scripted driver and runs its steps; the
// client must make exactly the script's calls and reach the expected
// verdict, earlier errors and knowledge.  The Python package runs the same
// file through its own calls.
#include <gtest/gtest.h>
#include <kt5241/client/instrument.h>
#include <kt5241/client/units.h>

#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "scripted_driver.h"

namespace kt5241::client_test {
namespace {

using client::Instrument;
using Json = nlohmann::json;

// Both suites call this while their parameters are being generated, before any test runs. A file
// that can't be opened reads as empty input, and parse throws on that as it does on malformed
// JSON, so a bad table can't pass as a table with no cases.
Json loadCases() {
    std::ifstream file(KT5241_CLIENT_CASES);
    return Json::parse(file);
}

// The unknown event status outranks the queue: with both flags set the name is "unknown", and
// "queue_pending" is reached only once the event status is known.
std::string knowledgeName(const client::Knowledge &k) {
    if (k.eventStatusUnknown) return "unknown";
    return k.queuePending ? "queue_pending" : "clean";
}

std::vector<long> codes(const std::vector<client::QueueEntry> &entries) {
    std::vector<long> out;
    for (const client::QueueEntry &e : entries) out.push_back(e.code);
    return out;
}

// A step without `exchanges` gets an empty script, which asserts that the client makes no driver
// call at all: the first one would be reported as a departure.
std::vector<Exchange> exchangesOf(const Json &step) {
    std::vector<Exchange> out;
    for (const Json &e : step.value("exchanges", Json::array())) {
        Exchange x;
        x.call = e.at("call").get<std::string>();
        // Left unset, `sends` means the message isn't compared. An empty string is different: it
        // demands a call that passes no message.
        if (e.contains("sends")) x.sends = e["sends"].get<std::string>();
        x.answer = e.value("answer", "");
        x.status = e.value("status", 0);
        out.push_back(x);
    }
    return out;
}

// The power of ten of a two-letter unit's prefix, told by case: "mV" gives -3 and "uA" gives -6.
// Every other unit, "V" and "A" among them, gives 0.
int powerOf(const std::string &unit) {
    if (unit.size() == 2 && unit[0] == 'm') return -3;
    if (unit.size() == 2 && unit[0] == 'u') return -6;
    return 0;
}

// The value of a step or a row of the values table as the client would
// send it: the number in the unit given.
// A JSON number is a binary double, as a binding receives it.
std::optional<client::DriverValue> valueOf(const Json &row, client::Dimension dimension) {
    const std::optional<client::Decimal> number = client::Decimal::fromDouble(row.at("number").get<double>());
    const int power = powerOf(row.at("unit").get<std::string>());
    // A number with no decimal form ends as "no value", the same result that a row whose `sends`
    // is null expects.
    if (!number) return std::nullopt;
    return client::chooseUnitOfDouble(dimension, number->scaled(power), power);
}

// ---- the steps --------------------------------------------------------------

// The member `key` of `expect`, when it is there, is `actual`.
template <class T>
void expectMember(const Json &expect, const char *key, const T &actual) {
    // A member the case leaves out isn't checked, so each case states just what it is about. The
    // callers name T themselves, which fixes the type that the JSON member is read as.
    if (!expect.contains(key)) return;
    EXPECT_EQ(actual, expect[key].get<T>()) << key;
}

// Only `verdict` is required: `at` throws when it is missing, which fails the test. The other
// members are compared where the case names them.
void expectSetting(const client::SettingOutcome &o, const Json &expect) {
    EXPECT_EQ(client::verdictName(o.verdict), expect.at("verdict").get<std::string>());
    expectMember<std::string>(expect, "by", std::string(o.judgedBy));
    expectMember<bool>(expect, "sent", o.sent);
    expectMember<std::vector<long>>(expect, "errors", codes(o.queue.errors));
    expectMember<std::vector<long>>(expect, "earlier_errors", codes(o.earlier.queue.errors));
    expectMember<int>(expect, "earlier_event_status", o.earlier.eventStatus);
    expectMember<int>(expect, "event_status", o.eventStatus);
    expectMember<int>(expect, "condition", o.condition);
    expectMember<std::string>(expect, "limit", o.limit());
    // Naming `failure` demands two things: that the outcome counts as failed, and that its status
    // is the number given. A case that expects success therefore has to leave the member out.
    if (expect.contains("failure")) {
        EXPECT_TRUE(o.failure.failed());
    }
    expectMember<int>(expect, "failure", o.failure.status);
}

client::SettingOutcome applySetting(Instrument &instrument, const Json &step) {
    const std::string what = step.at("do").get<std::string>();
    // Steps are verified unless they say otherwise, so their scripts must include the exchanges of
    // the check as well as the setting's own.
    const bool verify = step.value("verify", true);
    if (what == "send") return instrument.send(step.at("message").get<std::string>(), verify);
    if (what == "lock") return instrument.lockKeys(step.at("locked").get<bool>(), verify);
    if (what == "voltage_config")
        return instrument.configureVoltage({step.at("range").get<int>(), step.at("limit_mA").get<double>(),
                                            step.at("sense").get<int>()},
                                           verify);
    if (what == "current_config")
        return instrument.configureCurrent({step.at("range").get<int>(), step.at("limit_V").get<double>()}, verify);
    // Whatever `do` wasn't handled above and isn't "voltage" is taken as a current. A new kind of
    // step needs its branch before this line.
    const client::Dimension dimension = what == "voltage" ? client::Dimension::Voltage : client::Dimension::Current;
    const std::optional<client::DriverValue> value = valueOf(step, dimension);
    EXPECT_TRUE(value) << step.dump();
    // ASSERT_TRUE can't be used in a function that returns a value, so a missing value is recorded
    // as a failure above and a default outcome goes on to the checks.
    return value ? instrument.setValue(*value, verify) : client::SettingOutcome{};
}

void runQuery(Instrument &instrument, const Json &step, const Json &expect) {
    const client::QueryOutcome q = instrument.query(step.at("message").get<std::string>());
    // Indexed by the numeric value of the completeness, so the order here must follow the order of
    // its enumerators.
    static const char *const kNames[] = {"whole", "cut", "maybe_cut"};
    expectMember<std::string>(expect, "completeness", kNames[static_cast<int>(q.completeness)]);
    expectMember<std::string>(expect, "answer", q.answer);
    expectMember<std::size_t>(expect, "answer_length", q.answer.size());
    expectMember<int>(expect, "failure", q.failure.status);
}

// Both kinds of reading end in the same check of the queue's errors. The registers are compared
// for "status" only; in an "errors" step those members of `expect` are not looked at.
void runReading(Instrument &instrument, const std::string &what, const Json &expect) {
    client::QueueReading queue;
    if (what == "status") {
        const client::StatusReading s = instrument.readStatus();
        expectMember<int>(expect, "event_status", s.registers.eventStatus);
        expectMember<int>(expect, "condition", s.registers.condition);
        queue = s.queue;
    } else {
        queue = instrument.readErrorQueue();
    }
    expectMember<std::vector<long>>(expect, "errors", codes(queue.errors));
}

void runStep(Instrument &instrument, ScriptedDriver &driver, const Json &step) {
    // The script has to be in place before the client acts, because the driver answers each call
    // from it at once.
    driver.expect(exchangesOf(step));
    const std::string what = step.at("do").get<std::string>();
    const Json expect = step.value("expect", Json::object());
    if (what == "query") runQuery(instrument, step, expect);
    else if (what == "status" || what == "errors") runReading(instrument, what, expect);
    else expectSetting(applySetting(instrument, step), expect);
    // Gathering the departures also empties them, so each step answers for its own calls and
    // nothing carries over into the next.
    for (const std::string &departure : driver.departures()) ADD_FAILURE() << departure;
    expectMember<std::string>(expect, "knowledge", knowledgeName(instrument.knowledge()));
}

// Opening happens before any script is set. The driver's init functions answer without one, but
// any other call made here would be reported as a departure at the first gathering. The options
// hold a pointer to the driver's table, and the calls need a living ScriptedDriver, so callers
// declare the driver before the instrument and it is destroyed last.
std::unique_ptr<Instrument> openOn(ScriptedDriver &driver, const std::string &link) {
    client::Connection connection;
    connection.link = link == "gpib" ? client::Link::Gpib : client::Link::Serial;
    client::OpenOptions options;
    options.driver = &driver.api();
    options.diagnose = false;
    return std::move(Instrument::open(connection, options).instrument);
}

// ---- the tables -------------------------------------------------------------

class SettingCase : public ::testing::TestWithParam<Json> {};

// All steps of a case share one instrument and one driver, so what the client learned in one step
// decides which calls the next step's script must hold.
TEST_P(SettingCase, TheClientMakesTheScriptsCallsAndReachesItsVerdict) {
    const Json &c = GetParam();
    ScriptedDriver driver;
    std::unique_ptr<Instrument> instrument = openOn(driver, c.at("link").get<std::string>());
    ASSERT_TRUE(instrument);
    EXPECT_EQ(knowledgeName(instrument->knowledge()), "unknown") << "an instrument just opened";
    int number = 0;
    for (const Json &step : c.at("steps")) {
        SCOPED_TRACE("step " + std::to_string(++number) + ": " + step.at("do").get<std::string>());
        runStep(*instrument, driver, step);
    }
}

std::vector<Json> settingCases() {
    const Json cases = loadCases();
    return std::vector<Json>(cases.at("settings").begin(), cases.at("settings").end());
}

// GoogleTest wants unique names made of letters, digits and underscores. The index keeps names
// unique even when two cases agree in their first 40 characters: case 3, "lock, then send",
// becomes "3_lock__then_send".
std::string caseName(const ::testing::TestParamInfo<Json> &tested) {
    std::string name = std::to_string(tested.index) + "_";
    for (char c : tested.param.at("name").get<std::string>().substr(0, 40))
        name += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
    return name;
}

INSTANTIATE_TEST_SUITE_P(Cases, SettingCase, ::testing::ValuesIn(settingCases()), caseName);

class ValueCase : public ::testing::TestWithParam<Json> {};

TEST_P(ValueCase, GoesOutInTheUnitThatCarriesItExactly) {
    const Json &row = GetParam();
    const client::Dimension dimension =
        row.at("quantity") == "voltage" ? client::Dimension::Voltage : client::Dimension::Current;
    const std::optional<client::DriverValue> value = valueOf(row, dimension);
    // A null `sends` marks a number that must be turned down rather than sent rounded.
    if (row.at("sends").is_null()) {
        EXPECT_FALSE(value) << "sent as " << (value ? client::valueMessage(*value) : "");
        return;
    }
    ASSERT_TRUE(value) << row.dump();
    const std::string message = row.at("sends").get<std::string>();
    EXPECT_EQ(client::valueMessage(*value), message);
    // The unit's index is the driver's: its message is the same.
    ScriptedDriver driver;
    std::unique_ptr<Instrument> instrument = openOn(driver, "gpib");
    driver.expect({{dimension == client::Dimension::Voltage ? "set_volt_value" : "set_curr_value", message, "", 0}});
    // Without verification the set call is the whole script, so a status query made here would
    // show up as a departure.
    instrument->setValue(*value, false);
    for (const std::string &departure : driver.departures()) ADD_FAILURE() << departure;
}

std::vector<Json> valueCases() {
    const Json cases = loadCases();
    return std::vector<Json>(cases.at("values").begin(), cases.at("values").end());
}

INSTANTIATE_TEST_SUITE_P(Values, ValueCase, ::testing::ValuesIn(valueCases()));

// A value in volts as a binding receives it (a double) goes out as the
// values table says for the unit V.
TEST(Values, AVoltageGivenAsADoubleGoesOutExactly) {
    // With the six decimals of "%f", 1e-7 in volts would print as 0.000000; in millivolts it is
    // 0.000100 and nothing is lost.
    for (const auto &[volts, message] :
         {std::pair<double, const char *>{1e-7, "SOUR:VOLT 0.000100MV"}, {1.5e-6, "SOUR:VOLT 0.001500MV"}}) {
        ScriptedDriver driver;
        std::unique_ptr<Instrument> instrument = openOn(driver, "serial");
        driver.expect({{"set_volt_value", std::string(message), "", 0}});
        EXPECT_EQ(instrument->setVoltage(volts, false).verdict, client::Verdict::NOT_VERIFIED);
        for (const std::string &departure : driver.departures()) ADD_FAILURE() << departure;
    }
}

}  // namespace
}  // namespace kt5241::client_test
