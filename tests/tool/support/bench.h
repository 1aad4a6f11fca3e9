// One simulated instrument that the tool reaches over a real link, and a
// view of what reached it: GPIB through the simulated NI-488.2 library that
// the driver loads (its trace shows each write), serial through kt5241-sim
// on a pseudo-terminal (its log shows each message executed).
#pragma once

#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "process.h"

namespace kt5241::tool_test {

enum class LinkKind { Gpib, Serial };
const char *linkName(LinkKind link);
inline void PrintTo(LinkKind link, std::ostream *out) { *out << linkName(link); }

// A case of a table run over one link; its test is named after both.
template <class Case>
struct LinkCase {
    LinkKind link;
    Case c;
};

template <class Case>
void PrintTo(const LinkCase<Case> &c, std::ostream *out) {
    *out << linkName(c.link) << " " << c.c.name;
}

// "Gpib_<name>", for INSTANTIATE_TEST_SUITE_P.
template <class Case>
std::string linkCaseName(const LinkCase<Case> &c) {
    return std::string(linkName(c.link)) + "_" + c.c.name;
}

// Each case over GPIB, then each over the serial line.
template <class Case, std::size_t N>
std::vector<LinkCase<Case>> overBothLinks(const Case (&cases)[N]) {
    std::vector<LinkCase<Case>> out;
    for (LinkKind link : {LinkKind::Gpib, LinkKind::Serial})
        for (const Case &c : cases) out.push_back({link, c});
    return out;
}

class Bench {
public:
    // gpibSettings: KT5241_SIM_GPIB without the trace; simOptions: options of kt5241-sim.
    explicit Bench(LinkKind link, std::string gpibSettings = "addresses=5",
                   std::vector<std::string> simOptions = {});

    LinkKind link() const { return link_; }
    // The tool with the connection options of this bench before `args`.
    Result tool(const std::vector<std::string> &args, const std::string &input = "");
    // The tool with exactly `args` and this bench's environment.
    Result toolRaw(const std::vector<std::string> &args, const std::string &input = "");
    // The messages that reached the instrument during the last run.
    std::vector<std::string> messages();
    std::string rawTrace() const { return readFile(trace_); }
    // Did the last run touch the link at all?
    bool linkTouched();
    SimulatorProcess &simulator() { return *simulator_; }  // serial only
    Environment environment() const;
    std::vector<std::string> connection() const;

private:
    LinkKind link_;
    std::string gpibSettings_;
    TempDir dir_;
    std::string trace_;
    std::size_t traceSeen_ = 0;
    std::unique_ptr<SimulatorProcess> simulator_;
};

// Without the status queries that the driver adds after a setting over GPIB.
std::vector<std::string> withoutStatusQueries(const std::vector<std::string> &messages);

}  // namespace kt5241::tool_test
