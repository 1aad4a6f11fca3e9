// The options of the command line: one table, from which parseInvocation
// reads them and optionsHelp() writes their help.
#include <kt5241/client/units.h>
#include <kt5241/client/vocabulary.h>

#include <algorithm>
#include <iterator>

#include "cli.h"

namespace kt5241::tool {

const char kProgramUsage[] = "kt5241 [OPTIONS] COMMAND [ARGS] [+ COMMAND [ARGS]]...";

namespace {

// baud() accepts these rates alone. Its message and the help of --baud spell the list out again,
// so a change here must be made in both texts too.
const int kBaudRates[] = {1200, 1800, 2400, 4800, 9600, 19200};

// What an option needs besides itself.
enum class Needs { Nothing, Serial, Simulator, Gateway };

// Carries what the Apply functions fill in. The two flags are needed because the numbers in the
// connection cannot tell a given value from a default; checkTogether refuses the pair, and
// parseInvocation derives the link from them.
struct ParseState {
    Invocation &out;
    bool gpibGiven = false;
    bool serialGiven = false;
};

// Takes an option's value (or, for a flag, nothing); the message when it is wrong.
using Apply = std::optional<std::string> (*)(const std::string &value, ParseState &state);

// One row serves parsing and help alike: readOption refuses a value when `value` is nullptr and
// records the name under `needs`; optionsHelp prints the row under the Group whose name equals
// `group`.
struct Option {
    const char *name;
    const char *value;  // "ADDRESS"; nullptr for a flag
    const char *group;
    Needs needs;
    Apply apply;
    const char *help;  // its lines, without the option's column
};

struct Group {
    const char *name;
    const char *heading;
};

// The order here is the order of the help. An option whose group matches no name here would still
// be parsed but be missing from the help.
const Group kGroups[] = {
    {"connection", "Connection (one of --gpib, --serial; --sim alone means --gpib 5):"},
    {"settings", "Settings:"},
    {"output", "Output:"},
    {"simulator", "Simulator:"},
    {"panel", "Panel:"},
    {"gateway", "Gateway (serve, panel --serve):"},
    {"other", "Other:"},
};

// Like the other Apply functions, writes to the Invocation only once the value has passed. A
// repeated option overwrites, so --gpib 5 --gpib 7 leaves 7; the functions that use push_back
// collect instead.
std::optional<std::string> gpib(const std::string &value, ParseState &s) {
    const auto address = parseInteger(value, 0, 30);
    if (!address) return "--gpib: '" + value + "' is not a GPIB primary address 0..30";
    s.out.connection.gpibAddress = *address;
    s.gpibGiven = true;
    return std::nullopt;
}

// The prefix is optional: "COM3" becomes "com3", then "3", then 3. A bare "com" leaves an empty
// string, which parseInteger refuses. For a text shorter than three characters compare() is merely
// unequal, so "3" goes on as it is.
std::optional<std::string> serial(const std::string &value, ParseState &s) {
    std::string port = client::lowerWord(value);
    if (port.compare(0, 3, "com") == 0) port = port.substr(3);
    const auto number = parseInteger(port, 1, 4);
    if (!number) return "--serial: '" + value + "' is not a port COM1..COM4";
    s.out.connection.comPort = *number;
    s.serialGiven = true;
    return std::nullopt;
}

std::optional<std::string> baud(const std::string &value, ParseState &s) {
    const auto rate = parseInteger(value, 1, 1000000);
    if (!rate || std::find(std::begin(kBaudRates), std::end(kBaudRates), *rate) == std::end(kBaudRates))
        return "--baud: '" + value + "' is not one of 1200, 1800, 2400, 4800, 9600, 19200";
    s.out.connection.baud = *rate;
    return std::nullopt;
}

std::optional<std::string> timeout(const std::string &value, ParseState &s) {
    const auto seconds = parseSeconds(value);
    // Written as !(x > 0.0) so that a NaN would be refused too, where x <= 0.0 would let it pass.
    // "0" is refused, 72000 is allowed.
    if (!seconds || !(*seconds > 0.0) || *seconds > 72000.0)
        return "--timeout: '" + value + "' is not a time-out above 0 and up to 72000 s";
    s.out.connection.timeout = *seconds;
    // Kept apart from the value, so that a written 1 s can be told from the default; the help
    // gives scan a default of its own.
    s.out.timeoutGiven = true;
    return std::nullopt;
}

std::optional<std::string> blockCheck(const std::string &value, ParseState &s) {
    const std::string word = client::lowerWord(value);
    if (word != "on" && word != "off") return "--block-check: on or off, not '" + value + "'";
    s.out.connection.blockCheck = word == "on";
    return std::nullopt;
}

std::optional<std::string> lineAddress(const char *option, const std::string &value, int &target) {
    const auto address = parseInteger(value, 0, 15);
    if (!address) return std::string(option) + ": '" + value + "' is not an address 0..15";
    target = *address;
    return std::nullopt;
}

std::optional<std::string> group(const std::string &value, ParseState &s) {
    return lineAddress("--group", value, s.out.connection.group);
}

std::optional<std::string> user(const std::string &value, ParseState &s) {
    return lineAddress("--user", value, s.out.connection.user);
}

std::optional<std::string> reset(const std::string &, ParseState &s) {
    s.out.reset = true;
    return std::nullopt;
}

std::optional<std::string> noVerify(const std::string &, ParseState &s) {
    s.out.verify = false;
    return std::nullopt;
}

std::optional<std::string> json(const std::string &, ParseState &s) {
    s.out.json = true;
    return std::nullopt;
}

std::optional<std::string> sim(const std::string &, ParseState &s) {
    s.out.sim.enabled = true;
    return std::nullopt;
}

std::optional<std::string> simGpibLibrary(const std::string &value, ParseState &s) {
    s.out.sim.gpibLibrary = value;
    return std::nullopt;
}

std::optional<std::string> simControl(const std::string &value, ParseState &s) {
    s.out.sim.controls.push_back(value);
    return std::nullopt;
}

std::optional<std::string> simLog(const std::string &value, ParseState &s) {
    if (value.empty()) return std::string("--sim-log needs a file name (or -)");
    s.out.sim.logPath = value;
    return std::nullopt;
}

// An empty value must be refused, since checkTogether reads an empty `listen` as --listen not
// given; the same holds for --serve-listen. HOST:PORT is not taken apart here.
std::optional<std::string> listen(const std::string &value, ParseState &s) {
    if (value.empty()) return std::string("--listen needs HOST:PORT, e.g. 127.0.0.1:8241");
    s.out.listen = value;
    return std::nullopt;
}

// Kept as written: whether "5" or "1,2" is right depends on the link, and --serial may come later
// on the line. readInstruments reads the texts once the link is settled.
std::optional<std::string> instrument(const std::string &value, ParseState &s) {
    s.out.instrumentsWritten.push_back(value);
    return std::nullopt;
}

std::optional<std::string> allow(const std::string &value, ParseState &s) {
    if (value.empty()) return std::string("--allow needs an address block, e.g. 10.0.0.0/8");
    s.out.allow.push_back(value);
    return std::nullopt;
}

std::optional<std::string> maxClients(const std::string &value, ParseState &s) {
    const auto most = parseInteger(value, 1, 256);
    if (!most) return "--max-clients: '" + value + "' is not a number 1..256";
    s.out.maxClients = *most;
    return std::nullopt;
}

std::optional<std::string> lineDeadline(const std::string &value, ParseState &s) {
    const auto seconds = parseSeconds(value);
    if (!seconds || !(*seconds >= 0.01) || *seconds > 3600.0)
        return "--line-deadline: '" + value + "' is not a time from 10 ms to 3600 s";
    s.out.lineDeadline = *seconds;
    return std::nullopt;
}

std::optional<std::string> serve(const std::string &, ParseState &s) {
    s.out.serve = true;
    return std::nullopt;
}

std::optional<std::string> serveListen(const std::string &value, ParseState &s) {
    if (value.empty()) return std::string("--serve-listen needs HOST:PORT, e.g. 127.0.0.1:5025");
    s.out.serveListen = value;
    return std::nullopt;
}

std::optional<std::string> version(const std::string &, ParseState &s) {
    s.out.version = true;
    return std::nullopt;
}

// Row order matters for the help alone, since findOption compares whole names. A '\n' in a help
// text starts a line that optionLines indents. The defaults named in the texts are only words: no
// row sets one, so they must be kept in step by hand.
const Option kOptions[] = {
    {"--gpib", "ADDRESS", "connection", Needs::Nothing, gpib, "GPIB primary address 0..30"},
    {"--serial", "COMn", "connection", Needs::Nothing, serial,
     "RS-232 port COM1..COM4 (or 1..4); the device is taken\nfrom the environment variable KT5241_COMn"},
    {"--baud", "N", "connection", Needs::Serial, baud, "1200, 1800, 2400, 4800, 9600 or 19200 (default 9600)"},
    {"--timeout", "T", "connection", Needs::Serial, timeout,
     "port time-out, e.g. 1, 0.5s, 250ms (default 1 s;\nscan: 0.05 s plus the 100 characters of the longest\n"
     "answer at the baud rate)"},
    {"--block-check", "on|off", "connection", Needs::Serial, blockCheck,
     "block check character in every frame (default on)"},
    {"--group", "G", "connection", Needs::Serial, group,
     "the instrument's group address on the line, 0..15\n(default 1)"},
    {"--user", "U", "connection", Needs::Serial, user, "the instrument's user address on the line, 0..15\n(default 2)"},
    {"--reset", nullptr, "connection", Needs::Nothing, reset, "reset the instrument (*RST) when opening it"},
    {"--no-verify", nullptr, "settings", Needs::Nothing, noVerify,
     "do not ask the instrument (*ESR?, its error queue)\nwhether a setting was executed; over RS-232 the\n"
     "driver only knows that the message arrived"},
    {"--json", nullptr, "output", Needs::Nothing, json, "one JSON object per command on standard output"},
    {"--sim", nullptr, "simulator", Needs::Nothing, sim,
     "run against a simulated instrument started by the tool\nat the given address (a fresh one every run)"},
    {"--sim-gpib-library", "P", "simulator", Needs::Simulator, simGpibLibrary,
     "the simulated GPIB library (default: the one next to\nthe program, else the one installed with it; also\n"
     "KT5241_SIM_GPIB_LIBRARY)"},
    {"--sim-control", "REQUEST", "simulator", Needs::Simulator, simControl,
     "a control request to the simulator before the first\ncommand, e.g. \"load all 10\" (repeatable)"},
    {"--sim-log", "FILE", "simulator", Needs::Simulator, simLog,
     "write the messages the simulated instrument received,\none a line, to FILE (- for standard error)"},
    {"--listen", "HOST:PORT", "panel", Needs::Nothing, listen,
     "where the panel listens (default 127.0.0.1:8241; port 0:\na free one); beyond loopback it needs a token.\n"
     "serve: the first instrument's socket (default\n127.0.0.1:5025, the next instruments the next ports;\n"
     "port 0: a free one each); beyond loopback it needs --allow"},
    {"--serve", nullptr, "panel", Needs::Nothing, serve,
     "the panel serves its instrument on the network as\nserve does, in the same process (see --serve-listen)"},
    {"--instrument", "ADDRESS", "gateway", Needs::Gateway, instrument,
     "an instrument to serve (repeatable): a GPIB address,\nor G,U on the serial line; default: the connection's"},
    {"--serve-listen", "HOST:PORT", "gateway", Needs::Gateway, serveListen,
     "where panel --serve listens (default 127.0.0.1:5025)"},
    {"--allow", "CIDR", "gateway", Needs::Gateway, allow,
     "client addresses served, e.g. 10.0.0.0/8 or 192.168.1.7\n(repeatable); required beyond loopback, where all\n"
     "others are closed at once"},
    {"--max-clients", "N", "gateway", Needs::Gateway, maxClients,
     "connections at once per instrument (default 8); more\nare closed at once"},
    {"--line-deadline", "T", "gateway", Needs::Gateway, lineDeadline,
     "from a line's first byte to its line feed, e.g. 5,\n500ms (default 5 s); a slower client is closed"},
    {"--version", nullptr, "other", Needs::Nothing, version, "the tool's version"},
};

constexpr std::size_t kHelpColumn = 25;

const Option *findOption(const std::string &name) {
    for (const Option &option : kOptions)
        if (name == option.name) return &option;
    return nullptr;
}

std::string optionLines(const char *head, const char *help) {
    std::string text = std::string("  ") + head;
    // Pads to the help column, or by one space when the head reaches it. "  --gpib ADDRESS" has 16
    // characters and gets 9 spaces; "  --serve-listen HOST:PORT" has 26 and gets 1, so its help
    // begins two columns late.
    text.append(text.size() + 1 < kHelpColumn ? kHelpColumn - text.size() : 1, ' ');
    for (const char *c = help; *c; ++c) {
        text += *c;
        if (*c == '\n') text.append(kHelpColumn, ' ');
    }
    return text + "\n";
}

// The parser's position: the command being read, and whether a '+' waits
// for the next one.
struct Reader {
    const std::vector<std::string> &args;
    std::size_t i = 0;
    bool inCommand = false;
    bool afterPlus = false;
    // Indexed by the enumerator's number, so a fifth enumerator of Needs would need a fifth list.
    // checkTogether names the first entry in its message.
    std::vector<std::string> needing[4];  // the options given that need something, by Needs
};

// The command an error is reported under: the last one begun, even after a '+', or empty when none
// has been read.
std::string currentCommand(const Invocation &out) { return out.calls.empty() ? "" : out.calls.back().name; }

// "--name", "--name=value" or "--name value".
std::optional<std::string> readOption(Reader &r, ParseState &state) {
    const std::string &arg = r.args[r.i];
    std::string name = arg, value;
    // Only the first '=' separates, so "--sim-control=a=b" has the value "a=b". "--gpib=" counts
    // as having a value, an empty one, and does not reach for the next argument.
    const std::size_t eq = arg.find('=');
    const bool hasValue = eq != std::string::npos;
    if (hasValue) {
        name = arg.substr(0, eq);
        value = arg.substr(eq + 1);
    }
    const Option *option = findOption(name);
    if (!option) return "unknown option '" + name + "'";
    if (!option->value && hasValue) return name + " takes no value";
    if (option->value && !hasValue) {
        if (r.i + 1 >= r.args.size()) return name + " needs a value";
        // Steps onto the value, so that the loop in parseInvocation then goes past it. The
        // argument is taken whatever it looks like: after --sim-log, even "+" is a file name.
        value = r.args[++r.i];
    }
    // Noted for checkTogether, because what an option needs may come later: "--baud 9600 --serial
    // 1" is as good as the other order.
    r.needing[static_cast<int>(option->needs)].push_back(name);
    return option->apply(value, state);
}

// A word opens a command or, inside one, is its argument: "a 1 + b" gives a with the argument "1",
// and b with none. Nothing else clears afterPlus, so a '+' followed only by options still counts
// as waiting for its command.
void readWord(Reader &r, Invocation &out) {
    const std::string &arg = r.args[r.i];
    if (!r.inCommand) {
        out.calls.push_back(CommandCall{arg, {}, false});
        r.inCommand = true;
        r.afterPlus = false;
    } else {
        out.calls.back().args.push_back(arg);
    }
}

// What holds for the line as a whole.
std::optional<UsageError> checkTogether(const Reader &r, const ParseState &state) {
    const Invocation &out = state.out;
    if (r.afterPlus) return UsageError{currentCommand(out), "a command must follow '+'"};
    if (state.gpibGiven && state.serialGiven) return UsageError{"", "give either --gpib or --serial, not both"};
    const auto &serialOptions = r.needing[static_cast<int>(Needs::Serial)];
    const auto &simOptions = r.needing[static_cast<int>(Needs::Simulator)];
    if (!state.serialGiven && !serialOptions.empty())
        return UsageError{"", serialOptions.front() + " applies to the serial line: add --serial COMn"};
    if (!out.sim.enabled && !simOptions.empty())
        return UsageError{"", simOptions.front() + " applies to the simulator: add --sim"};
    // Both names count only on a line of one command, so --listen is refused for "scan + serve".
    const bool alone = out.calls.size() == 1;
    const bool panel = alone && out.calls.front().name == "panel";
    const bool serving = alone && out.calls.front().name == "serve";
    if (!out.listen.empty() && !panel && !serving)
        return UsageError{currentCommand(out), "--listen applies to the panel command or to serve"};
    if (out.serve && !panel) return UsageError{currentCommand(out), "--serve applies to the panel command"};
    const auto &gatewayOptions = r.needing[static_cast<int>(Needs::Gateway)];
    // Lets serve and panel --serve through; the next two checks narrow that, --instrument to serve
    // and --serve-listen to panel. The latter can test `panel` alone because a panel without
    // --serve has been turned away here.
    if (!gatewayOptions.empty() && !serving && !(panel && out.serve))
        return UsageError{currentCommand(out), gatewayOptions.front() + " applies to serve and panel --serve"};
    if (!out.instrumentsWritten.empty() && !serving)
        return UsageError{currentCommand(out), "--instrument applies to serve; the panel serves its own instrument"};
    if (!out.serveListen.empty() && !panel)
        return UsageError{currentCommand(out), "--serve-listen applies to panel --serve; serve takes --listen"};
    if (!out.sim.gpibLibrary.empty() && state.serialGiven)
        return UsageError{"", "--sim-gpib-library applies to GPIB, not to --serial"};
    return std::nullopt;
}

// --instrument: GPIB addresses, or group,user pairs on the line of --serial,
// each with the connection's other settings.
std::optional<UsageError> readInstruments(Invocation &out) {
    for (const std::string &written : out.instrumentsWritten) {
        Connection c = out.connection;
        const std::size_t comma = written.find(',');
        // Without a comma, substr(0, npos) is the whole text. On the serial line "1,2" gives group
        // 1 and user 2, while "1" is refused for want of a user. On GPIB "7" is address 7 and
        // "1,2" is refused. "1,2,3" fails on the serial line too, as "2,3" is no integer.
        std::optional<int> first = parseInteger(written.substr(0, comma), 0, c.link == Link::Gpib ? 30 : 15);
        std::optional<int> second =
            comma == std::string::npos ? std::nullopt : parseInteger(written.substr(comma + 1), 0, 15);
        if (c.link == Link::Gpib && first && comma == std::string::npos) {
            c.gpibAddress = *first;
        } else if (c.link == Link::Serial && first && second) {
            c.group = *first;
            c.user = *second;
        } else {
            return UsageError{"serve", "--instrument: '" + written + "' is not " +
                                           (c.link == Link::Gpib ? "a GPIB primary address 0..30"
                                                                 : "a group,user pair 0..15,0..15 (e.g. 1,2)")};
        }
        // Compares the connections' descriptions, not the written texts, so "5" and "05" are
        // caught as the same GPIB address.
        for (const Connection &other : out.instruments)
            if (client::describe(other) == client::describe(c))
                return UsageError{"serve", "--instrument: " + client::describe(c) + " is named twice"};
        out.instruments.push_back(c);
    }
    return std::nullopt;
}

}  // namespace

// Reads the line in one pass and then judges it as a whole, because options may stand anywhere,
// even between a command's words. The first error ends the work, and `out` then holds what was
// read up to there.
std::optional<UsageError> parseInvocation(const std::vector<std::string> &args, Invocation &out) {
    out = Invocation{};
    ParseState state{out};
    Reader r{args, 0, false, false, {}};
    for (; r.i < args.size(); ++r.i) {
        const std::string &arg = args[r.i];
        if (arg == "+") {
            if (!r.inCommand) return UsageError{currentCommand(out), "'+' must stand between two commands"};
            // From here to the next word, --help is the program's and no longer the last
            // command's.
            r.inCommand = false;
            r.afterPlus = true;
        } else if (arg == "--help" || arg == "-h") {
            (r.inCommand ? out.calls.back().help : out.help) = true;
        } else if (arg.size() > 2 && arg.compare(0, 2, "--") == 0) {
            if (auto message = readOption(r, state)) return UsageError{currentCommand(out), *message};
        } else {
            // Also takes words with a single dash, such as "-5", and a bare "--", which the test
            // above does not count as options.
            readWord(r, out);
        }
    }
    if (auto error = checkTogether(r, state)) return error;
    // Must follow checkTogether, which rules out --gpib with --serial, and precede
    // readInstruments, which copies the connection and goes by its link. Without either option the
    // link is GPIB, and linkGiven tells this from a written --gpib.
    out.connection.link = state.serialGiven ? Link::Serial : Link::Gpib;
    out.linkGiven = state.gpibGiven || state.serialGiven;
    return readInstruments(out);
}

std::string optionsHelp() {
    std::string text;
    for (const Group &g : kGroups) {
        text += std::string(g.heading) + "\n";
        for (const Option &option : kOptions) {
            if (std::string(option.group) != g.name) continue;
            const std::string head = std::string(option.name) + (option.value ? std::string(" ") + option.value : "");
            text += optionLines(head.c_str(), option.help);
        }
        // --help has no row in kOptions because parseInvocation handles it itself, so its line is
        // added by hand.
        if (std::string(g.name) == "other")
            text += optionLines("--help, -h", "this text; COMMAND --help for a command");
    }
    return text;
}

// Seconds unless the unit says otherwise: "250ms" gives 250 * 1e-3 = 0.25, "0.5s" and "0.5" both
// give 0.5. Zero passes and there is no upper limit here; the callers set the range.
std::optional<double> parseSeconds(const std::string &written) {
    std::string_view text = written;
    double scale = 1.0;
    // "ms" has to be tried first, since it ends in 's' as well: "250ms" would otherwise become
    // "250m". The size tests leave at least one character before the unit.
    if (text.size() > 2 && text.substr(text.size() - 2) == "ms") {
        scale = 1e-3;
        text.remove_suffix(2);
    } else if (text.size() > 1 && text.back() == 's') {
        text.remove_suffix(1);
    }
    const std::optional<client::Decimal> number = client::parseDecimal(text);
    if (!number || number->negative) return std::nullopt;
    return number->toDouble() * scale;
}

// Digits only, without sign, space or unit, so the result is never negative. Leading zeros are
// allowed, "007" is 7, and both bounds are inclusive.
std::optional<int> parseInteger(const std::string &text, int low, int high) {
    // Nine digits reach 999999999 at most, which fits a 32-bit int, so the sum below cannot
    // overflow.
    if (text.empty() || text.size() > 9) return std::nullopt;
    int value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        value = value * 10 + (c - '0');
    }
    if (value < low || value > high) return std::nullopt;
    return value;
}

}  // namespace kt5241::tool
