// scan: open each address in turn and list what answers, each instrument
// the moment it answers.  On a terminal a progress line on standard error
// shows where the scan is; Ctrl-C ends it with what it found.
#include <kt5241.h>
#include <kt5241/client/diagnosis.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdio>

#include "commands.h"
#include "console.h"
#include "gpib_wait.h"
#include "session.h"

namespace kt5241::tool {

namespace {

using Clock = std::chrono::steady_clock;

volatile std::sig_atomic_t interrupted = 0;

void onInterrupt(int) {
    interrupted = 1;
    // A second Ctrl-C ends the program at once.
    std::signal(SIGINT, SIG_DFL);
}

double secondsSince(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

std::string rangeText(int from, int to) {
    return from == to ? std::to_string(from) : std::to_string(from) + "-" + std::to_string(to);
}

std::string secondsText(double seconds) {
    char text[32];
    std::snprintf(text, sizeof text, "%g s", seconds);
    return text;
}

// A status that says nobody answered at the probed address, as opposed to a
// link that does not work at all.
bool nobodyOrNoAnswer(Link link, int status) {
    if (link == Link::Gpib) return status == kt5241_ERR_WRITE || status == kt5241_ERR_READ;
    return status == kt5241_ERR_READ || status == kt5241_ERR_RETRY_LIMIT || status == kt5241_ERR_EOT;
}

// The line on standard error that says where the scan is, on a terminal only.
class Progress {
public:
    explicit Progress(std::size_t total) : total_(total), shown_(isTerminal(stderr)) {}
    ~Progress() { clear(); }

    void show(const std::string &where, std::size_t done, double secondsLeft) {
        if (!shown_) return;
        std::string text = "scan: " + where + " (" + std::to_string(done + 1) + " of " + std::to_string(total_) +
                           ")";
        if (secondsLeft >= 0.0) text += ", about " + std::to_string(std::lround(secondsLeft)) + " s left";
        text += "  Ctrl-C ends it";
        if (text.size() < width_) text.append(width_ - text.size(), ' ');
        width_ = text.size();
        std::fprintf(stderr, "\r%s", text.c_str());
        std::fflush(stderr);
    }
    // Before anything else goes to the terminal.
    void clear() {
        if (!shown_ || width_ == 0) return;
        std::fprintf(stderr, "\r%s\r", std::string(width_, ' ').c_str());
        std::fflush(stderr);
        width_ = 0;
    }

private:
    std::size_t total_;
    bool shown_;
    std::size_t width_ = 0;
};

struct Finding {
    Connection where;
    std::string identification;
    std::string cause;  // empty: found with the settings asked for
    int status = 0;     // of the probe with those settings
};

Json findingJson(Link link, const Finding &f) {
    Json entry = Json::object();
    if (link == Link::Gpib) {
        entry["address"] = f.where.gpibAddress;
    } else {
        entry["group"] = f.where.group;
        entry["user"] = f.where.user;
    }
    if (!f.cause.empty()) {
        entry["status"] = f.status;
        entry["cause"] = f.cause;
    }
    if (!f.identification.empty()) entry["identification"] = jsonText(f.identification);
    return entry;
}

Json findingsJson(Link link, const std::vector<Finding> &findings) {
    Json list = Json::array();
    for (const Finding &f : findings) list.push_back(findingJson(link, f));
    return list;
}

std::string findingText(const Finding &f) {
    if (f.cause.empty()) return client::describe(f.where) + ": " + f.identification + "\n";
    return client::describe(f.where) + ": answers, but " + f.cause +
           (f.identification.empty() ? "" : ": " + f.identification) + "\n";
}

// A failed probe that took longer than its time-out and the driver's pause
// after a reply got a reply to its select (a silent line costs one time-out).
bool repliedToSelect(const Connection &probe, double seconds) { return client::selectWasAnswered(probe, seconds); }

// Opens `probe` without a reset or a diagnosis; its identification, or the
// status and how long the failure took.
struct Probe {
    bool opened = false;
    std::string identification;
    int status = 0;
    double seconds = 0.0;
};

Probe probeAt(const Connection &probe) {
    client::OpenOutcome o = openInstrument(probe, false, false);
    Probe p;
    p.seconds = o.seconds;
    if (!o.instrument) {
        p.status = o.failure.status;
        return p;
    }
    p.opened = true;
    p.identification = o.instrument->identification();
    o.instrument->close();
    return p;
}

// After an exchange that failed, the driver holds the serial line for one
// time-out and the next exchange first waits out what the instrument may
// still send.  That wait belongs to the address probed before, not to the
// one probed now, so it is taken off the probe's time.
class LineHold {
public:
    Probe probe(const Connection &c) {
        const Clock::time_point start = Clock::now();
        Probe p = probeAt(c);
        const Clock::time_point end = Clock::now();
        if (c.link == Link::Serial && until_ > start)
            p.seconds = std::max(0.0, p.seconds - std::chrono::duration<double>(std::min(until_, end) - start).count());
        if (!p.opened && c.link == Link::Serial)
            until_ = end + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(c.timeout));
        return p;
    }

private:
    Clock::time_point until_{};
};

// Why an address that failed the probe may still hold an instrument; no
// cause when nothing says so (and an identification when a second probe
// found it after all).  A serial probe whose select was answered but whose
// answer did not come through is tried again with the other block check
// setting.
Finding explainSilence(const Connection &probe, int status, double seconds, LineHold &hold) {
    Finding f;
    f.where = probe;
    f.status = status;
    if (probe.link == Link::Gpib) {
        if (status == kt5241_ERR_READ)
            f.cause = "sent no answer to *IDN? within 10 s (another kind of instrument, or a busy one)";
        return f;
    }
    const std::string otherCheck = probe.blockCheck ? "off" : "on";
    if (status == kt5241_ERR_RETRY_LIMIT) {
        f.cause = "refused every frame (NAK): its block check setting likely differs (try --block-check " +
                  otherCheck + ")";
        return f;
    }
    if (status == kt5241_ERR_EOT) {
        f.cause = "ended the exchange (EOT) instead of answering *IDN?";
        return f;
    }
    if (status != kt5241_ERR_READ) return f;
    if (seconds < 0.5 * probe.timeout) {
        f.cause = "replies with bytes that are not the block protocol's: its baud rate likely differs";
        return f;
    }
    if (!repliedToSelect(probe, seconds)) return f;  // nobody there
    // Something answered the select: perhaps to the other block check setting.
    auto signOfLife = [](const Connection &c, int failed, double took) {
        return failed == kt5241_ERR_RETRY_LIMIT || failed == kt5241_ERR_EOT ||
               (failed == kt5241_ERR_READ && (took < 0.5 * c.timeout || repliedToSelect(c, took)));
    };
    Connection other = probe;
    other.blockCheck = !probe.blockCheck;
    Probe again = hold.probe(other);
    if (again.opened) {
        f.identification = again.identification;
        f.cause = "with block check " + otherCheck + ", not " + (probe.blockCheck ? "on" : "off") +
                  " (use --block-check " + otherCheck + ")";
        return f;
    }
    // Else a second sign of life, with either setting, so that one late
    // wakeup of a busy machine does not make an instrument appear.
    bool alive = signOfLife(other, again.status, again.seconds);
    if (!alive) {
        again = hold.probe(probe);
        if (again.opened) {
            f.identification = again.identification;  // it answers after all: found
            return f;
        }
        alive = signOfLife(probe, again.status, again.seconds);
    }
    if (alive)
        f.cause = "no usable answer comes back with either block check setting: its baud rate "
                  "likely differs";
    return f;
}

std::vector<Connection> probesOf(const Invocation &invocation, const ScanPlan &plan) {
    std::vector<Connection> probes;
    for (int address : plan.addresses) {
        Connection c = invocation.connection;
        c.gpibAddress = address;
        probes.push_back(c);
    }
    for (const auto &[group, user] : plan.pairs) {
        Connection c = invocation.connection;
        c.group = group;
        c.user = user;
        c.timeout = plan.timeout;
        probes.push_back(c);
    }
    return probes;
}

// The settings a scan tried, in words, and the head of its JSON object.
std::string settingsOf(const Connection &asked, const ScanPlan &plan, Json &head) {
    head["link"] = asked.link == Link::Gpib ? "gpib" : "serial";
    if (asked.link == Link::Gpib) return "GPIB addresses " + rangeText(plan.addresses.front(), plan.addresses.back());
    head["port"] = asked.comPort;
    head["baud"] = asked.baud;
    head["timeout_s"] = jsonNumber(plan.timeout);
    head["block_check"] = asked.blockCheck;
    return "COM" + std::to_string(asked.comPort) + " at " + std::to_string(asked.baud) + " baud, block check " +
           (asked.blockCheck ? "on" : "off") + ", groups " +
           rangeText(plan.pairs.front().first, plan.pairs.back().first) + ", users " +
           rangeText(plan.pairs.front().second, plan.pairs.back().second) + ", " + secondsText(plan.timeout) +
           " per probe";
}

std::string summaryOf(const std::vector<Finding> &found, const std::vector<Finding> &answering,
                      const std::string &settings) {
    std::string summary = found.empty() ? "no instrument answered"
                                        : std::to_string(found.size()) +
                                              (found.size() == 1 ? " instrument found" : " instruments found");
    if (!answering.empty())
        summary += ", " + std::to_string(answering.size()) + " more " + (answering.size() == 1 ? "answers" : "answer") +
                   " but not usably with these settings";
    return summary + " (" + settings + ")";
}

// The scan under way: the probes, what they found, the progress line.
class Scan {
public:
    Scan(const Invocation &invocation, const ScanPlan &plan, const Printer &printer)
        : link_(invocation.connection.link), plan_(plan), printer_(printer), probes_(probesOf(invocation, plan)),
          progress_(probes_.size()) {}

