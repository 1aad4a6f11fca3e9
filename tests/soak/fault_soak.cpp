// A bounded fault soak: thousands of calls of the driver's shared library
// against the instrument simulator, over the serial line or over GPIB, with
// faults injected at random between clean calls.
//
// For every call it checks
//   - the status code that its fault calls for (usually exactly one);
//   - that it returned within its bound: the longest wait the driver
//     documents for the call, in port time-outs T over the serial line and
//     in 10 s read time-outs over GPIB, plus a wide margin (a bound, not a
//     performance target);
//   - that the instrument executed exactly what the status says was sent: a
//     message reported sent (0) once, a refused one (300 after NAKs, 301, a
//     failed GPIB write) never; where the driver documents the outcome as
//     unknown (231 on a select, also after too many stray replies) either,
//     and those are counted;
//   - that an answer reported read is the instrument's (the voltage it was
//     last given, its identification);
// and that the call after a fault succeeds.
//
//   kt5241_fault_soak --link=serial|gpib [--seed=N] [--calls=N] [--faults=PERCENT]
//
// The seed is printed; the default is fixed, so that every run makes the
// same choices.  The exit code is 1 when any check failed.
#include <dlfcn.h>
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <cinttypes>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "kt5241.h"
#include "serial/serial_simulator.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr std::uint64_t kDefaultSeed = 5241;

// ---- random choices, the same with every standard library -----------------

class Random {
public:
    explicit Random(std::uint64_t seed) : engine_(seed) {}
    int between(int low, int high) {
        return low + static_cast<int>(engine_() % static_cast<std::uint64_t>(high - low + 1));
    }
    bool percent(int chance) { return between(1, 100) <= chance; }
    template <typename T>
    const T &one_of(const std::vector<T> &items) {
        return items[static_cast<std::size_t>(between(0, static_cast<int>(items.size()) - 1))];
    }

private:
    std::mt19937_64 engine_;  // its sequence is fixed by the C++ standard
};

// ---- what a call is, and what it is expected to do ------------------------

enum class Call {
    Command,         // kt5241_send_scpi "SOUR:VOLT v"
    Setting,         // kt5241_set_volt_value v V
    Query,           // kt5241_get_volt_value
    Identify,        // kt5241_receive_scpi "*IDN?"
    CommandAsQuery,  // kt5241_receive_scpi "SOUR:VOLT v": taken, but no answer to poll
};

const char *call_name(Call call) {
    switch (call) {
    case Call::Command: return "send_scpi";
    case Call::Setting: return "set_volt_value";
    case Call::Query: return "get_volt_value";
    case Call::Identify: return "receive_scpi *IDN?";
    case Call::CommandAsQuery: return "receive_scpi command";
    }
    return "?";
}

// A message the instrument is to execute between `least` and `most` times.
struct Execution {
    std::string message;
    int least = 1;
    int most = 1;
};

struct Step {
    Call call = Call::Command;
    int which = 0;           // the instrument
    double value = 0.0;      // Command, Setting, CommandAsQuery
    std::string message;     // the main message, as the instrument logs it
    std::string fault;       // its name in the figures; empty: a clean call
    std::string detail;      // what was injected
    std::vector<int> statuses{0};
    std::vector<Execution> executions;
    double bound = 0.0;      // seconds
    double settle = 0.0;     // seconds after the start of the call until late bytes are out
    bool unknown = false;    // the driver documents the outcome as unknown
    bool duplicates = false; // repetitions after stray replies may execute it again
};

// ---- figures ----------------------------------------------------------------

struct Figures {
    long calls = 0;
    long faultCalls = 0;
    long afterFault = 0;
    long failures = 0;
    long unknownExecuted = 0;
    long unknownNotExecuted = 0;
    long duplicated = 0;
    long executed = 0;  // messages the instruments executed
    std::map<std::string, long> kinds;
    std::map<std::string, long> faults;
    std::map<int, long> statuses;
    double longestCall = 0.0;
    double longestShare = 0.0;  // of its bound
};

// ---- a link: the driver's calls and the simulator's controls ---------------

