// scan: open each address in turn and list what answers.
#include <kt5241.h>

#include "commands.h"
#include "session.h"

namespace kt5241::tool {

namespace {

// A status that says nobody answered at the probed address (or that the
// one there refused), as opposed to a link that does not work at all.
bool nobodyThere(Link link, int status) {
    if (link == Link::Gpib) return status == kt5241_ERR_WRITE || status == kt5241_ERR_READ;
    return status == kt5241_ERR_READ || status == kt5241_ERR_RETRY_LIMIT || status == kt5241_ERR_EOT;
}

std::string rangeText(int from, int to) {
    return from == to ? std::to_string(from) : std::to_string(from) + "-" + std::to_string(to);
}

}  // namespace

int runScan(const Invocation &invocation, const ScanPlan &plan, const Printer &printer, Simulator *simulator) {
    const Link link = invocation.connection.link;
    std::vector<Connection> probes;
    for (int address : plan.addresses) {
        Connection c = invocation.connection;
        c.gpibAddress = address;
        c.reset = false;
        probes.push_back(c);
    }
    for (const auto &[group, user] : plan.pairs) {
        Connection c = invocation.connection;
        c.group = group;
        c.user = user;
        c.timeout = plan.timeout;
        c.reset = false;
        probes.push_back(c);
    }

    Json found = Json::array();
    std::string text;
    Json head = Json::object();
    head["link"] = link == Link::Gpib ? "gpib" : "serial";
    if (link == Link::Serial) {
        head["port"] = invocation.connection.comPort;
        head["baud"] = invocation.connection.baud;
        head["timeout_s"] = jsonNumber(plan.timeout);
        head["block_check"] = invocation.connection.blockCheck;
    }
    head["simulated"] = simulator != nullptr;
    head["probed"] = probes.size();

    for (const Connection &probe : probes) {
        Session session;
        Failure failure;
        if (!openSession(probe, session, failure)) {
            if (nobodyThere(link, failure.status)) continue;
            Json partial = head;
            partial["found"] = found;
            printer.failure("scan", failure, partial);
            return kExitFailure;
        }
        Json entry = Json::object();
        if (link == Link::Gpib) {
            entry["address"] = probe.gpibAddress;
        } else {
            entry["group"] = probe.group;
            entry["user"] = probe.user;
        }
        entry["identification"] = jsonText(session.identification);
        found.push_back(entry);
        text += describeConnection(probe) + ": " + session.identification + "\n";
        if (!closeSession(session, failure)) {
            Json partial = head;
            partial["found"] = found;
            printer.failure("scan", failure, partial);
            return kExitFailure;
        }
    }

    std::string where;
    if (link == Link::Gpib) {
        where = "GPIB addresses " + rangeText(plan.addresses.front(), plan.addresses.back());
    } else {
        where = "COM" + std::to_string(invocation.connection.comPort) + ", groups " +
                rangeText(plan.pairs.front().first, plan.pairs.back().first) + ", users " +
                rangeText(plan.pairs.front().second, plan.pairs.back().second);
    }
    if (found.empty()) text += "no instrument answered (" + where + ")\n";
    else text += std::to_string(found.size()) + (found.size() == 1 ? " instrument" : " instruments") + " found (" +
                 where + ")\n";

    Report report;
    report.text = text;
    report.json = head;
    report.json["found"] = found;
    printer.success("scan", report);
    return kExitOk;
}

}  // namespace kt5241::tool
