/*
 * Turns the words after the program name into an Invocation: connection, simulator and output
 * settings plus a list of command calls. A single pass looks at each word as separator, help
 * request, option or command word, in that order, and the first problem ends it with a UsageError.
 * Options may stand before, between or after command words, so rules that tie two options together
 * wait until the pass is over. Until then local variables remember which link was chosen and which
 * serial or simulator options were seen.
 */
#include "cli.h"

#include <algorithm>
#include <cctype>
#include <iterator>

#include "units.h"

namespace kt5241::tool {

// The rates --baud accepts. Its error message spells out the same six, so a change here has to be
// made there too.
const int kBaudRates[6] = {1200, 1800, 2400, 4800, 9600, 19200};

const char kProgramUsage[] = "kt5241 [OPTIONS] COMMAND [ARGS] [+ COMMAND [ARGS]]...";

const char kOptionsHelp[] =
    "Connection (one of --gpib, --serial; --sim alone means --gpib 5):\n"
    "  --gpib ADDRESS         GPIB primary address 0..30\n"
    "  --serial COMn          RS-232 port COM1..COM4 (or 1..4); the device is taken\n"
    "                         from the environment variable KT5241_COMn\n"
    "  --baud N               1200, 1800, 2400, 4800, 9600 or 19200 (default 9600)\n"
    "  --timeout T            port time-out, e.g. 1, 0.5s, 250ms (default 1 s;\n"
    "                         scan: 0.05 s plus the 100 characters of the longest\n"
    "                         answer at the baud rate)\n"
    "  --block-check on|off   block check character in every frame (default on)\n"
    "  --group G, --user U    the instrument's addresses on the line, 0..15\n"
    "                         (default group 1, user 2)\n"
    "  --reset                reset the instrument (*RST) when opening it\n"
    "Settings:\n"
    "  --no-verify            do not ask the instrument (*ESR?, its error queue)\n"
    "                         whether a setting was executed; over RS-232 the\n"
    "                         driver only knows that the message arrived\n"
    "Output:\n"
    "  --json                 one JSON object per command on standard output\n"
    "Simulator:\n"
    "  --sim                  run against a simulated instrument started by the tool\n"
    "                         at the given address (a fresh one every run)\n"
    "  --sim-gpib-library P   the simulated GPIB library (default: the one next to\n"
    "                         the program, else the one installed with it; also\n"
    "                         KT5241_SIM_GPIB_LIBRARY)\n"
    "  --sim-control REQUEST  a control request to the simulator before the first\n"
    "                         command, e.g. \"load all 10\" (repeatable)\n"
    "  --sim-log FILE         write the messages the simulated instrument received,\n"
    "                         one a line, to FILE (- for standard error)\n"
    "Panel:\n"
    "  --listen HOST:PORT     where the panel listens (default 127.0.0.1:8241; port 0:\n"
    "                         a free one); beyond loopback it needs a token\n"
    "Other:\n"
    "  --help, -h             this text; COMMAND --help for a command\n"
    "  --version              the tool's version\n";

namespace {

// Works on a copy, so the caller still has the text as typed for its error messages. The cast to
// unsigned char is needed because std::tolower is undefined for negative values, which a plain
// char can hold for bytes above 127.
std::string lower(std::string text) {
    for (char &c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

// parseInvocation collects the options named here and refuses the first of them if no --serial was
// given. That includes --timeout, which is therefore refused on a GPIB connection.
bool serialOnly(const std::string &option) {
    return option == "--baud" || option == "--timeout" || option == "--block-check" || option == "--group" ||
           option == "--user";
}

}  // namespace

// Returns nullopt when all words were accepted. The output is reset first, so nothing survives
// from an earlier call; after an error it holds whatever was read up to that point and should not
// be used.
std::optional<UsageError> parseInvocation(const std::vector<std::string> &args, Invocation &out) {
    out = Invocation{};
    bool inCommand = false;
    bool afterPlus = false;
    bool gpibGiven = false, serialGiven = false;
    std::vector<std::string> serialOptions, simOptions;
    // Reads the list when it is called, so an error names the latest command at that moment, or
    // none before the first one.
    auto current = [&out]() -> std::string { return out.calls.empty() ? "" : out.calls.back().name; };

    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string &arg = args[i];
        auto error = [&](const std::string &message) { return UsageError{current(), message}; };

        // Only a word that is exactly "+" separates commands. At the start, or straight after
        // another "+", no command is open and it is an error.
        if (arg == "+") {
            if (!inCommand) return error("'+' must stand between two commands");
            inCommand = false;
            afterPlus = true;
            continue;
        }
        // Goes to the command being read. Before the first command or just after a "+" there is
        // none, and the request is for the program's help.
        if (arg == "--help" || arg == "-h") {
            if (inCommand) out.calls.back().help = true;
            else out.help = true;
            continue;
        }
        // A word with a single dash is not an option, so the value in "volt -3.3V" reaches the
        // command. A bare "--" is too short and counts as an ordinary word as well.
        if (arg.size() > 2 && arg.compare(0, 2, "--") == 0) {
            std::string option = arg, value;
            bool hasValue = false;
            // Splits at the first '=' only: "--sim-control=a=b" has the value "a=b".
            if (std::size_t eq = arg.find('='); eq != std::string::npos) {
                option = arg.substr(0, eq);
                value = arg.substr(eq + 1);
                hasValue = true;
            }
            auto takeValue = [&]() -> bool {
                if (hasValue) return true;
                if (i + 1 >= args.size()) return false;
                // Moves the loop's own index, so the next word is used up as the value whatever it
                // looks like, even if it starts with dashes.
                value = args[++i];
                return true;
            };
            auto flag = [&](bool &target) -> std::optional<UsageError> {
                if (hasValue) return error(option + " takes no value");
                target = true;
                return std::nullopt;
            };
            static const char *const kValued[] = {"--gpib",  "--serial", "--baud",  "--timeout",
                                                  "--block-check", "--group", "--user", "--sim-gpib-library",
                                                  "--sim-control", "--sim-log", "--listen"};
            bool valued = std::find(std::begin(kValued), std::end(kValued), option) != std::end(kValued);
            // The value is fetched before the branches below, which just use it. A new option that
            // takes a value must be listed in kValued, or "--option value" would leave value empty
            // and treat the next word as a command or argument.
            if (valued && !takeValue()) return error(option + " needs a value");
            if (serialOnly(option)) serialOptions.push_back(option);
            // The hyphen at the end keeps --sim itself out of the list.
            if (option.compare(0, 6, "--sim-") == 0) simOptions.push_back(option);

            if (option == "--gpib") {
                auto address = parseInteger(value, 0, 30);
                if (!address) return error("--gpib: '" + value + "' is not a GPIB primary address 0..30");
                out.connection.gpibAddress = *address;
                gpibGiven = true;
            } else if (option == "--serial") {
                std::string port = lower(value);
                // "COM3", "com3" and "3" all end up as 3.
                if (port.compare(0, 3, "com") == 0) port = port.substr(3);
                auto number = parseInteger(port, 1, 4);
                if (!number) return error("--serial: '" + value + "' is not a port COM1..COM4");
                out.connection.comPort = *number;
                serialGiven = true;
            } else if (option == "--baud") {
                auto baud = parseInteger(value, 1, 1000000);
                if (!baud || std::find(std::begin(kBaudRates), std::end(kBaudRates), *baud) == std::end(kBaudRates))
                    return error("--baud: '" + value + "' is not one of 1200, 1800, 2400, 4800, 9600, 19200");
                out.connection.baud = *baud;
            } else if (option == "--timeout") {
                auto seconds = parseSeconds(value);
                // Written as a negation so that NaN, which fails every comparison, is refused too.
                if (!seconds || !(*seconds > 0.0) || *seconds > 72000.0)
                    return error("--timeout: '" + value + "' is not a time-out above 0 and up to 72000 s");
                out.connection.timeout = *seconds;
                out.connection.timeoutGiven = true;
            } else if (option == "--block-check") {
                std::string word = lower(value);
                if (word != "on" && word != "off") return error("--block-check: on or off, not '" + value + "'");
                out.connection.blockCheck = word == "on";
            } else if (option == "--group" || option == "--user") {
                auto address = parseInteger(value, 0, 15);
                if (!address) return error(option + ": '" + value + "' is not an address 0..15");
                (option == "--group" ? out.connection.group : out.connection.user) = *address;
            } else if (option == "--reset") {
                if (auto e = flag(out.connection.reset)) return e;
            } else if (option == "--json") {
                if (auto e = flag(out.json)) return e;
            } else if (option == "--no-verify") {
                // flag can only set its target to true, while verify has to become false, so a
                // throwaway variable takes its place.
                bool skip = false;
                if (auto e = flag(skip)) return e;
                out.verify = false;
            } else if (option == "--sim") {
                if (auto e = flag(out.sim.enabled)) return e;
            } else if (option == "--version") {
                if (auto e = flag(out.version)) return e;
            } else if (option == "--sim-gpib-library") {
                out.sim.gpibLibrary = value;
            } else if (option == "--sim-control") {
                out.sim.controls.push_back(value);
            } else if (option == "--listen") {
                if (value.empty()) return error("--listen needs HOST:PORT, e.g. 127.0.0.1:8241");
                out.listen = value;
            } else if (option == "--sim-log") {
                if (value.empty()) return error("--sim-log needs a file name (or -)");
                out.sim.logPath = value;
            } else {
                return error("unknown option '" + option + "'");
            }
            continue;
        }
        if (!inCommand) {
            // The first plain word after the start or a "+" names a command, and later ones are
            // its arguments: "volt 1.5V + volt" gives two calls, the first with one argument.
            out.calls.push_back(CommandCall{arg, {}, false});
            inCommand = true;
            afterPlus = false;
        } else {
            out.calls.back().args.push_back(arg);
        }
    }
    // Still set when no command word came after the last "+". Options placed there do not clear
    // it.
    if (afterPlus) return UsageError{current(), "a command must follow '+'"};
    if (gpibGiven && serialGiven) return UsageError{"", "give either --gpib or --serial, not both"};
    // With neither option the link is GPIB; linkGiven lets later code tell this default from an
    // explicit choice.
    out.connection.link = serialGiven ? Link::Serial : Link::Gpib;
    out.linkGiven = gpibGiven || serialGiven;
    // Checked after the loop so that "--baud 9600 --serial COM1" works in either order.
    if (!serialGiven && !serialOptions.empty())
        return UsageError{"", serialOptions.front() + " applies to the serial line: add --serial COMn"};
    if (!out.sim.enabled && !simOptions.empty())
        return UsageError{"", simOptions.front() + " applies to the simulator: add --sim"};
    if (!out.listen.empty() && (out.calls.size() != 1 || out.calls.front().name != "panel"))
        return UsageError{current(), "--listen applies to the panel command alone"};
    if (!out.sim.gpibLibrary.empty() && serialGiven)
        return UsageError{"", "--sim-gpib-library applies to GPIB, not to --serial"};
    return std::nullopt;
}

}  // namespace kt5241::tool