class Link {
public:
    virtual ~Link() = default;
    virtual std::string name() const = 0;
    virtual bool open() = 0;
    // Injects the faults of `step` (chosen by `plan`) just before the call.
    virtual void plan(Step &step, Random &random) = 0;
    virtual void arm(const Step &step) = 0;
    virtual void disarm() = 0;
    // The messages instrument `which` executed since the last take.
    virtual std::vector<std::string> take_log(int which) = 0;
    virtual const std::string &identity(int which) const = 0;
    virtual double bound(Call call) const = 0;
    // What a clean call executes beyond its own message.
    virtual void follow_ups(Step &) const {}
    int id(int which) const { return ids_[which]; }

protected:
    int ids_[2] = {0, 0};
};

std::string volt_command(double value) {
    char text[64];
    std::snprintf(text, sizeof text, "SOUR:VOLT %.3f", value);
    return text;
}

std::string volt_setting(double value) {
    char text[64];
    std::snprintf(text, sizeof text, "SOUR:VOLT %.6fV", value);
    return text;
}

// The main message of a call, as the instrument logs it.
void describe(Step &step) {
    switch (step.call) {
    case Call::Command:
    case Call::CommandAsQuery: step.message = volt_command(step.value); break;
    case Call::Setting: step.message = volt_setting(step.value); break;
    case Call::Query: step.message = "SOUR:VOLT?"; break;
    case Call::Identify: step.message = "*IDN?"; break;
    }
    step.executions = {{step.message, 1, 1}};
}

void refused(Step &step) { step.executions = {}; }

// ---- RS-232 -----------------------------------------------------------------

// Unpaced, so that many exchanges fit; the protocol is the same at any speed.
class SerialLink : public Link {
public:
    static constexpr double kTimeout = 0.2;  // T
    static constexpr int kBaud = 19200;
    static constexpr int kGroups[2] = {1, 10};
    static constexpr int kUsers[2] = {2, 11};
    // A late reply is due this far from the end of the wait it is meant to
    // meet or miss, so that a slow moment of the machine does not turn one
    // outcome into the other; and a reply that misses it is surely on the
    // line (for the next exchange to discard) this long after it was due.
    static constexpr int kMarginMs = 100;
    static constexpr double kSettleSeconds = 0.15;

    SerialLink() : simulator_(options()) {}
    ~SerialLink() override { simulator_.stop(); }

    std::string name() const override { return "serial"; }

    bool open() override {
        try {
            simulator_.start();
        } catch (const std::exception &e) {
            std::fprintf(stderr, "serial simulator: %s\n", e.what());
            return false;
        }
        setenv("KT5241_COM1", simulator_.devicePath().c_str(), 1);
        for (int which = 0; which < 2; ++which) {
            identities_[which] = simulator_.instrument(kGroups[which], kUsers[which]).identity();
            char idn[kt5241_MAX_CMD] = "";
            const int status = kt5241_init_serial(1, kBaud, kTimeout, 1, kGroups[which],
                                                  kUsers[which], idn, 0, &ids_[which]);
            if (status != 0 || identities_[which] != idn) {
                std::fprintf(stderr, "kt5241_init_serial: status %d, \"%s\"\n", status, idn);
                return false;
            }
            take_log(which);
        }
        return true;
    }

    // The longest waits the driver documents: a select exchange
    // (1 + 22 + 16) T and 0.01 s after each of up to 22 select replies, a
    // poll exchange 54 T.
    double bound(Call call) const override {
        const double select = 39 * kTimeout + 22 * 0.01;
        const double poll = 54 * kTimeout;
        switch (call) {
        case Call::Command: return select;
        // After 300 the status check: "*ESR?" and "STAT:QUES:COND?".
        case Call::Setting: return select + 2 * (select + poll);
        default: return select + poll;
        }
    }

