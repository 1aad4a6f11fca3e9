/*
 * Turns the status of a failed opening into lines that tell the user what to check. openOrDiagnose
 * tries to open the session and, when that fails, hands the status to diagnoseOpening, which
 * chooses by link and status: the library checks or the advice for a silent address on GPIB, the
 * port checks or the advice for a silent instrument on the serial line. The library and port
 * checks probe the system anew after the failure, so they describe its state at that moment, which
 * may differ from what the driver met.
 */
#include "diagnosis.h"

#include <kt5241.h>

#include <cstdio>

#include "session.h"
#include "system_probe.h"

namespace kt5241::tool {

namespace {

std::string joined(const std::vector<std::string> &items, const char *separator) {
    std::string text;
    for (std::size_t i = 0; i < items.size(); ++i) text += (i ? separator : "") + items[i];
    return text;
}

// %g drops trailing zeros: 2.5 gives "2.5 s" and 3.0 gives "3 s".
std::string seconds(double value) {
    char text[32];
    std::snprintf(text, sizeof text, "%g s", value);
    return text;
}

// ---- GPIB -------------------------------------------------------------------

std::vector<std::string> gpibLibrary(const Connection &c) {
    // Follows the search for the library to find the stage that failed: a file that does not load,
    // one that loads but lacks entry points, or a usable library, which leaves the board or the
    // instrument slots as the cause. Each outcome is a line with the cause and then one with
    // advice.
    std::vector<std::string> lines;
    const std::vector<std::string> names = gpibLibraryNames();
    const std::string pointAt = "point the driver at the library file with the environment variable "
                                "KT5241_GPIB_LIBRARY, e.g. KT5241_GPIB_LIBRARY=/path/to/" +
                                names.front();
    const std::string named = environmentValue("KT5241_GPIB_LIBRARY");
    std::string loadedFile;
    // A file named in the environment is the only one tried: when it fails, the default names are
    // not looked at, and the advice is about the variable.
    if (!named.empty()) {
        const LibraryLoad load = tryLoadLibrary(named, gpibLibraryEntries());
        if (!load.loaded) {
            lines.push_back("KT5241_GPIB_LIBRARY names " + named + ", which cannot be loaded: " + load.error);
            lines.push_back("name the NI-488.2 library file of your GPIB board there, or unset it to let the driver "
                            "look for " + joined(names, ", then "));
            return lines;
        }
        if (!load.missing.empty()) {
            lines.push_back("KT5241_GPIB_LIBRARY names " + named + ", which loads but is not an NI-488.2 library: "
                            "it lacks " + joined(load.missing, ", "));
            lines.push_back("name the NI-488.2 library file of your GPIB board there");
            return lines;
        }
        loadedFile = named;
    } else {
        // One reason is kept for each name that fails, and they are shown only when no name works,
        // for example "a.so: not found; b.so loads but lacks ibwait".
        std::vector<std::string> reasons;
        for (const std::string &name : names) {
            const LibraryLoad load = tryLoadLibrary(name, gpibLibraryEntries());
            if (load.loaded && load.missing.empty()) {
                loadedFile = name;
                break;
            }
            reasons.push_back(name + (load.loaded ? " loads but lacks " + joined(load.missing, ", ") : ": " + load.error));
        }
        if (loadedFile.empty()) {
            lines.push_back("the GPIB library cannot be loaded: " + joined(reasons, "; "));
            lines.push_back("install the NI-488.2 library of your GPIB board (on Linux: linux-gpib, which brings "
                            "libgpib.so.0), or " + pointAt);
            return lines;
        }
    }
    lines.push_back("the GPIB library " + loadedFile + " loads, so the driver got no device descriptor for address " +
                    std::to_string(c.gpibAddress) + " (or all ten instrument slots are taken)");
    lines.push_back("check that the GPIB board is installed, configured and online (linux-gpib: gpib_config)");
    return lines;
}

// Reads the status as the point where the opening stopped: sending *IDN?, waiting for its answer,
// or the device clear. Any other status gives an empty list, so the failure is printed without
// advice.
std::vector<std::string> gpibNobody(const Connection &c, int status) {
    const std::string address = "GPIB address " + std::to_string(c.gpibAddress);
    const std::string look = "or look for it: kt5241 --gpib 0 scan";
    if (status == kt5241_ERR_WRITE)
        return {"no instrument answered at " + address + ": nothing there took the message *IDN? (no listener)",
                "check the address set on the instrument, that it is switched on and its cable is in, " + look};
    if (status == kt5241_ERR_READ)
        return {"no instrument answered at " + address + ": something there took *IDN? but sent no answer within "
                "the 10 s time-out",
                "check that the instrument at that address is a kt5241 and is not busy, " + look};
    if (status == kt5241_ERR_DEVICE_CLEAR)
        return {"the device clear of --reset reached nothing at " + address,
                "check the address set on the instrument, " + look};
    return {};
}

// ---- serial -----------------------------------------------------------------

std::vector<std::string> serialPort(const Connection &c, int status) {
    // The first line tells which device the COM port stands for, even for a status that has no
    // advice of its own. For COM3 the variable is KT5241_COM3; when it gives no name, the default
    // device is used.
    std::vector<std::string> lines;
    const std::string port = "COM" + std::to_string(c.comPort);
    const std::string variable = "KT5241_COM" + std::to_string(c.comPort);
    const std::string named = environmentValue(variable.c_str());
    const std::string path = named.empty() ? defaultSerialDevice(c.comPort) : named;
    lines.push_back(port + " is the device " + path +
                    (named.empty() ? ", the driver's default (the environment variable " + variable +
                                         " names another)"
                                   : ", named by the environment variable " + variable));
    if (status == kt5241_PORT_ERR_BUSY) {
        lines.push_back("another program holds it: a line serves one program at a time");
        const std::vector<DeviceHolder> holders = deviceHolders(path);
        // All holders are searched for a lock first, because the wording for the others depends on
        // it. With process 12 locking and process 34 not, the lines say "held by process 12" and
        // "also open in process 34"; without any lock both say "open in".
        bool anyLock = false;
        for (const DeviceHolder &h : holders) anyLock = anyLock || h.locks;
        for (const DeviceHolder &h : holders) {
            const std::string who = "process " + std::to_string(h.pid) + " (" + h.command + ")";
            if (h.locks) lines.push_back("it is held by " + who);
            else lines.push_back(std::string(anyLock ? "it is also open in " : "it is open in ") + who);
        }
        // An empty list does not mean that the line is free, since the driver has just found it
        // busy.
        if (holders.empty()) lines.push_back("the system does not tell this user which program that is");
        return lines;
    }
    if (status == kt5241_PORT_ERR_OPEN || status == kt5241_PORT_ERR_NOT_SERIAL) {
        // A second attempt, made to get the system's own error text for the user.
        const DeviceOpen open = tryOpenSerialDevice(path);
        if (!open.opened) {
            lines.push_back("opening it fails: " + open.error);
            if (open.permission)
                lines.push_back("this user may not open it: a member of the group that owns it (often dialout) may");
        } else if (!open.serialLine) {
            lines.push_back("it opens, but it is not a serial line: " + open.error);
        } else {
            // The device can change between the driver's attempt and this one, so success here is
            // a finding of its own.
            lines.push_back("it opens as a serial line now: it may have been held or gone when the driver tried");
        }
        // Left out only when the variable already names a device that opens as a serial line.
        if (named.empty() || !open.opened || !open.serialLine)
            lines.push_back("set " + variable + " to the device of the instrument's line, e.g. " + variable + "=" +
                            exampleSerialDevice());
        return lines;
    }
    if (status == kt5241_PORT_ERR_BAUD_RATE) {
        lines.push_back("it does not take " + std::to_string(c.baud) + " baud");
    }
    return lines;
}

// Here the advice is about settings that both ends must share. A read time-out means silence,
// while NAK or EOT shows that something answers, so those two point at the settings and not at the
// cable.
std::vector<std::string> serialNobody(const Connection &c, int status) {
    const std::string where = describeConnection(c);
    const std::string settings = "here " + std::to_string(c.baud) + " baud, block check " +
                                 (c.blockCheck ? "on" : "off");
    const std::string look = "or look for it: kt5241 --serial COM" + std::to_string(c.comPort) + " scan";
    if (status == kt5241_ERR_READ)
        return {"no instrument answered at " + where + " within the port time-out of " + seconds(c.timeout),
                "check the instrument's group and user addresses, its baud rate and block check setting (" +
                    settings + ") and the cable, " + look};
    // Suggests the opposite of the setting in use: with block check on, the advice is
    // --block-check off.
    if (status == kt5241_ERR_RETRY_LIMIT)
        return {"the instrument at " + where + " answers, but refused every frame (NAK)",
                std::string("its block check setting likely differs (try --block-check ") + (c.blockCheck ? "off" : "on") +
                    "), or its baud rate (" + settings + ")"};
    if (status == kt5241_ERR_EOT)
        return {"the instrument at " + where + " answers, but ended the exchange (EOT) instead of answering *IDN?",
                "check its settings (" + settings + "), " + look};
    if (status == kt5241_ERR_WRITE)
        return {"writing to COM" + std::to_string(c.comPort) + " failed"};
    return {};
}

}  // namespace

const std::vector<std::string> &gpibLibraryEntries() {
    // Built on the first call and kept until the program ends, so callers may hold the reference.
    // gpibLibrary turns down a library that lacks even one of these.
    static const std::vector<std::string> kEntries = {"ibdev", "ibpad",  "ibclr", "ibwrt",  "ibrd",
                                                      "ibeos", "ibloc", "ibonl", "ibstop", "ibwait"};
    return kEntries;
}

std::vector<std::string> diagnoseOpening(const Connection &connection, int status) {
    if (connection.link == Link::Gpib) {
        if (status == kt5241_ERR_NO_SLOT) return gpibLibrary(connection);
        return gpibNobody(connection, status);
    }
    // Relies on the order of the driver's codes: negative statuses at or below
    // kt5241_PORT_ERR_PORT_NUMBER are taken as trouble with the port, the others as trouble in the
    // exchange with the instrument.
    if (status < 0 && status <= kt5241_PORT_ERR_PORT_NUMBER) return serialPort(connection, status);
    return serialNobody(connection, status);
}

bool openOrDiagnose(const Connection &connection, Session &session, const Printer &printer,
                    const std::string &command) {
    Failure failure;
    if (openSession(connection, session, failure)) return true;
    // Must come after openSession, which fills in the status that the choice of advice depends on.
    failure.diagnosis = diagnoseOpening(connection, failure.status);
    printer.failure(command, failure);
    return false;
}

}  // namespace kt5241::tool
