// The panel command: listens, opens the instrument, prints where the panel
// is, serves until Ctrl-C and closes the instrument.  The panel itself is a
// front end of its own (panel/); this is where the tool starts it.
#include <front_panel.h>
#include <listen_address.h>
#include <panel_server.h>
#include <request_guard.h>
#include <stop_signal.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "commands.h"
#include "serve.h"
#include "session.h"
#include "sim_mode.h"

namespace kt5241::tool {

namespace {

// Both preparePanel and runPanel take the address from here, so the check and the later bind work
// on the same text. An empty --listen falls back to kDefaultListen.
std::string listenText(const Invocation &invocation) {
    return invocation.listen.empty() ? std::string(panel::kDefaultListen) : invocation.listen;
}

// Builds the text and the JSON side by side from the same values. An empty token means none is
// needed, and then the URL ends in a plain "/" and neither the warning nor the "token" field
// appears.
Report startReport(const Instrument &instrument, const std::string &where, const std::string &token,
                   const Simulator *simulator) {
    const std::string url = "http://" + where + "/" + (token.empty() ? "" : "?token=" + token);
    Report report;
    report.text = "kt5241 panel: " + instrument.identification() + " (" + client::describe(instrument.connection()) +
                  (simulator ? ", " + simulator->description() : "") + ")\n" + "  " + url + "\n";
    if (!token.empty())
        report.text += "This panel listens beyond this machine: every request needs its token (in the address\n"
                       "above, or the header 'Authorization: Bearer " + token + "').\n";
    report.text += "Open the address in a browser; Ctrl-C closes the instrument and ends.\n";
    report.json["url"] = url;
    report.json["address"] = where;
    report.json["identification"] = jsonText(instrument.identification());
    report.json["connection"] = connectionJson(instrument.connection(), simulator != nullptr);
    if (!token.empty()) report.json["token"] = token;
    return report;
}

// Serves until Ctrl-C (with --serve the gateway too, on the same
// instrument and its gate); whether the server ran as it should.
bool serveUntilStopped(panel::PanelServer &server, panel::FrontPanel &front, gateway::Gateway *gateway,
                       Instrument &instrument) {
    // The order below matters: the front panel starts before any request can arrive, and it stops
    // only after both servers have ended. Nothing here closes the instrument; the caller does that
    // once this returns.
    bool served = false;
    std::atomic<bool> serving{true};
    // A signal may come before the server runs, when stopping it does nothing yet.
    panel::StopSignal stopSignal([&server, &serving, gateway] {
        if (gateway) gateway->stop();
        // Repeats the stop every 20 ms until serve() has returned, so a signal that comes too
        // early still takes effect on a later round. Clearing `serving` after serve() is what ends
        // this loop.
        while (serving) {
            server.stop();
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    });
    front.start();
    std::thread gatewayThread;
    // The gateway runs on its own thread because server.serve() blocks this one. The thread refers
    // to the caller's instrument, so it must be joined before this function returns.
    if (gateway) gatewayThread = std::thread([gateway, &instrument] { gateway->serve({&instrument}); });
    served = server.serve(front);
    serving = false;
    if (gateway) {
        // The server can also end without a signal, and then nothing has told the gateway to stop.
        // Without this call the join could wait forever, and without the join destroying the
        // running thread would terminate the program.
        gateway->stop();
        gatewayThread.join();
    }
    front.stop();
    return served;
}

}  // namespace

// Only checks the options, before anything is bound or opened. The parsed address and the plan are
// thrown away, and runPanel derives them again from the same invocation.
std::optional<std::string> preparePanel(const CommandCall &call, const Invocation &invocation, Prepared &) {
    if (!call.args.empty()) return std::string("panel takes no arguments; the address goes in --listen HOST:PORT");
    std::string error;
    if (!panel::parseListenAddress(listenText(invocation), error)) return "--listen: " + error;
    GatewayPlan plan;
    if (invocation.serve) {
        if (auto problem = planGateway(invocation, invocation.serveListen, plan)) return "--serve-listen: " + *problem;
    }
    return std::nullopt;
}

int runPanel(const Invocation &invocation, Simulator *simulator, const Printer &printer) {
    std::string error;
    const std::optional<panel::ListenAddress> address = panel::parseListenAddress(listenText(invocation), error);
    if (!address) {
        printer.problem("panel", "--listen: " + error);
        return kExitUsage;
    }
    // The port first: a panel that cannot listen leaves the instrument alone.
    panel::PanelServer server;
    const int port = server.bind(*address, error);
    if (port < 0) {
        printer.problem("panel", error);
        return kExitFailure;
    }
    GatewayPlan plan;
    std::unique_ptr<gateway::Gateway> gateway;
    if (invocation.serve) {
        planGateway(invocation, invocation.serveListen, plan);
        gateway = std::make_unique<gateway::Gateway>(plan.rules, gatewayLog("panel"));
        // The gateway too binds before the instrument is opened, so a failure here returns with no
        // instrument to close.
        if (!gateway->bind(plan.address, 1, error)) {
            printer.problem("panel", "--serve: " + error);
            return kExitFailure;
        }
    }
    std::unique_ptr<Instrument> instrument = openOrDiagnose(invocation, printer, "panel");
    if (!instrument) return kExitFailure;
    // A loopback address gets an empty token, which also keeps it out of the report. The token is
    // set before serve() runs, so no request is handled without it.
    const std::string token = address->loopback ? std::string() : panel::newToken();
    server.requireToken(token);
    // Uses the port that bind() returned, not the text of --listen, so the printed URL names the
    // port really bound.
    Report report = startReport(*instrument, panel::authority(*address, port), token, simulator);
    if (gateway) {
        const Report served = servedReport(plan, gateway->ports(), {instrument.get()}, simulator != nullptr);
        report.json["serve"] = served.json;
        report.text += "The same instrument on the network:\n" + served.text;
    }
    printer.success("panel", report);

    panel::FrontPanel front(*instrument, simulator ? simulator->description() : std::string(), invocation.verify);
    const bool served = serveUntilStopped(server, front, gateway.get(), *instrument);
    if (!served) printer.problem("panel", "the panel's server stopped unexpectedly");
    // A failed close decides the exit status even when serving went well.
    if (!closeInstrument(*instrument, printer, "panel")) return kExitFailure;
    // In JSON mode the start report stays the only success report, so this closing line is for
    // text output alone.
    if (!printer.json()) printer.success("panel", Report{{}, "panel stopped; instrument closed\n", {}});
    return served ? kExitOk : kExitFailure;
}

}  // namespace kt5241::tool