    void plan(Step &step, Random &random) override {
        const bool polls = step.call == Call::Query || step.call == Call::Identify;
        std::vector<std::string> kinds = {"nak",       "nak-storm",   "eot",         "silent",
                                          "junk",      "junk-storm",  "late-select", "late-select-lost"};
        if (polls) {
            for (const char *kind : {"corrupt", "corrupt-persistent", "partial", "long",
                                     "long-dropped", "late-poll", "late-poll-lost"}) {
                kinds.push_back(kind);
            }
        }
        if (step.call == Call::CommandAsQuery) kinds = {"eot-poll"};
        std::string kind = random.one_of(kinds);
        // A storm of stray replies holds the line for T after each of them:
        // chosen a quarter as often as the others, it would take most of
        // the soak's time.
        if (kind == "junk-storm" && !random.percent(25)) kind = random.one_of(kinds);
        step.fault = kind;
        const int ms = static_cast<int>(kTimeout * 1000);
        faults_.clear();
        auto fault = [this, &step](const std::string &text) {
            faults_.push_back(text + " at=" + std::to_string(kGroups[step.which]) + "," +
                              std::to_string(kUsers[step.which]));
            step.detail += (step.detail.empty() ? "" : ", ") + text;
        };
        const bool setting = step.call == Call::Setting;
        if (kind == "nak") {
            fault("nak " + std::to_string(random.between(1, 5)));
        } else if (kind == "nak-storm") {
            // The sixth NAK ends the select with 300.  A setting then asks for
            // the status (NAKs left over refuse that select too); a clean one
            // leaves the 300: the value was never taken.
            const int count = random.between(6, 13);
            fault("nak " + std::to_string(count));
            refused(step);
            if (setting && count - 6 <= 5) step.executions = {{"*ESR?", 1, 1}};
            step.statuses = {kt5241_ERR_RETRY_LIMIT};
        } else if (kind == "eot") {
            fault("eot");
            refused(step);
            step.statuses = {kt5241_ERR_EOT};
        } else if (kind == "silent") {
            fault("silent");
            step.statuses = {kt5241_ERR_READ};
            step.executions.front().least = 0;
            step.unknown = true;
        } else if (kind == "junk") {
            // Stray replies cost a frame each, sent once the line is back in
            // step: the rest of a longer stray reply is not taken for the
            // reply to it, so the message is executed once.
            const int count = random.between(1, 4);
            const int bytes = random.between(1, 3);
            static const char *values[] = {"00", "02", "03", "05", "41", "7F", "80", "FF"};
            std::string hex;
            for (int i = 0; i < bytes; ++i) hex += values[random.between(0, 7)];
            fault("junk " + std::to_string(count) + " bytes=" + hex);
            step.duplicates = bytes > 1;
        } else if (kind == "junk-storm") {
            // The 17th stray reply ends the select with 231: any of the
            // frames may have been taken, so a setting is not checked.
            const int count = random.between(17, 20);
            fault("junk " + std::to_string(count) + " bytes=00");
            step.statuses = {kt5241_ERR_READ};
            step.executions.front().least = 0;
            step.unknown = true;
        } else if (kind == "late-select") {
            fault("late ms=" + std::to_string(random.between(0, ms - kMarginMs)));
        } else if (kind == "late-select-lost") {
            // Executed at once, acknowledged after the driver gave up.
            const int delay = random.between(ms + kMarginMs, ms + 250);
            fault("late ms=" + std::to_string(delay));
            step.statuses = {kt5241_ERR_READ};
            step.executions.front().least = 0;
            step.unknown = true;
            step.settle = delay / 1000.0 + kSettleSeconds;
        } else if (kind == "corrupt") {
            fault("corrupt " + std::to_string(random.between(1, 5)));
        } else if (kind == "corrupt-persistent") {
            fault("corrupt " + std::to_string(random.between(6, 8)));
            step.statuses = {kt5241_ERR_RETRY_LIMIT};
        } else if (kind == "partial") {
            // Half the text and no ETX: the text read runs into T.
            fault("partial");
            step.statuses = {kt5241_ERR_READ};
        } else if (kind == "long-dropped") {
            // No ETX within the 99 bytes a text holds, nor a check after them.
            fault("long len=" + std::to_string(random.between(30, 99)));
            step.statuses = {kt5241_ERR_READ};
        } else if (kind == "long") {
            // Read on past 99 bytes for its ETX, which never comes: the
            // block is broken.
            fault("long len=" + std::to_string(random.between(100, 170)));
            step.statuses = {kt5241_ERR_READ};
        } else if (kind == "late-poll") {
            // Within 2 T: the opening byte may take both of its time-outs.
            fault("late ms=0");
            fault("late ms=" + std::to_string(random.between(0, 2 * ms - kMarginMs)));
        } else if (kind == "late-poll-lost") {
            // After both reads of the poll gave up: as if the line were silent.
            const int delay = random.between(2 * ms + kMarginMs, 2 * ms + 250);
            fault("late ms=0");
            fault("late ms=" + std::to_string(delay));
            step.statuses = {kt5241_ERR_READ};
            step.settle = delay / 1000.0 + kSettleSeconds;
        } else if (kind == "eot-poll") {
            // The command is taken; the poll finds no answer and gets EOT.
            step.statuses = {kt5241_ERR_EOT};
        }
    }

