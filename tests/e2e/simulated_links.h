// The simulated instruments as the real driver library reaches them: over
// GPIB through the simulated NI-488.2 library that the driver loads itself
// (KT5241_GPIB_LIBRARY), and over RS-232 through a pseudo-terminal that the
// driver opens as COM1 (KT5241_COM1) with the serial simulator on the other
// end.  Each link owns its simulated instruments and talks to them through
// the simulator's control requests, so that a test can see what the
// instrument executed.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "serial/serial_simulator.h"

namespace kt5241::e2e {

enum class LinkKind { Gpib, Serial, SerialWithoutBlockCheck };

std::string link_name(LinkKind kind);

// The port time-out of every serial initialisation in these tests.  The
// simulator answers within microseconds; this only bounds the waits of the
// cases in which nothing answers.
constexpr double kSerialTimeout = 0.3;
constexpr int kSerialBaud = 9600;
constexpr int kComPort = 1;

// Two instruments per link, numbered 0 and 1.
class Link {
public:
    virtual ~Link() = default;

    virtual LinkKind kind() const = 0;
    bool gpib() const { return kind() == LinkKind::Gpib; }

    // The driver's initialisation of instrument `which`.
    virtual int open(int which, int reset, char *idn, int *id) = 0;
    // The driver's initialisation of an address at which no instrument is.
    virtual int open_absent(int reset, char *idn, int *id) = 0;

    // The identification each instrument was given.
    const std::string &identity(int which) const { return identities_[which]; }
    // A text the instrument answers, as the driver hands it to its caller:
    // the GPIB read passes the instrument's line end on, the serial poll
    // keeps it back.
    std::string delivered(const std::string &text) const;

    // A control request about instrument `which` ("VERB ADDRESS REST");
    // the reply, or a test failure when the simulator refuses it.
    std::string control(const std::string &verb, int which = 0, const std::string &rest = "");
    // The program messages the instrument executed, in order.
    std::vector<std::string> log(int which = 0);
    void clear_log(int which = 0) { control("clear-log", which); }
    // One value of the instrument's state ("volt", "klock", "errors" ...).
    std::string state(const std::string &key, int which = 0);
    double state_number(const std::string &key, int which = 0);
    // Executes a message in the instrument directly, not through the driver.
    std::string exec(const std::string &message, int which = 0);

protected:
    virtual bool request(const std::string &text, std::string &reply) = 0;
    virtual std::string address(int which) const = 0;

    std::string identities_[2];
};

// GPIB primary addresses 5 and 7; nothing at 9.
class GpibLink : public Link {
public:
    static constexpr int kAddresses[2] = {5, 7};
    static constexpr int kAbsentAddress = 9;

    GpibLink();
    LinkKind kind() const override { return LinkKind::Gpib; }
    int open(int which, int reset, char *idn, int *id) override;
    int open_absent(int reset, char *idn, int *id) override;
    // A request to the simulated bus itself ("fail ibwrt", "descriptors" ...).
    std::string bus(const std::string &text);

protected:
    bool request(const std::string &text, std::string &reply) override;
    std::string address(int which) const override;

private:
    int (*control_)(const char *, char *, int) = nullptr;
};

// One line with the instruments at group/user 1/2 and 10/11; nobody at 4/4.
class SerialLink : public Link {
public:
    static constexpr int kGroups[2] = {1, 10};
    static constexpr int kUsers[2] = {2, 11};

    explicit SerialLink(bool blockCheck);
    ~SerialLink() override;
    LinkKind kind() const override {
        return blockCheck_ ? LinkKind::Serial : LinkKind::SerialWithoutBlockCheck;
    }
    int open(int which, int reset, char *idn, int *id) override;
    int open_absent(int reset, char *idn, int *id) override;
    // The initialisation with the driver's block check setting chosen apart
    // from the instruments' own.
    int open_with_block_check(int which, int blockCheck, char *idn, int *id);

    sim::SerialSimulator &simulator() { return simulator_; }
    void inject(const std::string &fault);

    // Waits until bytes that the instrument sent after the driver gave up
    // waiting have reached the driver's end of the line, where the next
    // exchange is to discard them.  False when none came.
    bool stale_bytes_arrived(double seconds = 5.0);

protected:
    bool request(const std::string &text, std::string &reply) override;
    std::string address(int which) const override;

private:
    bool blockCheck_;
    sim::SerialSimulator simulator_;
    int watchFd_ = -1;  // a second descriptor of the driver's end, only polled
};

std::unique_ptr<Link> make_link(LinkKind kind);

}  // namespace kt5241::e2e
