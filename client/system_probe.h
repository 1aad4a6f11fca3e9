// What the system says when the client tries for itself what the driver
// failed to do: load the GPIB library, open the serial device, and who else
// holds that device.  One implementation per system (system_probe_posix.cpp,
// system_probe_win32.cpp).
#pragma once

#include <string>
#include <vector>

namespace kt5241::client {

// The GPIB library files the driver tries, in its order, when
// KT5241_GPIB_LIBRARY does not name one.
std::vector<std::string> gpibLibraryNames();

struct LibraryLoad {
    bool loaded = false;
    std::string error;                 // the system's reason when not loaded
    std::vector<std::string> missing;  // entry points it lacks, when loaded
};

// Loads `file` as the driver would, looks up `entries`, and unloads it.
LibraryLoad tryLoadLibrary(const std::string &file, const std::vector<std::string> &entries);

// The value of an environment variable, empty when unset or empty.
std::string environmentValue(const char *name);

// The device of COM port n when KT5241_COMn does not name one.
std::string defaultSerialDevice(int port);
// A device a user might name in KT5241_COMn instead ("/dev/ttyUSB0").
std::string exampleSerialDevice();

struct DeviceOpen {
    bool opened = false;
    bool serialLine = false;  // opened, and the system takes it as a serial line
    std::string error;        // the system's reason for what failed
    bool permission = false;  // the failure was a lack of permission
    bool gone = false;        // there is no such device (any more), or it is hung up
};

// Opens the device as the driver does, asks whether it is a serial line
// and whether its other end hung up, and closes it at once.
DeviceOpen tryOpenSerialDevice(const std::string &path);

// Another process that has the device open; `locks` when it holds a lock
// on it (the one that keeps this program out).
struct DeviceHolder {
    long pid = 0;
    std::string command;
    bool locks = false;
};

// The other processes that hold or have open `path`, lock holders first;
// empty where the system does not tell.
std::vector<DeviceHolder> deviceHolders(const std::string &path);

}  // namespace kt5241::client
