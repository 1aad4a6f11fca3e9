/*
 * Checks the words given to a command and turns them into something ready to use: one message
 * text, or the full list of a scan's probes with their time-out. joinMessage and planScan fill an
 * output argument and return nullopt on success, or the error text to show. Nothing is sent from
 * here.
 */
#include "arguments.h"

#include <cmath>

#include "commands.h"

namespace kt5241::tool {

namespace {

// "N" or "FROM-TO" within [low, high].
bool addressRange(const std::string &text, int low, int high, int &from, int &to) {
    // Without a dash the whole text is read once and serves as both ends: "7" gives 7 to 7, "3-7"
    // gives 3 to 7, and "7-3" is refused.
    std::size_t dash = text.find('-');
    std::optional<int> a = parseInteger(text.substr(0, dash), low, high);
    std::optional<int> b = dash == std::string::npos ? a : parseInteger(text.substr(dash + 1), low, high);
    if (!a || !b || *a > *b) return false;
    from = *a;
    to = *b;
    return true;
}

}  // namespace

double scanProbeTimeout(int baud) {
    // The port time-out bounds each read, the longest being the text of an
    // answer block: 99 characters and ETX at 10 bit times each, plus
    // the instrument's own delay.  Rounded up to whole milliseconds.
    constexpr double kAnswerCharacters = 100.0, kInstrumentDelay = 0.05;
    // At 19200 baud: 0.05 + 1000 / 19200 is 102.08 ms, which rounds up to 0.103 s.
    return std::ceil((kInstrumentDelay + kAnswerCharacters * 10.0 / baud) * 1000.0) / 1000.0;
}

std::optional<std::string> joinMessage(const CommandCall &call, std::string &message) {
    if (call.args.empty()) return call.name + " needs a message, e.g. " + (call.name == "query" ? "*IDN?" : "*RST");
    message.clear();
    // The blank goes in only once message holds something, so the text never starts with a
    // separator.
    for (const std::string &word : call.args) message += (message.empty() ? "" : " ") + word;
    return checkMessage(message);
}

std::optional<std::string> planScan(const CommandCall &call, const Invocation &invocation, ScanPlan &plan) {
    plan = ScanPlan{};
    const Connection &c = invocation.connection;
    int from = 0, to = 0;
    if (c.link == Link::Gpib) {
        if (call.args.size() > 1) return std::string("a GPIB scan takes at most one range of addresses, e.g. 0-30");
        from = 0, to = 30;
        if (!call.args.empty() && !addressRange(call.args[0], 0, 30, from, to))
            return "'" + call.args[0] + "' is not a GPIB address or range within 0-30";
        for (int a = from; a <= to; ++a) plan.addresses.push_back(a);
        return std::nullopt;
    }
    if (call.args.size() > 2) return std::string("a serial scan takes GROUPS and USERS, e.g. 0-15 0-15");
    int groups[2] = {0, 15}, users[2] = {0, 15};
    if (call.args.size() >= 1 && !addressRange(call.args[0], 0, 15, groups[0], groups[1]))
        return "'" + call.args[0] + "' is not a group address or range within 0-15";
    if (call.args.size() == 2 && !addressRange(call.args[1], 0, 15, users[0], users[1]))
        return "'" + call.args[1] + "' is not a user address or range within 0-15";
    // Users vary fastest, so the default ranges give 256 pairs in the order (0,0), (0,1) and so
    // on.
    for (int g = groups[0]; g <= groups[1]; ++g)
        for (int u = users[0]; u <= users[1]; ++u) plan.pairs.emplace_back(g, u);
    plan.timeout = invocation.timeoutGiven ? c.timeout : scanProbeTimeout(c.baud);
    return std::nullopt;
}

}  // namespace kt5241::tool
