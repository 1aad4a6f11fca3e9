// The table of the tool's commands, and the help made from it.
#include <cctype>

#include "commands.h"

#include "arguments.h"
#include "document_path.h"
#include "sim_system.h"

namespace kt5241::tool {

namespace {

// The prepare functions look at a call's words without carrying the command out. They return
// nullopt to accept the call, or the text that says why it is refused, and leave in Prepared what
// the command will need later. This one has nothing to leave there and does not depend on the
// options, so both parameters stay unnamed.
std::optional<std::string> prepareTerminal(const CommandCall &call, const Invocation &, Prepared &) {
    return noArguments(call);
}

// planScan does the work and fills out.scan. Every range is checked and the complete list of
// probes built before this returns, so a mistake in the second range is found before the first
// address is tried.
std::optional<std::string> prepareScan(const CommandCall &call, const Invocation &invocation, Prepared &out) {
    return planScan(call, invocation, out.scan);
}

std::optional<std::string> prepareDemo(const CommandCall &call, const Invocation &invocation, Prepared &) {
    // Comes before the test for --sim, so when a call fails both checks this is the error that
    // gets reported.
    if (auto error = noArguments(call)) return error;
    // This test keeps the demo, which sets a voltage and then asks for one beyond the range, away
    // from a real source. Only sim.enabled counts, so a simulated serial line is accepted as well
    // as simulated GPIB.
    if (!invocation.sim.enabled)
        return std::string("demo changes the output of the instrument it talks to, so it runs on the simulator "
                           "only: add --sim");
    return std::nullopt;
}

std::optional<std::string> prepareHelp(const CommandCall &call, const Invocation &, Prepared &) {
    if (call.args.size() > 1) return std::string("help takes at most one command name");
    // Looking the name up here makes an unknown command an error in the call itself, not something
    // to handle while help is being printed. The size is tested first because plain "help" has no
    // args[0] to read.
    if (call.args.size() == 1 && !findCommand(call.args[0])) return "there is no command '" + call.args[0] + "'";
    return std::nullopt;
}

}  // namespace

// The table is built on the first call and lives until the program ends; the language guarantees
// that this happens once, even if several threads arrive together. Callers get a const reference,
// so the rows stay where they are and pointers to them remain good. Name lookup, usage lines and
// both kinds of help read from here, so a new command gets them by adding a row.
const std::vector<Command> &commands() {
    // A row gives name, arguments, summary, details, kind and prepare function; panel and serve
    // add a topic and a document. The order of the rows is the order of the program help.
    // Summaries begin in lower case and have no full stop, because programHelp prints them as they
    // stand while commandHelp capitalises them and adds the stop. Arguments or details that do not
    // apply must be "" and not null, since the help functions read their first character.
    static const std::vector<Command> kCommands = {
        {"idn", "", "the instrument's identification (*IDN?)",
         "Opens the instrument, which reads its identification, and prints it.\n"
         "  kt5241 --gpib 5 idn\n",
         CommandKind::Instrument, prepareIdn},
        {"volt-config", "[RANGE LIMIT SENSE]", "show or set the voltage output configuration",
         "Without arguments: reads the voltage range, the current limit and the sense\n"
         "point back.  With them: sets voltage output and asks the instrument whether\n"
         "it executed the setting (see --no-verify).\n"
         "  RANGE  auto, 10mV, 100mV, 1V, 10V or 100V\n"
         "  LIMIT  the current limit, 0.1mA to 200mA (to 20mA on the 100V range),\n"
         "         e.g. 50mA, 0.05A\n"
         "  SENSE  int (internal) or ext (external)\n"
         "  kt5241 --gpib 5 volt-config 10V 50mA int\n"
         "  kt5241 --gpib 5 volt-config\n",
         CommandKind::Instrument, prepareVoltConfig},
        {"curr-config", "[RANGE LIMIT]", "show or set the current output configuration",
         "Without arguments: reads the current range and the voltage limit back.  With\n"
         "them: sets current output (and asks whether it was executed).\n"
         "  RANGE  auto, 1mA, 10mA or 100mA\n"
         "  LIMIT  the voltage limit, 0.1V to 180V (to 20V on the 100mA range), e.g. 12V\n"
         "  kt5241 --gpib 5 curr-config 10mA 12V\n",
         CommandKind::Instrument, prepareCurrConfig},
        {"volt", "[VALUE]", "set or read the output voltage",
         "With a value: sets the output voltage, e.g. 1.5V, -3.3V, 12mV, 250uV, 1e-3V.\n"
         "The unit is required; m and M both mean milli, u or the micro sign micro.  The\n"
         "value goes to the driver in the unit written when the driver has it (uV, mV,\n"
         "V), else in the coarsest of them that carries it exactly.  Over GPIB the driver\n"
         "then checks the instrument's status (310, 311, 312) and the tool reads the\n"
         "error queue for the reason; over RS-232 the tool asks the instrument (*ESR?,\n"
         "and its error queue when that shows an error).  The verdict: set; set but held\n"
         "at a limit (the level stands, the output is at the current or voltage limit:\n"
         "exit status 1); refused, with the instrument's own text; or unknown, when the\n"
         "check did not answer.  Errors left from before the setting are read first and\n"
         "reported apart.  --no-verify skips the questions.\n"
         "Without: reads the output voltage.\n"
         "  kt5241 --gpib 5 volt 1.5V\n"
         "  kt5241 --gpib 5 volt\n",
         CommandKind::Instrument, prepareVolt},
        {"curr", "[VALUE]", "set or read the output current",
         "With a value: sets the output current, e.g. 250uA, 20mA, 0.1A (sent in uA or\n"
         "mA).  Without: reads the output current.\n"
         "  kt5241 --gpib 5 curr 250uA\n",
         CommandKind::Instrument, prepareCurr},
        {"error", "", "read one entry of the instrument's error queue",
         "Prints the entry as the instrument answers it, e.g. -222,\"Data out of range\";\n"
         "0,\"No error\" when the queue is empty.\n",
         CommandKind::Instrument, prepareError},
        {"errors", "", "read the error queue until it is empty",
         "Reads entries until the instrument answers code 0 and prints each one, or\n"
         "\"no errors\".\n",
         CommandKind::Instrument, prepareErrors},
        {"status", "", "the instrument's status registers in words, and its error queue",
         "Reads the event status register (*ESR?, which clears it), the questionable\n"
         "condition (STAT:QUES:COND?: limit reached on voltage or current) and the\n"
         "error queue (which empties it), and prints them in words.\n"
         "  kt5241 --gpib 5 status\n",
         CommandKind::Instrument, prepareStatus},
        {"lock", "on|off", "lock or unlock the front panel keys", "  kt5241 --gpib 5 lock on\n",
         CommandKind::Instrument, prepareLock},
        {"local", "", "return a GPIB instrument to local operation",
         "  kt5241 --gpib 5 local\n", CommandKind::Instrument, prepareLocal},
        {"send", "MESSAGE...", "send a SCPI message",
         "The words are joined with blanks; at most 100 characters.  Then asks the\n"
         "instrument whether it executed the message (*ESR?) and reports a refusal\n"
         "with its error text; --no-verify skips that (use query for queries).\n"
         "  kt5241 --gpib 5 send SOUR:VOLT:RANG 10V\n",
         CommandKind::Instrument, prepareSend},
        {"query", "MESSAGE...", "send a SCPI query and print the answer",
         "  kt5241 --gpib 5 query SOUR:VOLT?\n", CommandKind::Instrument, prepareQuery},
        {"terminal", "", "an interactive SCPI terminal",
         "Reads messages from standard input, one a line (a terminal or a pipe).  A line\n"
         "ending in '?' is a query and its answer is printed; any other line is sent.\n"
         "A line starting with '.' is one of the tool's own commands, as on the command\n"
         "line: .volt 1.5V, .status, .errors, .help, .quit.  quit, exit or the end of\n"
         "input leaves.  At a terminal lines can be edited, and Up and Down recall\n"
         "earlier ones, kept in $XDG_STATE_HOME/kt5241/terminal_history (else\n"
         "~/.local/state/kt5241/terminal_history).  With --json: one object per line.\n"
         "Exit status 1 when any line failed.\n"
         "  printf '*IDN?\\nSOUR:VOLT 1.5\\n.volt\\n' | kt5241 --sim terminal\n",
         CommandKind::Terminal, prepareTerminal},
        {"scan", "[ADDRESSES | GROUPS [USERS]]", "look for instruments and list what answers",
         "GPIB: probes primary addresses (default 0-30) and prints the identification of\n"
         "each instrument that answers.  Serial: probes pairs of group and user\n"
         "addresses (default 0-15 each) with a short time-out (see --timeout).\n"
         "Addresses are a number or a range FROM-TO.\n"
         "  kt5241 --gpib 0 scan\n"
         "  kt5241 --serial COM1 scan 0-3 0-15\n",
         CommandKind::Scan, prepareScan},
        {"demo", "", "a short walk through the simulator",
         "Opens a simulated source, configures voltage output, sets a voltage, reads it\n"
         "back, asks for a value beyond the range and reads the instrument's error\n"
         "queue, printing each step.  Needs --sim.\n"
         "  kt5241 --sim demo\n"
         "  kt5241 --sim --serial COM1 demo\n",
         CommandKind::Demo, prepareDemo},
        {"panel", "[--listen HOST:PORT]", "a soft front panel in the browser",
         "Opens the instrument and serves a page that shows and sets it: identification,\n"
         "configuration, output, status lamps, error queue, key lock, local, a SCPI\n"
         "console and a chart of the last minutes; every tab sees the same state.\n"
         "Prints the address; Ctrl-C closes the instrument and ends.\n"
         "  --listen HOST:PORT  default 127.0.0.1:8241 (port 0: a free one).  Beyond\n"
         "                      loopback every request needs the token printed at start.\n"
         "  kt5241 --sim panel\n"
         "  kt5241 --gpib 5 panel --listen 0.0.0.0:8241\n",
         CommandKind::Panel, preparePanel, "Its JSON API and its defences", "panel.md"},
        {"serve", "[--listen HOST:PORT]", "each instrument on the network as a LAN instrument",
         "Opens each instrument and gives it a socket of its own that speaks SCPI as a\n"
         "LAN instrument does (VISA TCPIP0::host::port::SOCKET): messages end in a line\n"
         "feed (CR LF too), a message with '?' is answered with a line feed.  Any number\n"
         "of clients, one exchange at a time on the line.  A line too long for the\n"
         "driver (-223) or with a control byte, NUL or non-ASCII byte (-101) is refused\n"
         "and nothing is sent; a query that gets no answer gives none and a -300 entry.\n"
         "These entries are each client's own: SYST:ERR? returns them first, *ESR?\n"
         "adds their bits.  Prints each instrument's resource name; Ctrl-C ends.\n"
         "  --listen HOST:PORT     the first instrument's socket (default 127.0.0.1:5025;\n"
         "                         the next instruments the next ports; port 0: free ones)\n"
         "  --instrument ADDRESS   a GPIB address, or G,U on the serial line (repeatable;\n"
         "                         default: the connection's instrument)\n"
         "  --allow CIDR           client addresses served; required beyond loopback\n"
         "  --max-clients N        connections per instrument (default 8)\n"
         "  --line-deadline T      first byte to line feed of a line (default 5 s)\n"
         "  kt5241 --sim serve\n"
         "  kt5241 --gpib 5 serve --instrument 5 --instrument 7\n"
         "  kt5241 --serial COM1 serve --instrument 1,2 --instrument 3,4\n"
         "  kt5241 --gpib 5 serve --listen 0.0.0.0:5025 --allow 192.168.1.0/24\n"
         "  kt5241 --sim panel --serve      (the panel and the gateway on one instrument)\n",
         CommandKind::Serve, prepareServe, "The gateway, its rules and its error entries", "gateway.md"},
        {"help", "[COMMAND]", "help on the tool or on one command", "", CommandKind::Help, prepareHelp},
    };
    return kCommands;
}

// The name must match in full and in case: neither "Volt" nor "vol" finds volt. The result points
// into the table, so it must not be deleted, and it is null for an unknown name, which the caller
// has to test for.
const Command *findCommand(const std::string &name) {
    // The search stops at the first match, so a second row with the same name could never be
    // reached by name.
    for (const Command &command : commands())
        if (name == command.name) return &command;
    return nullptr;
}

std::string usageLine(const Command &command) {
    std::string line = std::string("kt5241 [OPTIONS] ") + command.name;
    // Commands without arguments get no trailing blank: "kt5241 [OPTIONS] idn", but "kt5241
    // [OPTIONS] volt [VALUE]".
    if (*command.arguments) line += std::string(" ") + command.arguments;
    return line;
}

// Puts together the usage line, the summary as a sentence, the details and, for a command with a
// document, where to find it. It returns the text and leaves printing to the caller.
std::string commandHelp(const Command &command) {
    std::string summary = command.summary;
    // Changes a copy, so the table keeps its lower-case summary for programHelp. The test for an
    // empty text guards the access to the first character, and the cast keeps std::toupper within
    // its defined range.
    if (!summary.empty()) summary[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(summary[0])));
    // The blank line belongs to the details and is left out with them. The help command has none,
    // so its text ends after "Help on the tool or on one command."
    std::string text = "usage: " + usageLine(command) + "\n" + summary + ".\n" +
                       (*command.details ? std::string("\n") + command.details : std::string());
    // A row that sets document must set documentTopic too, because building a std::string from a
    // null pointer is undefined.
    if (command.document) {
        // For "panel.md" this is "docs/panel.md". It is kept in a named string so that the pointer
        // from c_str() stays valid for the call below.
        const std::string source = std::string("docs/") + command.document;
        text += std::string(command.documentTopic) + ": " +
                docs::documentPath(sim_system::programFile(), KT5241_TOOLS_DOCS_FROM_BIN, command.document,
                                   source.c_str()) +
                "\n";
    }
    return text;
}

