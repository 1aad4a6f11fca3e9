/*
 * Turns the status of a failed opening into lines for the user: what was found, then mostly what
 * to do about it. diagnoseOpening() chooses by link and status between trouble with the library or
 * port and an instrument that did not answer. Much of the evidence is gathered afresh, by loading
 * the library or opening the device again, so it shows the system as it is now and not at the
 * moment of the failure. On a serial line the time the opening took also counts, as it tells a
 * silent line from an answered select.
 */
#include "kt5241/client/diagnosis.h"

#include <kt5241.h>

#include <cstdio>

#include "kt5241/client/status_words.h"
#include "system_probe.h"

namespace kt5241::client {

namespace {

// The separator goes before every item but the first, so one item stands alone and an empty list
// gives an empty text.
std::string joined(const std::vector<std::string> &items, const char *separator) {
    std::string text;
    for (std::size_t i = 0; i < items.size(); ++i) text += (i ? separator : "") + items[i];
    return text;
}

// %g drops trailing zeros: 0.5 gives "0.5 s" and 10.0 gives "10 s".
std::string seconds(double value) {
    char text[32];
    std::snprintf(text, sizeof text, "%g s", value);
    return text;
}

// ---- GPIB -------------------------------------------------------------------

// The library named by KT5241_GPIB_LIBRARY: empty when it loads and has
// every entry, else the lines that say why not.
std::vector<std::string> namedLibrary(const std::string &named, const std::vector<std::string> &names) {
    // Loading and having the entries are told apart, because a file can load well and still be
    // some other library.
    const LibraryLoad load = tryLoadLibrary(named, gpibLibraryEntries());
    if (!load.loaded)
        return {"KT5241_GPIB_LIBRARY names " + named + ", which cannot be loaded: " + load.error,
                "name the NI-488.2 library file of your GPIB board there, or unset it to let the driver look for " +
                    joined(names, ", then ")};
    if (!load.missing.empty())
        return {"KT5241_GPIB_LIBRARY names " + named + ", which loads but is not an NI-488.2 library: it lacks " +
                    joined(load.missing, ", "),
                "name the NI-488.2 library file of your GPIB board there"};
    return {};
}

// The first of the driver's default files that loads with every entry;
// empty with `reasons` when none does.
std::string defaultLibrary(const std::vector<std::string> &names, std::vector<std::string> &reasons) {
    // The order of the names decides, and the search stops at the first fit. Each file passed over
    // leaves its reason, which the caller shows only when none fits.
    for (const std::string &name : names) {
        const LibraryLoad load = tryLoadLibrary(name, gpibLibraryEntries());
        if (load.loaded && load.missing.empty()) return name;
        reasons.push_back(name + (load.loaded ? " loads but lacks " + joined(load.missing, ", ") : ": " + load.error));
    }
    return "";
}

std::vector<std::string> gpibLibrary(const Connection &c) {
    const std::vector<std::string> names = gpibLibraryNames();
    const std::string named = environmentValue("KT5241_GPIB_LIBRARY");
    std::string loadedFile = named;
    // A library named by the variable is the only one tried: if it fails, its lines are the answer
    // and the default files are not looked at.
    if (!named.empty()) {
        std::vector<std::string> lines = namedLibrary(named, names);
        if (!lines.empty()) return lines;
    } else {
        std::vector<std::string> reasons;
        loadedFile = defaultLibrary(names, reasons);
        // An empty name means that no default file fits. The example in the advice uses
        // names.front(), so the list of default names must not be empty.
        if (loadedFile.empty())
            return {"the GPIB library cannot be loaded: " + joined(reasons, "; "),
                    "install the NI-488.2 library of your GPIB board (on Linux: linux-gpib, which brings "
                    "libgpib.so.0), or point the driver at the library file with the environment variable "
                    "KT5241_GPIB_LIBRARY, e.g. KT5241_GPIB_LIBRARY=/path/to/" + names.front()};
    }
    // Reached only when a library loaded with all its entries, which rules out the library as the
    // cause and leaves the board, its configuration or the slots.
    return {"the GPIB library " + loadedFile + " loads, so the driver got no device descriptor for address " +
                std::to_string(c.gpibAddress) + " (or all ten instrument slots are taken)",
            "check that the GPIB board is installed, configured and online (linux-gpib: gpib_config)"};
}

std::vector<std::string> gpibNobody(const Connection &c, int status) {
    const std::string address = "GPIB address " + std::to_string(c.gpibAddress);
    const std::string look = "or look for it: kt5241 --gpib 0 scan";
    // The status shows how far the exchange got: a failed write means nobody took the message, a
    // failed read that somebody took it and stayed silent. Any other status but the device clear
    // gives no lines.
    if (status == kt5241_ERR_WRITE)
        return {"no instrument answered at " + address + ": nothing there took the message *IDN? (no listener)",
                "check the address set on the instrument, that it is switched on and its cable is in, " + look};
    if (status == kt5241_ERR_READ)
        return {"no instrument answered at " + address + ": something there took *IDN? but sent no answer within "
                "the 10 s time-out",
                "check that the instrument at that address is a kt5241 and is not busy, " + look};
    if (status == kt5241_ERR_DEVICE_CLEAR)
        return {"the device clear of the reset reached nothing at " + address,
                "check the address set on the instrument, " + look};
    return {};
}

// ---- serial -----------------------------------------------------------------

struct SerialDevice {
    std::string variable;  // KT5241_COMn
    std::string named;     // its value, empty when unset
    std::string path;      // the device the driver opens
};

SerialDevice serialDevice(const Connection &c) {
    SerialDevice d;
    d.variable = "KT5241_COM" + std::to_string(c.comPort);
    d.named = environmentValue(d.variable.c_str());
    // The variable goes before the default, and an empty value counts as not set.
    d.path = d.named.empty() ? defaultSerialDevice(c.comPort) : d.named;
    return d;
}

std::string deviceLine(const Connection &c, const SerialDevice &d) {
    return "COM" + std::to_string(c.comPort) + " is the device " + d.path +
           (d.named.empty() ? ", the driver's default (the environment variable " + d.variable + " names another)"
                            : ", named by the environment variable " + d.variable);
}

void addHolders(const std::string &path, std::vector<std::string> &lines) {
    lines.push_back("another program holds it: a line serves one program at a time");
    const std::vector<DeviceHolder> holders = deviceHolders(path);
    bool anyLock = false;
    // Needs a pass of its own, since the wording for a holder without a lock depends on whether
    // any holder has one, even one later in the list. With a lock somewhere it is "also open in",
    // without one "open in".
    for (const DeviceHolder &h : holders) anyLock = anyLock || h.locks;
    for (const DeviceHolder &h : holders) {
        const std::string who = "process " + std::to_string(h.pid) + " (" + h.command + ")";
        if (h.locks) lines.push_back("it is held by " + who);
        else lines.push_back(std::string(anyLock ? "it is also open in " : "it is open in ") + who);
    }
    // The port was reported busy, so an empty list does not mean that nobody holds it.
    if (holders.empty()) lines.push_back("the system does not tell this user which program that is");
}

void addOpenFailure(const SerialDevice &d, std::vector<std::string> &lines) {
    // Opens the device once more to learn the reason. The result can differ from the driver's
    // attempt, which is why success has a branch of its own below.
    const DeviceOpen open = tryOpenSerialDevice(d.path);
    if (!open.opened) {
        lines.push_back("opening it fails: " + open.error);
        if (open.permission)
            lines.push_back("this user may not open it: a member of the group that owns it (often dialout) may");
    } else if (!open.serialLine) {
        lines.push_back("it opens, but it is not a serial line: " + open.error);
    } else {
        lines.push_back("it opens as a serial line now: it may have been held or gone when the driver tried");
    }
    // Left out only when the user named the device and it opens as a serial line. A default device
    // gets the hint even when it opens, because it may be the wrong line.
    if (d.named.empty() || !open.opened || !open.serialLine)
        lines.push_back("set " + d.variable + " to the device of the instrument's line, e.g. " + d.variable + "=" +
                        exampleSerialDevice());
}

std::vector<std::string> serialPort(const Connection &c, int status) {
    const SerialDevice d = serialDevice(c);
    // The device line comes first whatever the status, and is all there is for a port status not
    // handled below.
    std::vector<std::string> lines{deviceLine(c, d)};
    if (status == kt5241_PORT_ERR_BUSY) addHolders(d.path, lines);
    else if (status == kt5241_PORT_ERR_OPEN || status == kt5241_PORT_ERR_NOT_SERIAL) addOpenFailure(d, lines);
    else if (status == kt5241_PORT_ERR_BAUD_RATE)
        lines.push_back("it does not take " + std::to_string(c.baud) + " baud");
    return lines;
}

std::string lineSettings(const Connection &c) {
    return "here " + std::to_string(c.baud) + " baud, block check " + (c.blockCheck ? "on" : "off");
}

std::string scanHint(const Connection &c) {
    return "or look for it: kt5241 --serial COM" + std::to_string(c.comPort) + " scan";
}

// The line went away under the exchange: the device no longer opens, or its
// other end hung up.
std::optional<std::vector<std::string>> vanishedLine(const Connection &c) {
    const SerialDevice d = serialDevice(c);
    // Only a device found gone counts here. When the opening fails for another reason, the caller
    // goes on with its own diagnosis.
    const DeviceOpen open = tryOpenSerialDevice(d.path);
    if (!open.gone) return std::nullopt;
    return std::vector<std::string>{
        "the line vanished during the exchange: the device hung up (" + d.path + ": " + open.error + ")",
        "an adapter was unplugged, or the program at the other end of a pseudo-terminal ended; reconnect the line "
        "and open the instrument again"};
}

std::vector<std::string> nobodyAnswered(const Connection &c) {
    return {"no instrument answered at " + describe(c) + " within the port time-out of " + seconds(c.timeout),
            "check the instrument's group and user addresses, its baud rate and block check setting (" +
                lineSettings(c) + ") and the cable, " + scanHint(c)};
}

// Whether a failed probe shows that something is there after all.
bool signOfLife(const Connection &c, const ProbeResult &p) {
    // A refusal of every frame and an EOT must come from the other end, so they count at once. A
    // failed read counts only if it took long enough for the select to have been answered.
    return p.status == kt5241_ERR_RETRY_LIMIT || p.status == kt5241_ERR_EOT ||
           (p.status == kt5241_ERR_READ && selectWasAnswered(c, p.seconds));
}

// The select got a reply, yet no answer came through: with the other block
// check setting it may; a second sign of life is asked for before anything
// is said to be there, so that one late wake-up of a busy machine does not
// make an instrument appear.
std::vector<std::string> answeredButUnusable(const FailedOpening &f, const BlockCheckProbe &probe) {
    const Connection &c = f.connection;
    const std::string where = describe(c);
    const char *asked = c.blockCheck ? "on" : "off";
    const char *other = c.blockCheck ? "off" : "on";
    // The probe may be empty; then there is no second attempt, and the general advice at the end
    // is given.
    if (probe) {
        // Only the block check changes in the copy, so a different outcome points to that setting.
        Connection flipped = c;
        flipped.blockCheck = !c.blockCheck;
        const ProbeResult again = probe(flipped);
        if (again.opened)
            return {"the instrument at " + where + " acknowledged *IDN? and answered, but with block check " + other +
                        ", not " + asked + ": " + again.identification,
                    std::string("use --block-check ") + other + " (the block check setting must be the instrument's)"};
        // The second attempt met silence, so the first sign is taken for a late wake-up and the
        // report is that nobody answered.
        if (!signOfLife(flipped, again)) return nobodyAnswered(c);
    }
    return {"something at " + where + " acknowledged *IDN? but sent no answer that came through",
            std::string("its block check setting likely differs (try --block-check ") + other +
                "), or its baud rate (" + lineSettings(c) + ")"};
}

std::vector<std::string> serialNobody(const FailedOpening &f, const BlockCheckProbe &probe) {
    const Connection &c = f.connection;
    const int status = f.status;
    const std::string where = describe(c);
    // Checked before the status is read as the instrument's doing, since a line that vanished ends
    // in the same errors as an instrument that is silent.
    if (status == kt5241_ERR_WRITE || status == kt5241_ERR_READ || status == kt5241_PORT_ERR_IO)
        if (std::optional<std::vector<std::string>> lines = vanishedLine(c)) return *lines;
    // The same status covers two cases, and only the time the opening took tells them apart.
    if (status == kt5241_ERR_READ)
        return selectWasAnswered(c, f.seconds) ? answeredButUnusable(f, probe) : nobodyAnswered(c);
    if (status == kt5241_ERR_RETRY_LIMIT)
        return {"the instrument at " + where + " answers, but refused every frame (NAK)",
                std::string("its block check setting likely differs (try --block-check ") +
                    (c.blockCheck ? "off" : "on") + "), or its baud rate (" + lineSettings(c) + ")"};
    if (status == kt5241_ERR_EOT)
        return {"the instrument at " + where + " answers, but ended the exchange (EOT) instead of answering *IDN?",
                "check its settings (" + lineSettings(c) + "), " + scanHint(c)};
    if (status == kt5241_ERR_WRITE) return {"writing to COM" + std::to_string(c.comPort) + " failed"};
    // An I/O error on a line that is still there ends here too, with no lines.
    return {};
}

}  // namespace

const std::vector<std::string> &gpibLibraryEntries() {
    // Both library checks compare against this list, so a file lacking even one of these is turned
    // down. Being static, it outlives the call that returns it.
    static const std::vector<std::string> kEntries = {"ibdev", "ibpad", "ibclr", "ibwrt",  "ibrd",
                                                      "ibeos", "ibloc", "ibonl", "ibstop", "ibwait"};
    return kEntries;
}

bool selectWasAnswered(const Connection &connection, double took) {
    // An unanswered select costs one time-out; an answered one is followed by the pause and then a
    // time-out of its own for the answer. With a time-out of 2 s and a pause of, say, 10 ms, 2.02
    // s means answered and 2.005 s means silence. Dividing by 1000.0 keeps the fraction of a
    // second.
    return took >= connection.timeout + kSELECT_REPLY_PAUSE_MS / 1000.0;
}

std::vector<std::string> diagnoseOpening(const FailedOpening &opening, const BlockCheckProbe &probe) {
    const Connection &c = opening.connection;
    if (c.link == Link::Gpib) {
        // Without a slot no message was sent, so the library and the board are examined instead of
        // the instrument.
        if (opening.status == kt5241_ERR_NO_SLOT) return gpibLibrary(c);
        return gpibNobody(c, opening.status);
    }
    // Relies on the port statuses being numbers at or below kt5241_PORT_ERR_PORT_NUMBER. The I/O
    // error is among them but goes to serialNobody(), which checks whether the line vanished.
    if (opening.status <= kt5241_PORT_ERR_PORT_NUMBER && opening.status != kt5241_PORT_ERR_IO)
        return serialPort(c, opening.status);
    return serialNobody(opening, probe);
}

}  // namespace kt5241::client