    const std::vector<Connection> &probes() const { return probes_; }
    std::vector<Finding> found, answering;
    Json head = Json::object();

    // One probe; false when the scan must end (the failure is printed).
    bool probe(std::size_t done, Clock::time_point start) {
        const Connection &where = probes_[done];
        // Until a probe has been timed, a serial one costs its time-out.
        double left = -1.0;
        if (done > 0)
            left = secondsSince(start) / static_cast<double>(done) * static_cast<double>(probes_.size() - done);
        else if (link_ == Link::Serial) left = plan_.timeout * static_cast<double>(probes_.size());
        progress_.show(client::describe(where), done, left);
        const Probe p = hold_.probe(where);
        if (p.opened) {
            Finding f;
            f.where = where;
            f.identification = p.identification;
            found.push_back(f);
            show(f);
            return true;
        }
        if (!nobodyOrNoAnswer(link_, p.status)) {
            progress_.clear();
            Failure failure(link_ == Link::Gpib ? "kt5241_init_gpib" : "kt5241_init_serial", p.status);
            failure.diagnosis = client::diagnoseOpening(client::FailedOpening{where, p.status, p.seconds});
            Json partial = head;
            partial["probed"] = done + 1;
            partial["found"] = findingsJson(link_, found);
            printer_.failure("scan", failure, partial);
            return false;
        }
        const Finding f = explainSilence(where, p.status, p.seconds, hold_);
        if (f.cause.empty() && f.identification.empty()) return true;
        (f.cause.empty() ? found : answering).push_back(f);
        show(f);
        return true;
    }

