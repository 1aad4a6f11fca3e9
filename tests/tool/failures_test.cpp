// Failures of the driver or the instrument, and bad command lines: what the
// tool prints, its exit status, and that a bad command line sends nothing.
#include <gtest/gtest.h>

#include <dlfcn.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <kt5241.h>

#include <string>
#include <vector>

#include "bench.h"
#include "json.h"

namespace kt5241::tool_test {
namespace {

using Strings = std::vector<std::string>;

// The header's lists, as the tool must show them.
std::string listedName(int status) {
// The header's list macros apply this to each of their entries, so the function body becomes a row
// of if statements that return the name as written in the list. A status in neither list falls
// through to the empty string.
#define KT5241_TEST_NAME_(name, value, text) \
    if (status == (value)) return #name;
    kt5241_STATUS_CODES(KT5241_TEST_NAME_) kt5241_PORT_ERRORS(KT5241_TEST_NAME_)
#undef KT5241_TEST_NAME_
    return "";
}

std::string listedText(int status) {
// The same expansion as above, returning the third column. A code added to the header is covered
// here without a change.
#define KT5241_TEST_TEXT_(name, value, text) \
    if (status == (value)) return text;
    kt5241_STATUS_CODES(KT5241_TEST_TEXT_) kt5241_PORT_ERRORS(KT5241_TEST_TEXT_)
#undef KT5241_TEST_TEXT_
    return "";
}

// `explained`: pieces of the diagnosis lines under the failure, in order.
void expectFailure(const Result &r, const std::string &command, const std::string &function, int status,
                   const Result &json, const Strings &explained = {}) {
    // Status 1 is for a command that ran and failed; bad command lines give 2.
    EXPECT_EQ(r.exitStatus, 1) << r.err;
    // Catches a row whose status is in neither list, which would otherwise be compared with an
    // empty name and text. The assertion leaves this helper only, not the test that called it.
    ASSERT_FALSE(listedText(status).empty());
    // The whole line, up to its newline, is expected in one piece. For a held serial line it
    // begins "kt5241: idn: kt5241_init_serial returned -110 (".
    const std::string line = "kt5241: " + command + ": " + function + " returned " + std::to_string(status) + " (" +
                             listedName(status) + "): " + listedText(status) + "\n";
    EXPECT_NE(r.err.find(line), std::string::npos) << r.err;
    // The diagnosis is searched for from the failure line on, so a piece that appears only above
    // it does not count.
    std::size_t at = r.err.find(line);
    for (const std::string &piece : explained) {
        // Each search starts where the last piece was found, which enforces the order. After a
        // miss the position is npos and the pieces that follow fail too, so the first one reported
        // is the one to look at.
        at = r.err.find(piece, at);
        EXPECT_NE(at, std::string::npos) << "'" << piece << "' in order in\n" << r.err;
    }

    EXPECT_EQ(json.exitStatus, 1);
    std::vector<Json> objects = parseJsonLines(json.out);
    // Calling back() on an empty vector is undefined, so the check has to end the helper here.
    ASSERT_FALSE(objects.empty()) << json.out;
    // In a chain the commands that succeeded print their objects first, so the failure is the last
    // one.
    const Json &o = objects.back();
    EXPECT_EQ(o["command"].string, command);
    EXPECT_FALSE(o["ok"].boolean);
    EXPECT_EQ(o["error"]["function"].string, function);
    EXPECT_EQ(o["error"]["status"].number, status);
    EXPECT_EQ(o["error"]["name"].string, listedName(status));
    EXPECT_EQ(o["error"]["text"].string, listedText(status));
    const Json &diagnosis = o["error"]["diagnosis"];
    for (const std::string &piece : explained) {
        bool found = false;
        // A piece has to lie within a single diagnosis line. Unlike the plain output above, the
        // order of the lines is not checked here.
        for (const Json &lineOf : diagnosis.array) found = found || lineOf.string.find(piece) != std::string::npos;
        EXPECT_TRUE(found) << piece << " in " << json.out;
    }
}

// Takes a copy, so the caller's row stays as it was. The option goes in front because the tool's
// options come before the command.
Strings withJson(Strings args) {
    args.insert(args.begin(), "--json");
    return args;
}

struct GpibFailure {
    const char *name;
    const char *settings;  // KT5241_SIM_GPIB
    Strings args;
    // The command is the one in the chain that fails, not necessarily the first: in the
    // CurrentLimitReached row volt-config succeeds and volt is named.
    const char *command, *function;
    int status;
    Strings explained;
};

// The load rows follow Ohm's law. 5 V across a load of 10 would draw 500 mA, above the 50 mA limit
// set just before, and 1 mA through 100000 would need 100 V, above the 10 V limit.
const GpibFailure kGpibFailures[] = {
    {"NobodyAtTheAddress", "addresses=5", {"--gpib", "7", "idn"}, "idn", "kt5241_init_gpib", kt5241_ERR_WRITE,
     {"no instrument answered at GPIB address 7", "(no listener)", "kt5241 --gpib 0 scan"}},
    {"SilentListenerAtTheAddress", "addresses=5", {"--sim", "--sim-control", "fail ibrd always", "idn"}, "idn",
     "kt5241_init_gpib", kt5241_ERR_READ, {"took *IDN? but sent no answer"}},
    {"ValueBeyondTheRange", "addresses=5", {"--gpib", "5", "volt", "150V"}, "volt", "kt5241_set_volt_value",
     kt5241_ERR_EXECUTION, {"the instrument says: -222,\"Data out of range\""}},
    {"CurrentLimitReached", "addresses=5;load=10",
     {"--gpib", "5", "volt-config", "10V", "50mA", "int", "+", "volt", "5V"}, "volt", "kt5241_set_volt_value",
     kt5241_ERR_CURRENT, {"the instrument says: -300,\"Device-specific error;current limit reached\""}},
    {"VoltageLimitReached", "addresses=5;load=100000",
     {"--gpib", "5", "curr-config", "1mA", "10V", "+", "curr", "1mA"}, "curr", "kt5241_set_curr_value",
     kt5241_ERR_VOLTAGE, {"voltage limit reached"}},
};

void PrintTo(const GpibFailure &c, std::ostream *out) { *out << c.name; }

class GpibFailureTest : public ::testing::TestWithParam<GpibFailure> {};

TEST_P(GpibFailureTest, NamesTheFunctionTheStatusAndTheListedText) {
    const GpibFailure &c = GetParam();
    TempDir dir;
    // The driver is pointed at the simulated library by name, and the row's settings reach that
    // library through the environment of the tool's process.
    Environment env{{"KT5241_GPIB_LIBRARY", simulatedGpibLibrary()}, {"KT5241_SIM_GPIB", c.settings}};
    // The two runs are arguments of one call, and C++ does not fix which is evaluated first.
    // Neither may depend on what the other left behind.
    expectFailure(runTool(c.args, env), c.command, c.function, c.status, runTool(withJson(c.args), env),
                  c.explained);
}

INSTANTIATE_TEST_SUITE_P(Gpib, GpibFailureTest, ::testing::ValuesIn(kGpibFailures),
                         [](const ::testing::TestParamInfo<GpibFailure> &tested) { return tested.param.name; });

// 220 from kt5241_init_gpib: the tool loads the library itself to say why.
struct LibraryCase {
    const char *name;
    // Empty in the row that uses --sim, where the option itself selects the simulated library.
    Environment env;
    Strings args;
    Strings explained;
};

// Three causes behind one status: the file is missing, the file loads but lacks the GPIB
// functions, or the library is sound and ibdev fails. A new row should differ in its diagnosis,
// since the test fixes the function and status.
const LibraryCase kLibraryCases[] = {
    {"NamedFileMissing",
     {{"KT5241_GPIB_LIBRARY", "/nonexistent/libgpib.so"}},
     {"--gpib", "5", "idn"},
     {"KT5241_GPIB_LIBRARY names /nonexistent/libgpib.so, which cannot be loaded: cannot open shared object file",
      "unset it to let the driver look for libgpib.so.0"}},
    {"NamedFileIsNoGpibLibrary",
     {{"KT5241_GPIB_LIBRARY", "libm.so.6"}},
     {"--gpib", "5", "idn"},
     {"KT5241_GPIB_LIBRARY names libm.so.6, which loads but is not an NI-488.2 library: it lacks ibdev, ibpad"}},
    {"LibraryLoadsButGivesNoDescriptor",
     {},
     {"--sim", "--sim-control", "fail ibdev always", "idn"},
     {"libkt5241sim_gpib.so loads, so the driver got no device descriptor for address 5",
      "check that the GPIB board is installed, configured and online"}},
};

void PrintTo(const LibraryCase &c, std::ostream *out) { *out << c.name; }

class GpibLibraryTest : public ::testing::TestWithParam<LibraryCase> {};

TEST_P(GpibLibraryTest, SaysWhichFileCouldNotBeLoadedAndHowToNameOne) {
    const LibraryCase &c = GetParam();
    // Function and status are the same for all rows, so only the explained pieces tell one cause
    // from another.
    expectFailure(runTool(c.args, c.env), "idn", "kt5241_init_gpib", kt5241_ERR_NO_SLOT,
                  runTool(withJson(c.args), c.env), c.explained);
}

INSTANTIATE_TEST_SUITE_P(Gpib, GpibLibraryTest, ::testing::ValuesIn(kLibraryCases),
                         [](const ::testing::TestParamInfo<LibraryCase> &tested) { return tested.param.name; });

TEST(GpibFailure, WithoutKT5241_GPIB_LIBRARYTheDefaultFileIsNamed) {
    // With a GPIB library installed the default name would load and the expected failure could not
    // occur, so the test is skipped there. The handle is closed again because only the answer
    // matters.
    if (void *installed = dlopen("libgpib.so.0", RTLD_NOW | RTLD_LOCAL)) {
        dlclose(installed);
        GTEST_SKIP() << "this machine has a GPIB library";
    }
    Strings args{"--gpib", "5", "idn"};
    expectFailure(runTool(args), "idn", "kt5241_init_gpib", kt5241_ERR_NO_SLOT, runTool(withJson(args)),
                  {"the GPIB library cannot be loaded: libgpib.so.0: cannot open shared object file",
                   "install the NI-488.2 library of your GPIB board", "KT5241_GPIB_LIBRARY=/path/to/libgpib.so.0"});
}

TEST(GpibFailure, AChainStopsAtTheFirstFailure) {
    Bench bench(LinkKind::Gpib);
    Result r = bench.tool({"volt", "1V", "+", "volt", "150V", "+", "volt", "2V"});
    EXPECT_EQ(r.exitStatus, 1);
    // The full output is compared: the first setting is reported, and neither the refused one nor
    // the one after it leaves a line on standard output.
    EXPECT_EQ(r.out, "output voltage set to 1 V\n");
    // After the refusal only the error queue is read, for the reason.
    Strings sent = withoutStatusQueries(bench.messages());
    // SYST:ERR? is sent twice because the first answer holds the reason and the second says that
    // the queue is empty. The 2 V setting does not appear at all.
    EXPECT_EQ(sent, (Strings{"*IDN?", "SOUR:VOLT 1.000000V", "SOUR:VOLT 150.000000V", "SYST:ERR?", "SYST:ERR?"}));
}

struct SerialFailure {
    const char *name;
    // Options for the simulator process, which set its fault or the instruments on its line, as
    // opposed to args, which go to the tool.
    Strings simOptions;
    Environment env;  // besides KT5241_COM1 for the simulator
    Strings args;
    int status;
    Strings explained;
};

// The first two rows use COM2, since COM1 is taken by the simulator. In BlockCheckDiffers the
// instrument has the check off while the tool keeps its default, on. The rows that wait out a
// silence give a short time-out to keep the test quick.
const SerialFailure kSerialFailures[] = {
    {"NoSuchDevice", {}, {{"KT5241_COM2", "/nonexistent/tty"}}, {"--serial", "COM2", "idn"}, kt5241_PORT_ERR_OPEN,
     {"COM2 is the device /nonexistent/tty, named by the environment variable KT5241_COM2",
      "opening it fails: No such file or directory", "set KT5241_COM2 to the device of the instrument's line"}},
    {"NotASerialLine", {}, {{"KT5241_COM2", "/dev/null"}}, {"--serial", "COM2", "idn"}, kt5241_PORT_ERR_NOT_SERIAL,
     {"COM2 is the device /dev/null", "it opens, but it is not a serial line: Inappropriate ioctl for device"}},
    {"InstrumentEndsTheExchange", {"--fault", "eot:always"}, {}, {"--serial", "COM1", "idn"}, kt5241_ERR_EOT,
     {"answers, but ended the exchange (EOT)"}},
    {"InstrumentKeepsRefusing", {"--fault", "nak:always"}, {}, {"--serial", "COM1", "idn"}, kt5241_ERR_RETRY_LIMIT,
     {"answers, but refused every frame (NAK)", "try --block-check off"}},
    // The instrument acknowledged and answered, but its answer did not come
    // through with the block check asked for: told apart from silence.
    {"BlockCheckDiffers", {"--instrument", "1,2,bcc=off"}, {}, {"--serial", "COM1", "--timeout", "0.3", "idn"},
     kt5241_ERR_READ,
     {"the instrument at COM1, group 1, user 2 acknowledged *IDN? and answered, but with block check off, not on: "
      "KT,5241 simulator,RS12,1.0",
      "use --block-check off"}},
    {"NobodyAtTheAddresses", {}, {}, {"--serial", "COM1", "--group", "3", "--timeout", "0.2", "idn"},
     kt5241_ERR_READ,
     {"no instrument answered at COM1, group 3, user 2 within the port time-out of 0.2 s",
      "its baud rate and block check setting (here 9600 baud, block check on)", "kt5241 --serial COM1 scan"}},
};

void PrintTo(const SerialFailure &c, std::ostream *out) { *out << c.name; }

class SerialFailureTest : public ::testing::TestWithParam<SerialFailure> {};

TEST_P(SerialFailureTest, NamesTheFunctionTheStatusAndTheListedText) {
    const SerialFailure &c = GetParam();
    SimulatorProcess simulator(c.simOptions);
    Environment env = c.env;
    // Set here and not in the table, because the device path is known only once the simulator
    // runs. It would replace a KT5241_COM1 given by a row.
    env["KT5241_COM1"] = simulator.devicePath();
    // Both runs meet the same simulator process, so a fault has to last. The rows say "always"; a
    // fault that struck once would be used up by whichever run came first.
    expectFailure(runTool(c.args, env), "idn", "kt5241_init_serial", c.status, runTool(withJson(c.args), env),
                  c.explained);
}

INSTANTIATE_TEST_SUITE_P(Serial, SerialFailureTest, ::testing::ValuesIn(kSerialFailures),
                         [](const ::testing::TestParamInfo<SerialFailure> &tested) { return tested.param.name; });

// A message with a byte of the line's framing: the driver refuses it before
// anything is sent, and the tool says so instead of "sent"; the other
// instrument on the line, which the message would have reached, keeps its
// voltage.
TEST(SerialFailure, AMessageWithAByteOfTheLinesFramingIsRefusedAndNothingIsSent) {
    // Two instruments share the line, the one addressed by default at 1,2 and the one at 3,4 that
    // the smuggled frame names.
    SimulatorProcess simulator({"--instrument", "1,2", "--instrument", "3,4"});
    const Environment env{{"KT5241_COM1", simulator.devicePath()}};
    // The literal is split after \x04 because a hexadecimal escape takes in all the hex digits
    // that follow, and the 3344 would become part of it. The bytes 04, 02 and 03 are the ASCII
    // controls EOT, STX and ETX.
    const Strings args{"--serial", "COM1", "send", std::string("*CLS\x04") + "3344sr\x02SOUR:VOLT 5\x03"};
    const Result r = runTool(args, env);
    EXPECT_EQ(r.out.find("sent"), std::string::npos) << r.out;
    expectFailure(r, "send", "kt5241_send_scpi", kt5241_ERR_RESERVED_BYTE, runTool(withJson(args), env));
    // Each run's opening and the status read before its first setting, and
    // nothing of the message.
    EXPECT_EQ(simulator.log(), (Strings{"*IDN?", "*ESR?", "*IDN?", "*ESR?"}));
    // An empty log for the second instrument shows that the embedded frame did not reach it.
    EXPECT_EQ(simulator.log("3,4"), Strings{});
}

// A line that goes away under the exchange (an adapter unplugged, the
// program at the far end of a pseudo-terminal ended): the device hung up,
// which is told apart from "no instrument answered".
TEST(SerialFailure, ALineThatVanishesIsSaidToHaveHungUp) {
    // The pipe carries the name of the terminal device from the child, which creates it, to the
    // parent, which hands it to the tool.
    int ready[2];
    ASSERT_EQ(pipe(ready), 0);
    const pid_t far = fork();
    // The child plays the far end of the line. It leaves by _exit on each path, so that it does
    // not run the test program's exit handlers or flush its buffers a second time.
    if (far == 0) {
        close(ready[0]);
        // O_NOCTTY keeps the new terminal from becoming the controlling terminal of the process.
        // The other side can be opened only after grantpt and unlockpt.
        const int master = posix_openpt(O_RDWR | O_NOCTTY);
        if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) _exit(1);
        // The newline marks the end of the path for the parent's reading loop.
        const std::string path = std::string(ptsname(master)) + "\n";
        if (write(ready[1], path.data(), path.size()) != static_cast<ssize_t>(path.size())) _exit(1);
        char byte = 0;
        // The far end goes away at the first byte of the driver's frame.
        while (read(master, &byte, 1) < 0 && errno == EINTR) {
        }
        // Ending the process closes the master side, and that is what hangs up the line under the
        // tool.
        _exit(0);
    }
    // The parent must close its copy of the write end. Otherwise its read would not see the end of
    // the pipe, and would wait forever if the child died before sending a path.
    close(ready[1]);
    std::string path;
    for (char c = 0; read(ready[0], &c, 1) == 1 && c != '\n';) path += c;
    close(ready[0]);
    // Empty if the child failed to set up the terminal and exited without writing.
    ASSERT_FALSE(path.empty());
    const Result r = runTool({"--serial", "COM1", "--timeout", "0.3", "idn"}, {{"KT5241_COM1", path}});
    // Reaps the child, which ends at the first byte it reads or when its read fails.
    waitpid(far, nullptr, 0);
    EXPECT_EQ(r.exitStatus, 1);
    // Only the function is checked and not the status, since the point of this test is the
    // explanation.
    EXPECT_NE(r.err.find("kt5241_init_serial returned"), std::string::npos) << r.err;
    // The message has to name the device as well, so the path is part of the expected text.
    EXPECT_NE(r.err.find("the line vanished during the exchange: the device hung up (" + path), std::string::npos)
        << r.err;
    EXPECT_EQ(r.err.find("no instrument answered"), std::string::npos) << r.err;
}

// One program per line: a terminal session holds it, a second program is
// turned away with the device and the holder named, and opens once the
// first has gone.
TEST(SerialFailure, ALineAnotherProgramHoldsNamesTheDeviceAndTheProgram) {
    SimulatorProcess simulator;
    const Environment env{{"KT5241_COM1", simulator.devicePath()}};
    std::unique_ptr<Spawned> first = spawnTool({"--serial", "COM1", "terminal"}, env, Spawned::Streams::Pipes);
    first->send("*IDN?\n");
    // Waiting for the answer proves that the first program has the line open. Starting the second
    // one earlier would be a race over which of them gets it.
    ASSERT_TRUE(first->waitFor("KT,5241 simulator")) << first->err();

    Result second = runTool({"--serial", "COM1", "idn"}, env);
    EXPECT_EQ(second.exitStatus, 1);
    const std::string expected[] = {
        "kt5241: idn: kt5241_init_serial returned -110",
        "  COM1 is the device " + simulator.devicePath() + ", named by the environment variable KT5241_COM1\n",
        "  another program holds it",
        "  it is held by process " + std::to_string(first->pid()) + " (kt5241)\n",
    };
    // The pieces are looked for in order, each from the place of the one before: the failure, the
    // device, the reason and then the holder with its process number.
    std::size_t at = 0;
    for (const std::string &piece : expected) {
        at = second.err.find(piece, at);
        EXPECT_NE(at, std::string::npos) << piece << " in order in\n" << second.err;
    }

    // The session that holds the line must still get its answer after the other program was turned
    // away.
    first->send("SOUR:VOLT?\n");
    EXPECT_TRUE(first->waitFor("+0.000000E+00")) << first->err();
    // Ending the session gives up the line, which the next run needs in order to open it.
    EXPECT_EQ(first->finish().exitStatus, 0);
    Result after = runTool({"--serial", "COM1", "idn"}, env);
    EXPECT_EQ(after.exitStatus, 0) << after.err;
    // The first *IDN? is the session's opening, the second was typed, and the last belongs to the
    // run after it. The refused program left nothing in the log.
    EXPECT_EQ(simulator.log(), (Strings{"*IDN?", "*IDN?", "SOUR:VOLT?", "*IDN?"}));
}

// Bad command lines: a usage line, exit status 2, and nothing on the link.
struct UsageCase {
    const char *name;
    Strings args;  // after the connection options
    const char *because;  // a piece of the message
};

// Several rows sit just past a boundary: 101 characters where 100 are allowed, 0.05mA below a
// lowest limit of 0.1mA. TooFine follows from the six decimals sent: in microvolts the last one is
// 1e-12 V, so 1e-13 V cannot be expressed.
const UsageCase kCommonUsage[] = {
    {"NoUnit", {"volt", "1.5"}, "has no unit"},
    {"CurrentForVoltage", {"volt", "1.5A"}, "is a current, not a voltage"},
    {"VoltageForCurrent", {"curr", "2V"}, "is a voltage, not a current"},
    {"TooFine", {"volt", "1e-13V"}, "more digits than the driver sends"},
    {"TwoValues", {"volt", "1V", "2V"}, "takes one value"},
    {"MissingSense", {"volt-config", "10V", "50mA"}, "RANGE LIMIT SENSE"},
    {"UnknownRange", {"volt-config", "20V", "50mA", "int"}, "is not a voltage range"},
    {"LimitAbove100VRange", {"volt-config", "100V", "50mA", "int"}, "on the 100V range"},
    {"LimitTooLow", {"volt-config", "10V", "0.05mA", "int"}, "outside 0.1mA to 200mA"},
    {"LimitTooHigh", {"volt-config", "10V", "250mA", "int"}, "outside 0.1mA to 200mA"},
    {"UnknownSense", {"volt-config", "10V", "50mA", "both"}, "is not a sense point"},
    {"VoltageLimitAbove100mARange", {"curr-config", "100mA", "30V"}, "on the 100mA range"},
    {"CurrentRangeForVoltage", {"curr-config", "10V", "12V"}, "is not a current range"},
    {"LockWord", {"lock", "maybe"}, "on or off"},
    {"NoMessage", {"send"}, "needs a message"},
    {"LongMessage", {"send", std::string(101, 'A')}, "at most 100"},
    {"NoQuery", {"query"}, "needs a message"},
    {"UnknownCommand", {"bogus"}, "there is no command 'bogus'"},
    {"UnknownOption", {"--frobnicate", "idn"}, "unknown option"},
    {"ExtraArgument", {"idn", "now"}, "takes no arguments"},
    {"DanglingPlus", {"idn", "+"}, "must follow '+'"},
    {"DoublePlus", {"idn", "+", "+", "idn"}, "between two commands"},
    {"ScanInAChain", {"scan", "+", "idn"}, "cannot be joined"},
    {"DemoWithoutSim", {"demo"}, "add --sim"},
    {"SimOptionWithoutSim", {"--sim-log", "log.txt", "idn"}, "add --sim"},
    {"NoCommand", {}, "no command given"},
    // A later command of a chain is checked before the first one runs.
    {"BadLaterCommand", {"volt", "1.5V", "+", "volt", "1.5"}, "has no unit"},
    {"BadScanRange", {"scan", "20-10"}, "range"},
};

// These rows are run on GPIB only, where the bench already gives --gpib. That is why adding
// --serial in BothLinks makes two links.
const UsageCase kGpibUsage[] = {
    {"AddressTooHigh", {"--gpib", "31", "idn"}, "0..30"},
    {"SerialOptionOnGpib", {"--baud", "9600", "idn"}, "add --serial"},
    {"BothLinks", {"--serial", "COM1", "idn"}, "not both"},
};

// The same kind of boundary for serial: COM5 after COM4, group 16 after 15. LocalOnSerial is the
// counterpart of the GPIB test of local, the command being refused here.
const UsageCase kSerialUsage[] = {
    {"NoSuchPort", {"--serial", "COM5", "idn"}, "COM1..COM4"},
    {"UnsupportedBaud", {"--baud", "3600", "idn"}, "is not one of"},
    {"ZeroTimeout", {"--timeout", "0", "idn"}, "above 0"},
    {"BadBlockCheck", {"--block-check", "maybe", "idn"}, "on or off"},
    {"GroupTooHigh", {"--group", "16", "idn"}, "0..15"},
    {"LocalOnSerial", {"local"}, "GPIB command"},
};

class UsageTest : public ::testing::TestWithParam<LinkCase<UsageCase>> {};

TEST_P(UsageTest, PrintsAUsageLineAndSendsNothing) {
    const auto &[link, c] = GetParam();
    // One bench serves both passes, since a refused command line must leave nothing behind that
    // the second could notice.
    Bench bench(link);
    for (bool json : {false, true}) {
        Result r = bench.tool(json ? withJson(c.args) : c.args);
        EXPECT_EQ(r.exitStatus, 2) << r.err;
        EXPECT_NE(r.err.find(c.because), std::string::npos) << r.err;
        // The newline in front requires the usage to start a line of its own, below the message.
        EXPECT_NE(r.err.find("\nusage: kt5241 [OPTIONS] "), std::string::npos) << r.err;
        // Checked after each pass, so that JSON output cannot hide a connection that was opened
        // before the arguments were judged.
        EXPECT_FALSE(bench.linkTouched()) << r.err;
        if (json) {
            std::vector<Json> o = parseJsonLines(r.out);
            ASSERT_EQ(o.size(), 1u) << r.out;
            EXPECT_FALSE(o[0]["ok"].boolean);
            EXPECT_NE(o[0]["error"]["text"].string.find(c.because), std::string::npos);
            // rfind with position 0 can match only at the start, so this is a prefix test. The
            // JSON member leaves out the word "usage:" that the plain line carries.
            EXPECT_EQ(o[0]["error"]["usage"].string.rfind("kt5241 [OPTIONS] ", 0), 0u);
        } else {
            // Without --json the complaint belongs on standard error alone.
            EXPECT_EQ(r.out, "");
        }
    }
}

// Puts the rows common to both links first, then adds those that hold for one link, giving one
// list for a single test suite.
std::vector<LinkCase<UsageCase>> usageCases() {
    std::vector<LinkCase<UsageCase>> out = overBothLinks(kCommonUsage);
    for (const UsageCase &c : kGpibUsage) out.push_back({LinkKind::Gpib, c});
    for (const UsageCase &c : kSerialUsage) out.push_back({LinkKind::Serial, c});
    return out;
}

INSTANTIATE_TEST_SUITE_P(Links, UsageTest, ::testing::ValuesIn(usageCases()),
                         [](const auto &tested) { return linkCaseName(tested.param); });

// Started without a bench, so no connection option is supplied on the tool's behalf.
TEST(Usage, WithoutAConnectionNothingIsOpened) {
    Result r = runTool({"idn"});
    EXPECT_EQ(r.exitStatus, 2);
    EXPECT_NE(r.err.find("no connection: give --gpib ADDRESS or --serial COMn, or --sim"), std::string::npos);
}

TEST(Help, ForTheToolAndForEachCommand) {
    Result all = runTool({"--help"});
    EXPECT_EQ(all.exitStatus, 0);
    for (const char *command : {"idn", "volt-config", "curr-config", "volt", "curr", "error", "errors", "lock",
                                "local", "send", "query", "terminal", "scan", "demo"}) {
        // The blank after the name matters: without it volt would be found in the volt-config
        // line, and error in the errors line.
        EXPECT_NE(all.out.find(std::string("\n  ") + command + " "), std::string::npos) << command;
        Result one = runTool({command, "--help"});
        EXPECT_EQ(one.exitStatus, 0) << command;
        EXPECT_EQ(one.out.rfind(std::string("usage: kt5241 [OPTIONS] ") + command, 0), 0u) << one.out;
        // The three ways of asking for a command's help must give the same text.
        EXPECT_EQ(runTool({"help", command}).out, one.out);
        EXPECT_EQ(runTool({"--help", command}).out, one.out);
    }
    // An unknown topic counts as a bad command line and gives the same status, 2.
    EXPECT_EQ(runTool({"help", "nothing"}).exitStatus, 2);
    // The adjacent literals are joined at compile time, so the version macro has to expand to a
    // string literal.
    EXPECT_EQ(runTool({"--version"}).out, "kt5241 " KT5241_PROJECT_VERSION "\n");
}

}  // namespace
}  // namespace kt5241::tool_test
