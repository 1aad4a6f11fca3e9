// The Tango class Kt5241: its attributes, commands, polling and devices.
#pragma once

#include <tango.h>

#include <string>
#include <vector>

namespace kt5241::tango_server {

class Kt5241Class : public Tango::DeviceClass {
public:
    // The one instance of the class, made at the first call.
    static Kt5241Class *init(const char *name);

    // Polling periods.  Every poll is a query, and the instruments of a
    // serial line share it: the setpoints, which change only when they are
    // set, are polled less often than the state, which follows the load.
    static constexpr int kStatePollingMs = 1000;
    static constexpr int kSetpointPollingMs = 3000;

protected:
    explicit Kt5241Class(std::string &name);

    void command_factory() override;
    void attribute_factory(std::vector<Tango::Attr *> &attributes) override;
    void device_factory(const Tango::DevVarStringArray *names) override;

private:
    static Kt5241Class *instance_;
};

}  // namespace kt5241::tango_server
