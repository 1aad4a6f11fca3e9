// The Tango class Kt5241: its attributes, commands, properties, polling and
// devices.
#pragma once

#include <tango.h>

#include <string>
#include <vector>

namespace kt5241::tango_server {

class Kt5241Class : public Tango::DeviceClass {
public:
    // Tango owns the class and deletes it when the admin device restarts
    // the server (RestartServer, its Init); the class factory then makes a
    // new one, so nothing may keep the old one.
    explicit Kt5241Class(std::string className);

    // Polling periods.  Every poll is a query, and the instruments of a
    // serial line share it: the setpoints, which change only when they are
    // set (and then push their events), are polled less often than the
    // state, which follows the load.
    static constexpr int kStatePollingMs = 1000;
    static constexpr int kSetpointPollingMs = 3000;
    // An archive event at least this often, changed or not.
    static constexpr const char *kArchivePeriodMs = "60000";

protected:
    void command_factory() override;
    void attribute_factory(std::vector<Tango::Attr *> &attributes) override;
    void device_factory(const Tango::DevVarStringArray *names) override;

private:
    // The device properties, for the wizards of Jive and Astor.
    void declareProperties();
    // The class's own description in the database, as Jive shows it.
    void writeClassProperties();
};

}  // namespace kt5241::tango_server
