/*
 * Implements the two simulated connections, GPIB and serial, that tests drive through the driver's
 * public functions. Messages under test travel through the driver, while control commands bypass
 * it and reach the simulator through request(). Link builds its log, state and exec helpers on
 * control(), and each derived class supplies request() and address() for its own simulator. The
 * constructors set the environment variables the driver reads, so a link has to exist before an
 * instrument is opened on it.
 */
#include "simulated_links.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <sstream>

#include "kt5241.h"

namespace kt5241::e2e {

std::string link_name(LinkKind kind) {
    switch (kind) {
    case LinkKind::Gpib: return "Gpib";
    case LinkKind::Serial: return "Serial";
    case LinkKind::SerialWithoutBlockCheck: return "SerialWithoutBlockCheck";
    }
    // Reached only by a value outside the enumeration. With no default label, a compiler can warn
    // when a new kind is not handled.
    return "Unknown";
}

// What a caller of the driver receives for `text`: over GPIB "1.5" arrives as "1.5\r\n", over
// serial as "1.5".
std::string Link::delivered(const std::string &text) const {
    return gpib() ? text + "\r\n" : text;
}

// Sends "verb address rest", for example "log 5" on GPIB; a serial address is "group,user". A
// refused request is a test failure but does not stop the caller, which gets the simulator's reply
// back either way.
std::string Link::control(const std::string &verb, int which, const std::string &rest) {
    std::string text = verb + " " + address(which);
    if (!rest.empty()) text += " " + rest;
    std::string reply;
    EXPECT_TRUE(request(text, reply)) << text << ": " << reply;
    return reply;
}

std::vector<std::string> Link::log(int which) {
    std::vector<std::string> messages;
    std::istringstream lines(control("log", which));
    // One logged message per line; an empty reply gives an empty list.
    for (std::string line; std::getline(lines, line);) messages.push_back(line);
    return messages;
}

std::string Link::state(const std::string &key, int which) {
    std::istringstream words(control("state", which));
    for (std::string word; words >> word;) {
        // The comparison includes the '=', so the key "volt" does not match the word "voltage=1".
        if (word.compare(0, key.size() + 1, key + "=") == 0) return word.substr(key.size() + 1);
    }
    ADD_FAILURE() << "no state value " << key;
    return "";
}

double Link::state_number(const std::string &key, int which) {
    std::string text = state(key, which);
    // A value may carry the prefix "auto:"; "auto:0.1" gives 0.1. strtod returns 0 for text
    // without a number, which includes the empty string of a missing key, so in that case only the
    // recorded failure tells it from a real 0.
    if (text.compare(0, 5, "auto:") == 0) text.erase(0, 5);
    return std::strtod(text.c_str(), nullptr);
}

std::string Link::exec(const std::string &message, int which) {
    return control("exec", which, message);
}

// ---- GPIB ----------------------------------------------------------------

GpibLink::GpibLink() {
    // Both are read at first use: the bus by the simulated library, the
    // library's file by the driver.
    setenv("KT5241_SIM_GPIB", "addresses=5,7;load=1000", 1);
    setenv("KT5241_GPIB_LIBRARY", KT5241SIM_GPIB_FILE, 1);
    // The same file as the driver's, so both share one bus.
    void *library = dlopen(KT5241SIM_GPIB_FILE, RTLD_NOW | RTLD_LOCAL);
    // A constructor has no status to return, so a failure is recorded and setup ends here.
    if (library == nullptr) {
        ADD_FAILURE() << dlerror();
        return;
    }
    control_ = reinterpret_cast<int (*)(const char *, char *, int)>(
        dlsym(library, "kt5241sim_gpib_control"));
    if (control_ == nullptr) {
        ADD_FAILURE() << "kt5241sim_gpib_control missing";
        return;
    }
    // The bus belongs to the loaded library, not to this object, so whatever an earlier link left
    // on it is cleared before the identities are set.
    bus("reset");
    for (int which = 0; which < 2; ++which) {
        identities_[which] = "KT,5241 e2e,GPIB" + address(which) + ",1.1";
        // control() calls the virtual request() and address(), which within this constructor's
        // body already resolve to GpibLink's own.
        control("idn", which, identities_[which]);
    }
}

bool GpibLink::request(const std::string &text, std::string &reply) {
    if (control_ == nullptr) {
        reply = "no simulated GPIB library";
        return false;
    }
    char buffer[8192];
    const int length = control_(text.c_str(), buffer, static_cast<int>(sizeof buffer));
    reply = buffer;
    // A negative length marks a refused command; `reply` is filled in either case, so the failure
    // message can show it.
    return length >= 0;
}

// For commands to the bus as a whole: unlike control(), it adds no instrument address.
std::string GpibLink::bus(const std::string &text) {
    std::string reply;
    EXPECT_TRUE(request(text, reply)) << text << ": " << reply;
    return reply;
}

std::string GpibLink::address(int which) const { return std::to_string(kAddresses[which]); }

int GpibLink::open(int which, int reset, char *idn, int *id) {
    return kt5241_init_gpib(kAddresses[which], reset, idn, id);
}

int GpibLink::open_absent(int reset, char *idn, int *id) {
    return kt5241_init_gpib(kAbsentAddress, reset, idn, id);
}

// ---- RS-232 --------------------------------------------------------------

namespace {

sim::SerialOptions line_options(bool blockCheck) {
    sim::SerialOptions options;
    // Removes whatever instruments the options start with, so the line carries only the two added
    // below.
    options.instruments.clear();
    for (int which = 0; which < 2; ++which) {
        sim::SerialInstrumentConfig config;
        config.group = SerialLink::kGroups[which];
        config.user = SerialLink::kUsers[which];
        config.blockCheck = blockCheck;
        // The same text is built in SerialLink's constructor for identities_; change both
        // together, or the expected identification no longer matches the simulated one.
        config.identity = "KT,5241 e2e,RS" + std::to_string(config.group) + "-" +
                          std::to_string(config.user) + ",1.1";
        config.load = 1000.0;
        options.instruments.push_back(config);
    }
    return options;
}

}  // namespace

SerialLink::SerialLink(bool blockCheck)
    : blockCheck_(blockCheck), simulator_(line_options(blockCheck)) {
    for (int which = 0; which < 2; ++which) {
        identities_[which] = "KT,5241 e2e,RS" + std::to_string(kGroups[which]) + "-" +
                             std::to_string(kUsers[which]) + ",1.1";
    }
    try {
        simulator_.start();
    } catch (const std::exception &e) {
        // When the simulator does not start, the constructor leaves before KT5241_COM1 is set and
        // the watching descriptor is opened.
        ADD_FAILURE() << "serial simulator: " << e.what();
        return;
    }
    // A fresh pseudo-terminal per link: the driver's COM1 is this line.
    setenv("KT5241_COM1", simulator_.devicePath().c_str(), 1);
    // A second descriptor on the driver's end of the line, only polled and never read, so it sees
    // waiting bytes without taking them from the driver. O_NOCTTY keeps the terminal from becoming
    // the process's controlling one, and O_CLOEXEC keeps the descriptor out of programs the tests
    // start.
    watchFd_ =
        ::open(simulator_.devicePath().c_str(), O_RDONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    EXPECT_GE(watchFd_, 0) << simulator_.devicePath();
}

SerialLink::~SerialLink() {
    simulator_.stop();
    if (watchFd_ >= 0) ::close(watchFd_);
}

bool SerialLink::request(const std::string &text, std::string &reply) {
    return simulator_.control(text, reply);
}

std::string SerialLink::address(int which) const {
    return std::to_string(kGroups[which]) + "," + std::to_string(kUsers[which]);
}

int SerialLink::open(int which, int reset, char *idn, int *id) {
    return kt5241_init_serial(kComPort, kSerialBaud, kSerialTimeout, blockCheck_ ? 1 : 0,
                              kGroups[which], kUsers[which], idn, reset, id);
}

int SerialLink::open_absent(int reset, char *idn, int *id) {
    // Group 4, user 4 plays the absent instrument, so kGroups and kUsers must not contain that
    // pair.
    return kt5241_init_serial(kComPort, kSerialBaud, kSerialTimeout, blockCheck_ ? 1 : 0, 4, 4,
                              idn, reset, id);
}

// The driver's block check setting is passed in separately from blockCheck_, so the two ends of
// the line can be made to disagree.
int SerialLink::open_with_block_check(int which, int blockCheck, char *idn, int *id) {
    return kt5241_init_serial(kComPort, kSerialBaud, kSerialTimeout, blockCheck, kGroups[which],
                              kUsers[which], idn, 0, id);
}

void SerialLink::inject(const std::string &fault) {
    std::string reply;
    EXPECT_TRUE(simulator_.control("fault " + fault, reply)) << fault << ": " << reply;
}

// Waits up to `seconds` for unread bytes on the line and leaves them there.
bool SerialLink::stale_bytes_arrived(double seconds) {
    if (watchFd_ < 0) return false;
    // A fixed deadline on the steady clock: when a signal interrupts poll, the loop waits only for
    // the time that is left, not the full span again.
    const auto deadline = std::chrono::steady_clock::now() +
                          std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                              std::chrono::duration<double>(seconds));
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        // Less than a whole millisecond rounds down to 0 and ends the wait. A time of 0 therefore
        // returns false without polling, even if bytes are waiting.
        if (left.count() <= 0) return false;
        pollfd watched{watchFd_, POLLIN, 0};
        const int ready = poll(&watched, 1, static_cast<int>(left.count()));
        // poll also wakes for a hang-up or an error; only POLLIN counts as bytes.
        if (ready > 0) return (watched.revents & POLLIN) != 0;
        if (ready < 0 && errno != EINTR) return false;
    }
}

std::unique_ptr<Link> make_link(LinkKind kind) {
    if (kind == LinkKind::Gpib) return std::make_unique<GpibLink>();
    // Both serial kinds end up here; SerialWithoutBlockCheck passes false.
    return std::make_unique<SerialLink>(kind == LinkKind::Serial);
}

}  // namespace kt5241::e2e