// The command list is made from the table at each call, so a new row appears without a change
// here. The text around it is fixed and has to be kept in step by hand.
std::string programHelp() {
    std::string text = std::string("usage: ") + kProgramUsage +
                       "\nControls a kt5241 DC voltage and current source over GPIB or RS-232.\n\nCommands:\n";
    for (const Command &command : commands()) {
        // The blank depends on the arguments, so "idn" stays three characters long and "volt
        // [VALUE]" comes to 12.
        std::string head = std::string(command.name) + (*command.arguments ? " " : "") + command.arguments;
        // Pads the head to 36 characters so that the summaries line up: "volt [VALUE]" gets 24
        // blanks. The longest head at present is that of scan with 33. One of 36 or more would
        // push its summary out of the column, but two blanks still keep them apart.
        if (head.size() < 36) head.append(36 - head.size(), ' ');
        else head += "  ";
        text += "  " + head + command.summary + "\n";
    }
    // The example keeps blanks around each "+", which parseInvocation needs: written as "int+volt"
    // it would be a single argument.
    text += "\nCommands joined with a lone '+' run in order on one connection, e.g.\n"
            "  kt5241 --sim volt-config 10V 50mA int + volt 1.5V + volt\n\n";
    text += optionsHelp();
    // Scripts can rely on these numbers, so a change to the exit codes must be repeated here and
    // in the details of volt and terminal, which mention status 1.
    text += "\nExit status: 0 success, 1 a driver or instrument error, 2 a usage error\n"
            "(nothing was sent), 3 the simulator could not be started.\n";
    return text;
}

}  // namespace kt5241::tool