    void arm(const Step &) override {
        for (const std::string &text : faults_) {
            std::string reply;
            if (!simulator_.control("fault " + text, reply)) {
                std::fprintf(stderr, "fault %s: %s\n", text.c_str(), reply.c_str());
            }
        }
    }

    void disarm() override {
        simulator_.clearFaults();
        faults_.clear();
    }

    std::vector<std::string> take_log(int which) override {
        kt5241::sim::Instrument &model = simulator_.instrument(kGroups[which], kUsers[which]);
        std::vector<std::string> log = model.log();
        model.clearLog();
        return log;
    }

    const std::string &identity(int which) const override { return identities_[which]; }

private:
    static kt5241::sim::SerialOptions options() {
        kt5241::sim::SerialOptions options;
        options.instruments.clear();
        for (int which = 0; which < 2; ++which) {
            options.instruments.push_back(
                kt5241::sim::SerialInstrumentConfig{kGroups[which], kUsers[which], true, "", 1000.0});
        }
        return options;
    }

    kt5241::sim::SerialSimulator simulator_;
    std::string identities_[2];
    std::vector<std::string> faults_;
};

// ---- GPIB -------------------------------------------------------------------

class GpibLink : public Link {
public:
    static constexpr int kAddresses[2] = {5, 7};
    static constexpr double kReadTimeout = 10.0;  // T10s of every descriptor
    static constexpr double kReadPause = 0.05;

    std::string name() const override { return "gpib"; }

    bool open() override {
        // Reads wait for a late answer up to the descriptor's time-out.
        setenv("KT5241_SIM_GPIB", "addresses=5,7;read-timeout=wait", 1);
        setenv("KT5241_GPIB_LIBRARY", KT5241SIM_GPIB_FILE, 1);
        void *library = dlopen(KT5241SIM_GPIB_FILE, RTLD_NOW | RTLD_LOCAL);
        if (library == nullptr) {
            std::fprintf(stderr, "dlopen: %s\n", dlerror());
            return false;
        }
        control_ = reinterpret_cast<int (*)(const char *, char *, int)>(
            dlsym(library, "kt5241sim_gpib_control"));
        if (control_ == nullptr) return false;
        request("reset");
        for (int which = 0; which < 2; ++which) {
            identities_[which] = "KT,5241 soak,GPIB" + std::to_string(kAddresses[which]) + ",1.1";
            request("idn " + std::to_string(kAddresses[which]) + " " + identities_[which]);
            char idn[kt5241_MAX_CMD] = "";
            const int status = kt5241_init_gpib(kAddresses[which], 1, idn, &ids_[which]);
            // The GPIB read passes the instrument's line end on.
            if (status != 0 || identities_[which] + "\r\n" != idn) {
                std::fprintf(stderr, "kt5241_init_gpib: status %d, \"%s\"\n", status, idn);
                return false;
            }
            take_log(which);
        }
        return true;
    }

    // Every read: the pause and at most the descriptor's time-out.  A
    // setting reads "*ESR?" and perhaps "STAT:QUES:COND?".
    double bound(Call call) const override {
        const double read = kReadPause + kReadTimeout;
        switch (call) {
        case Call::Command: return 0.0;
        case Call::Setting: return 2 * read;
        default: return read;
        }
    }

    // A setting asks for the event status after its value.
    void follow_ups(Step &step) const override {
        if (step.call == Call::Setting) step.executions.push_back({"*ESR?", 1, 1});
    }

