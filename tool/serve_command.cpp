// The serve command: listens, opens every instrument, prints the VISA
// resource name of each, serves until Ctrl-C and closes them.  The gateway
// itself is a front end of its own (gateway/); this is where the tool
// starts it, as it starts the panel.
#include <signal.h>

#include <atomic>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <memory>

#include "commands.h"
#include "serve.h"
#include "sim_mode.h"

namespace kt5241::tool {

namespace {

// The gateway that the signal handler stops, null while no GatewayStopSignal lives. A handler
// receives only the signal number, so the pointer has to be global, and it is atomic because a
// signal can arrive between any two instructions.
std::atomic<gateway::Gateway *> stopping{nullptr};
// What SIGINT and SIGTERM did before, saved by the constructor and put back by the destructor.
// There is one pair, so one GatewayStopSignal may live at a time: a second would overwrite these
// with the first one's handler.
struct sigaction previousInt, previousTerm;

// Runs in signal context, so whatever stop() does must be allowed there. The pointer is loaded
// once, which makes the test and the call use the same value.
extern "C" void onStopSignal(int) {
    if (gateway::Gateway *running = stopping.load()) running->stop();
}

// Never empty: without --instrument the single connection of the command line is served. runServe
// binds as many ports as this has entries, and simulatedInstruments follows the same rule, so the
// two must stay in step.
std::vector<Connection> servedConnections(const Invocation &invocation) {
    return invocation.instruments.empty() ? std::vector<Connection>{invocation.connection} : invocation.instruments;
}

// Goes on after a failed close so that the remaining instruments are still closed. `closed` is
// only ever lowered here; the caller has to start it at true.
void closeAll(std::vector<std::unique_ptr<Instrument>> &opened, const Printer &printer, bool &closed) {
    for (const std::unique_ptr<Instrument> &instrument : opened)
        if (instrument && !closeInstrument(*instrument, printer, "serve")) closed = false;
}

}  // namespace

// Called twice per run, by prepareServe for its verdict alone and by runServe for the plan. `out`
// is written only after the last check, so an error leaves it as it was.
std::optional<std::string> planGateway(const Invocation &invocation, const std::string &listen, GatewayPlan &out) {
    std::string error;
    const std::optional<gateway::ListenAddress> address =
        gateway::parseListenAddress(listen.empty() ? std::string(gateway::kDefaultListen) : listen, error);
    if (!address) return "--listen: " + error;
    std::vector<gateway::AddressBlock> blocks;
    for (const std::string &written : invocation.allow) {
        const std::optional<gateway::AddressBlock> block = gateway::parseAddressBlock(written, error);
        if (!block) return "--allow: " + error;
        blocks.push_back(*block);
    }
    // A loopback address passes with an empty allow list; any other address needs at least one
    // block.
    if (!address->loopback && blocks.empty())
        return "the gateway would listen beyond this machine (" + address->host +
               "): name the clients it serves with --allow CIDR, e.g. --allow 192.168.1.0/24";
    out.address = *address;
    out.rules.allow = gateway::AllowList(std::move(blocks));
    out.rules.mostClients = invocation.maxClients;
    // Seconds become whole milliseconds: 0.25 gives 250, and 0.0004 gives 0. Rounding avoids
    // losing a millisecond when the product lands just below a whole number.
    out.rules.lineDeadline = std::chrono::milliseconds(std::llround(invocation.lineDeadline * 1000.0));
    return std::nullopt;
}

// The command is captured by value because the returned function outlives the argument, a
// temporary in runServe.
gateway::Log gatewayLog(const std::string &command) {
    return [command](const std::string &line) {
        // Stays an empty string if the local time cannot be had, so the line is still logged,
        // without its time.
        char when[32] = "";
        const std::time_t now = std::time(nullptr);
        std::tm parts{};
        if (localtime_r(&now, &parts)) std::strftime(when, sizeof when, "%H:%M:%S", &parts);
        std::fprintf(stderr, "kt5241 %s: %s %s\n", command.c_str(), when, line.c_str());
        std::fflush(stderr);
    };
}

// Instrument i belongs to port i, so both lists must be in the same order; the shorter one ends
// the loop. The text has no heading, which runServe puts in front.
Report servedReport(const GatewayPlan &plan, const std::vector<int> &ports,
                    const std::vector<Instrument *> &instruments, bool simulated) {
    Report report;
    Json served = Json::array();
    for (std::size_t i = 0; i < instruments.size() && i < ports.size(); ++i) {
        const std::string resource = gateway::resourceName(plan.address, ports[i]);
        report.text += "  " + resource + "  " + client::describe(instruments[i]->connection()) + ": " +
                       instruments[i]->identification() + "\n";
        Json one = Json::object();
        one["resource"] = resource;
        one["port"] = ports[i];
        one["identification"] = jsonText(instruments[i]->identification());
        one["connection"] = connectionJson(instruments[i]->connection(), simulated);
        served.push_back(one);
    }
    report.json["listen"] = plan.address.host;
    report.json["instruments"] = served;
    return report;
}

GatewayStopSignal::GatewayStopSignal(gateway::Gateway &gateway) {
    // Set before the handlers are installed, so that the first signal already finds a gateway to
    // stop.
    stopping = &gateway;
    struct sigaction action {};
    action.sa_handler = onStopSignal;
    sigemptyset(&action.sa_mask);
    // SA_RESTART is left out, so a blocking call that the signal interrupts can return with EINTR
    // instead of resuming.
    action.sa_flags = SA_RESETHAND;  // the first signal stops in order, the next one ends the program
    sigaction(SIGINT, &action, &previousInt);
    sigaction(SIGTERM, &action, &previousTerm);
}

// The old handlers return first; after that no new signal enters onStopSignal through them, and
// the pointer can go.
GatewayStopSignal::~GatewayStopSignal() {
    sigaction(SIGINT, &previousInt, nullptr);
    sigaction(SIGTERM, &previousTerm, nullptr);
    stopping = nullptr;
}

std::optional<std::string> prepareServe(const CommandCall &call, const Invocation &invocation, Prepared &) {
    if (!call.args.empty())
        return std::string("serve takes no arguments; the address goes in --listen HOST:PORT, the instruments in "
                           "--instrument");
    // The plan is dropped: this only finds option errors before an instrument is opened.
    GatewayPlan plan;
    return planGateway(invocation, invocation.listen, plan);
}

int runServe(const Invocation &invocation, Simulator *simulator, const Printer &printer) {
    GatewayPlan plan;
    if (const std::optional<std::string> error = planGateway(invocation, invocation.listen, plan)) {
        printer.problem("serve", *error);
        return kExitUsage;
    }
    const std::vector<Connection> connections = servedConnections(invocation);
    // The sockets first: a gateway that cannot listen leaves the instruments alone.
    gateway::Gateway gateway(plan.rules, gatewayLog("serve"));
    std::string error;
    if (!gateway.bind(plan.address, connections.size(), error)) {
        printer.problem("serve", error);
        return kExitFailure;
    }
    std::vector<std::unique_ptr<Instrument>> opened;
    std::vector<Instrument *> instruments;
    bool closed = true;
    for (const Connection &connection : connections) {
        client::OpenOutcome outcome = openInstrument(connection, invocation.reset);
        // One instrument that does not open ends the command, after those opened before it are
        // closed again.
        if (!outcome.instrument) {
            printer.failure("serve", outcome.failure);
            closeAll(opened, printer, closed);
            return kExitFailure;
        }
        // The raw pointer is taken before the move empties the outcome. It stays valid while
        // `opened` owns the instrument, even when that vector grows.
        instruments.push_back(outcome.instrument.get());
        opened.push_back(std::move(outcome.instrument));
    }
    // Made and printed before serve(), which holds control until the gateway is stopped.
    Report report = servedReport(plan, gateway.ports(), instruments, simulator != nullptr);
    std::string simulated;
    // A simulator's description names a single source, so several connections get a general phrase
    // instead.
    if (simulator) simulated = connections.size() > 1 ? " (simulated sources)" : " (" + simulator->description() + ")";
    report.text = "kt5241 serve" + simulated + ":\n" +
                  report.text + "Ctrl-C closes the instruments and ends.\n";
    printer.success("serve", report);
    {
        // The inner scope ends the signal handling before the instruments are closed: a Ctrl-C
        // during a slow close then has its earlier effect.
        GatewayStopSignal signals(gateway);
        gateway.serve(instruments);
    }
    closeAll(opened, printer, closed);
    if (!closed) return kExitFailure;
    // In JSON mode the report printed before serving stays the only success output.
    if (!printer.json()) printer.success("serve", Report{{}, "serve stopped; instruments closed\n", {}});
    return kExitOk;
}

}  // namespace kt5241::tool