    void clearProgress() { progress_.clear(); }

private:
    // Each finding shows the moment it is made.
    void show(const Finding &f) {
        progress_.clear();
        if (!printer_.json()) printer_.success("scan", Report{Json::object(), findingText(f), {}});
    }

    Link link_;
    const ScanPlan &plan_;
    const Printer &printer_;
    std::vector<Connection> probes_;
    Progress progress_;
    LineHold hold_;
};

}  // namespace

int runScan(const Invocation &invocation, const ScanPlan &plan, const Printer &printer, Simulator *simulator) {
    const Link link = invocation.connection.link;
    Scan scan(invocation, plan, printer);
    const std::string settings = settingsOf(invocation.connection, plan, scan.head);
    scan.head["simulated"] = simulator != nullptr;
    scan.head["planned"] = scan.probes().size();

    interrupted = 0;
    auto previous = std::signal(SIGINT, onInterrupt);
    enableGpibWaitNotices(false);  // the progress line says where the scan waits
    const Clock::time_point start = Clock::now();
    std::size_t done = 0;
    bool ok = true;
    for (; done < scan.probes().size() && !interrupted && ok; ++done) ok = scan.probe(done, start);
    scan.clearProgress();
    std::signal(SIGINT, previous);
    if (!ok) return kExitFailure;

    const std::string summary = summaryOf(scan.found, scan.answering, settings);
    Report report;
    report.json = scan.head;
    report.json["probed"] = done;
    report.json["found"] = findingsJson(link, scan.found);
    report.json["answering"] = findingsJson(link, scan.answering);
    if (interrupted) {
        const std::string where =
            "after " + std::to_string(done) + " of " + std::to_string(scan.probes().size()) + " probes";
        report.json["interrupted"] = true;
        if (!printer.json())
            printer.success("scan", Report{Json::object(), "interrupted " + where + ": " + summary + "\n", {}});
        printer.problem("scan", "scan: interrupted " + where, report.json);
        return kExitInterrupted;
    }
    report.text = summary + "\n";
    printer.success("scan", report);
    return kExitOk;
}

}  // namespace kt5241::tool