    void plan(Step &step, Random &random) override {
        std::vector<std::string> kinds = {"write-error"};
        if (step.call != Call::Command) {
            for (const char *kind : {"read-error", "late", "late-lost"}) kinds.push_back(kind);
        }
        const std::string kind = random.one_of(kinds);
        step.fault = kind;
        requests_.clear();
        immediate_ = false;
        const std::string pad = std::to_string(kAddresses[step.which]);
        auto add = [this, &step](const std::string &text) {
            requests_.push_back(text);
            step.detail += (step.detail.empty() ? "" : ", ") + text;
        };
        // A setting writes the value, then "*ESR?", which the read answers:
        // a failed write ends it before anything is sent.
        if (kind == "write-error") {
            add("fail ibwrt 1");
            refused(step);
            step.statuses = {kt5241_ERR_WRITE};
        } else if (kind == "read-error") {
            add("fail ibrd 1");
            step.statuses = {kt5241_ERR_READ};
        } else if (kind == "late") {
            add("late " + pad + " " + std::to_string(random.between(10, 400)) + " 1");
        } else if (kind == "late-lost") {
            // The answer comes after the read gave up (it reads once, 0.05 s
            // after the write, and does not wait).
            add("late " + pad + " " + std::to_string(random.between(150, 400)) + " 1");
            immediate_ = true;
            step.detail += ", read-timeout immediate";
            step.statuses = {kt5241_ERR_READ};
        }
    }

    void arm(const Step &) override {
        if (immediate_) request("read-timeout immediate");
        for (const std::string &text : requests_) request(text);
    }

    void disarm() override {
        request("clear-faults");
        if (immediate_) request("read-timeout wait");
        requests_.clear();
        immediate_ = false;
    }

    std::vector<std::string> take_log(int which) override {
        const std::string pad = std::to_string(kAddresses[which]);
        std::istringstream lines(request("log " + pad));
        request("clear-log " + pad);
        std::vector<std::string> log;
        for (std::string line; std::getline(lines, line);) log.push_back(line);
        return log;
    }

    const std::string &identity(int which) const override { return identities_[which]; }

private:
    std::string request(const std::string &text) {
        static char reply[65536];
        if (control_(text.c_str(), reply, static_cast<int>(sizeof reply)) < 0) {
            std::fprintf(stderr, "control %s: %s\n", text.c_str(), reply);
        }
        return reply;
    }

    int (*control_)(const char *, char *, int) = nullptr;
    std::string identities_[2];
    std::vector<std::string> requests_;
    bool immediate_ = false;
};

// ---- the soak -----------------------------------------------------------------

struct Options {
    std::string link;
    std::uint64_t seed = kDefaultSeed;
    long calls = 0;  // 0: the link's default
    int faultPercent = 40;
};

class Soak {
public:
    Soak(Link &link, const Options &options) : link_(link), options_(options), random_(options.seed) {}

    bool run() {
        const long calls = options_.calls;
        bool lastFaulted = false;
        const auto start = Clock::now();
        for (long n = 0; n < calls; ++n) {
            Step step = choose(n, !lastFaulted && random_.percent(options_.faultPercent));
            if (lastFaulted) ++figures_.afterFault;
            execute(step, n);
            lastFaulted = !step.fault.empty();
        }
        seconds_ = std::chrono::duration<double>(Clock::now() - start).count();
        return figures_.failures == 0;
    }

    void print() const {
        const Figures &f = figures_;
        std::printf("fault soak over %s: seed %" PRIu64 ", %ld calls in %.1f s\n",
                    link_.name().c_str(), options_.seed, f.calls, seconds_);
        std::printf("  calls:");
        for (const auto &[name, count] : f.kinds) std::printf(" %s %ld", name.c_str(), count);
        std::printf("\n  messages the instruments executed: %ld\n", f.executed);
        std::printf("  calls with a fault: %ld; calls right after one: %ld\n", f.faultCalls,
                    f.afterFault);
        std::printf("  faults:");
        for (const auto &[name, count] : f.faults) std::printf(" %s %ld", name.c_str(), count);
        std::printf("\n  statuses:");
        for (const auto &[status, count] : f.statuses) std::printf(" %d: %ld", status, count);
        std::printf("\n  outcomes documented as unknown: executed %ld, not executed %ld; "
                    "executed twice or more after stray replies: %ld\n",
                    f.unknownExecuted, f.unknownNotExecuted, f.duplicated);
        std::printf("  longest call %.3f s; closest to its bound: %.1f%%\n", f.longestCall,
                    f.longestShare * 100.0);
        std::printf("  failures: %ld\n", f.failures);
    }

private:
    Step choose(long n, bool faulty) {
        static const std::vector<Call> calls = {Call::Command, Call::Setting, Call::Query,
                                                Call::Query, Call::Identify};
        Step step;
        step.call = random_.one_of(calls);
        // Now and then a command sent as a query: over the serial line its
        // poll gets EOT.
        if (faulty && link_.name() == "serial" && random_.percent(5)) step.call = Call::CommandAsQuery;
        step.which = random_.between(0, 1);
        // A value of its own for every call, so that each execution is seen.
        step.value = 0.001 * static_cast<double>(1 + n % 9999);
        describe(step);
        link_.follow_ups(step);
        // A documented bound and a wide margin.
        step.bound = link_.bound(step.call) * 1.25 + 1.0;
        if (faulty) {
            link_.plan(step, random_);
            ++figures_.faultCalls;
            ++figures_.faults[step.fault];
        }
        return step;
    }

    int call(const Step &step, std::string &answer, double &volts) {
        const int id = link_.id(step.which);
        char text[kt5241_MAX_CMD] = "";
        int status = 0;
        switch (step.call) {
        case Call::Command: return kt5241_send_scpi(id, step.message.c_str());
        case Call::Setting: return kt5241_set_volt_value(id, step.value, 2);
        case Call::Query: return kt5241_get_volt_value(id, &volts);
        case Call::Identify:
            status = kt5241_receive_scpi(id, "*IDN?", text);
            answer = text;
            return status;
        case Call::CommandAsQuery:
            status = kt5241_receive_scpi(id, step.message.c_str(), text);
            answer = text;
            return status;
        }
        return -1000;
    }

    void execute(const Step &step, long n) {
        link_.arm(step);
        std::string answer;
        double volts = NAN;
        const auto start = Clock::now();
        const int status = call(step, answer, volts);
        const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
        link_.disarm();
        if (step.settle > seconds) {
            std::this_thread::sleep_for(std::chrono::duration<double>(step.settle - seconds));
        }
        ++figures_.calls;
        ++figures_.kinds[call_name(step.call)];
        ++figures_.statuses[status];
        figures_.longestCall = std::max(figures_.longestCall, seconds);
        figures_.longestShare = std::max(figures_.longestShare, seconds / step.bound);

        std::vector<std::string> problems;
        if (std::find(step.statuses.begin(), step.statuses.end(), status) == step.statuses.end()) {
            std::string wanted;
            for (int s : step.statuses) wanted += (wanted.empty() ? "" : " or ") + std::to_string(s);
            problems.push_back("status " + std::to_string(status) + ", expected " + wanted);
        }
        if (seconds > step.bound) {
            char text[96];
            std::snprintf(text, sizeof text, "took %.3f s, bound %.3f s", seconds, step.bound);
            problems.push_back(text);
        }
        const std::vector<std::string> log = link_.take_log(step.which);
        const std::vector<std::string> other = link_.take_log(1 - step.which);
        figures_.executed += static_cast<long>(log.size() + other.size());
        check_log(step, log, problems);
        if (!other.empty()) problems.push_back("the other instrument executed " + other.front());
        if (status == 0) check_answer(step, answer, volts, problems);
        // What the instrument now holds, as it executed it.
        for (const std::string &message : log) {
            if (message.rfind("SOUR:VOLT ", 0) == 0) volts_[step.which] = std::atof(message.c_str() + 10);
        }
        if (!problems.empty()) report(step, n, status, seconds, log, problems);
        char summary[512];
        std::snprintf(summary, sizeof summary, "call %ld: %s on instrument %d, fault %s [%s]: status %d in %.3f s",
                      n, call_name(step.call), step.which, step.fault.empty() ? "none" : step.fault.c_str(),
                      step.detail.c_str(), status, seconds);
        previous_ = summary;
    }

    void check_log(const Step &step, const std::vector<std::string> &log,
                   std::vector<std::string> &problems) {
        for (const std::string &message : log) {
            const bool expected = std::any_of(step.executions.begin(), step.executions.end(),
                                              [&](const Execution &e) { return e.message == message; });
            if (!expected) problems.push_back("executed \"" + message + "\", not expected");
        }
        for (const Execution &e : step.executions) {
            const int count = static_cast<int>(std::count(log.begin(), log.end(), e.message));
            if (count < e.least || count > e.most) {
                problems.push_back("\"" + e.message + "\" executed " + std::to_string(count) +
                                   " times, expected " + std::to_string(e.least) + ".." +
                                   std::to_string(e.most));
            }
            if (e.message != step.message) continue;
            if (step.unknown) ++(count > 0 ? figures_.unknownExecuted : figures_.unknownNotExecuted);
            if (step.duplicates && count > 1) ++figures_.duplicated;
        }
    }

    void check_answer(const Step &step, const std::string &answer, double volts,
                      std::vector<std::string> &problems) {
        if (step.call == Call::Query) {
            const double expected = volts_[step.which];
            if (!(std::fabs(volts - expected) <= 1e-9 * std::max(1.0, std::fabs(expected)))) {
                char text[96];
                std::snprintf(text, sizeof text, "read %.9g V, the instrument holds %.9g V", volts,
                              expected);
                problems.push_back(text);
            }
        }
        if (step.call == Call::Identify) {
            std::string expected = link_.identity(step.which);
            if (link_.name() == "gpib") expected += "\r\n";
            if (answer != expected) problems.push_back("answer \"" + answer + "\"");
        }
    }

    void report(const Step &step, long n, int status, double seconds,
                const std::vector<std::string> &log, const std::vector<std::string> &problems) {
        ++figures_.failures;
        if (figures_.failures > 20) return;
        std::string executed;
        for (const std::string &message : log) executed += " \"" + message + "\"";
        std::printf("FAILED call %ld: %s on instrument %d, fault %s [%s]: status %d in %.3f s; "
                    "executed:%s\n",
                    n, call_name(step.call), step.which, step.fault.empty() ? "none" : step.fault.c_str(),
                    step.detail.c_str(), status, seconds, executed.empty() ? " nothing" : executed.c_str());
        for (const std::string &problem : problems) std::printf("    %s\n", problem.c_str());
        if (!previous_.empty()) std::printf("    after %s\n", previous_.c_str());
        std::fflush(stdout);
    }

    Link &link_;
    Options options_;
    Random random_;
    Figures figures_;
    double volts_[2] = {0.0, 0.0};
    double seconds_ = 0.0;
    std::string previous_;
};

bool parse(int argc, char **argv, Options &options) {
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        const std::size_t eq = arg.find('=');
        const std::string key = arg.substr(0, eq);
        const std::string value = eq == std::string::npos ? "" : arg.substr(eq + 1);
        if (key == "--link") {
            options.link = value;
        } else if (key == "--seed") {
            options.seed = std::strtoull(value.c_str(), nullptr, 10);
        } else if (key == "--calls") {
            options.calls = std::atol(value.c_str());
        } else if (key == "--faults") {
            options.faultPercent = std::atoi(value.c_str());
        } else {
            return false;
        }
    }
    return (options.link == "serial" || options.link == "gpib") && options.calls >= 0 &&
           options.faultPercent >= 0 && options.faultPercent <= 100;
}

}  // namespace

int main(int argc, char **argv) {
    Options options;
    if (!parse(argc, argv, options)) {
        std::fprintf(stderr,
                     "usage: %s --link=serial|gpib [--seed=N] [--calls=N] [--faults=PERCENT]\n",
                     argv[0]);
        return 2;
    }
    std::unique_ptr<Link> link;
    if (options.link == "serial") {
        link = std::make_unique<SerialLink>();
        if (options.calls == 0) options.calls = 2500;
    } else {
        link = std::make_unique<GpibLink>();
        if (options.calls == 0) options.calls = 1500;
    }
    std::printf("fault soak over %s: seed %" PRIu64 " (--seed=N to change), %ld calls, "
                "faults in %d%% of the calls that follow a clean one\n",
                options.link.c_str(), options.seed, options.calls, options.faultPercent);
    std::fflush(stdout);
    if (!link->open()) {
        std::printf("FAILED: the instruments could not be opened\n");
        return 1;
    }
    Soak soak(*link, options);
    const bool passed = soak.run();
    for (int which = 0; which < 2; ++which) kt5241_close(link->id(which));
    soak.print();
    return passed ? 0 : 1;
}
