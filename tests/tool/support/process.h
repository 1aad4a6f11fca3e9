// Running programs for the tool's tests: the tool itself with its output and
// exit status, and kt5241-sim as a line that a test can ask about.
#pragma once

#include <sys/types.h>

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace kt5241::tool_test {

struct Result {
    int exitStatus = -1;  // -1: killed by a signal or not run
    std::string out, err;
};

// Environment changes: a value sets the variable, nullopt removes it.
using Environment = std::map<std::string, std::optional<std::string>>;

// Runs `program` with `args`, feeding `input` to its standard input.  A run
// that outlasts a generous guard is killed (exitStatus -1), so that a hang
// fails the test instead of stopping the suite.
Result run(const std::string &program, const std::vector<std::string> &args, const Environment &environment = {},
           const std::string &input = "");

// The tool under test, with the driver's GPIB and serial variables of the
// caller's environment removed unless `environment` sets them.
Result runTool(const std::vector<std::string> &args, const Environment &environment = {},
               const std::string &input = "");

// A program that runs while the test talks to it: through pipes, or with a
// new pseudo-terminal as its controlling terminal and its standard input,
// output and error (all its output then arrives in out()).
class Spawned {
public:
    enum class Streams { Pipes, Terminal };
    Spawned(const std::string &program, const std::vector<std::string> &args, const Environment &environment,
            Streams streams);
    ~Spawned();  // kills a program still running
    Spawned(const Spawned &) = delete;
    Spawned &operator=(const Spawned &) = delete;

    pid_t pid() const { return pid_; }
    // Bytes to its standard input: a pipe, or the terminal's keyboard.
    void send(const std::string &bytes);
    void closeInput();
    // Reads its output until `text` shows after position `from` (in
    // standard error with `inErr`, Pipes only); false when it ended or a
    // guard ran out first.
    bool waitFor(const std::string &text, std::size_t from = 0, bool inErr = false);
    void signal(int number);
    // Waits for the end (killing it after a guard) and reads the rest.
    Result finish();
    const std::string &out() const { return result_.out; }
    const std::string &err() const { return result_.err; }

private:
    bool readSome(int waitMs);
    pid_t pid_ = -1;
    int in_ = -1, out_ = -1, err_ = -1;  // Terminal: in_ == out_, the master side
    bool terminal_ = false;
    bool finished_ = false;
    Result result_;
};

// The tool, with the caller's driver variables removed as runTool does.
std::unique_ptr<Spawned> spawnTool(const std::vector<std::string> &args, const Environment &environment,
                                   Spawned::Streams streams);

std::string toolPath();
std::string simulatedGpibLibrary();
std::string simulatorProgram();

// A fresh directory, removed with its files when the object goes.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir &) = delete;
    TempDir &operator=(const TempDir &) = delete;
    std::string file(const std::string &name) const { return path_ + "/" + name; }

private:
    std::string path_;
};

std::string readFile(const std::string &path);  // empty when missing
bool fileExists(const std::string &path);

// The messages that reached a simulated GPIB instrument, from the trace of
// the simulated library (KT5241_SIM_GPIB "trace=PATH"): the bytes of each
// successful ibwrt, without the line feed that ends them.
std::vector<std::string> gpibMessagesFromTrace(const std::string &trace);
// Whether the traced library saw any call at all.
bool traceHasCalls(const std::string &trace);

// kt5241-sim --control: a simulated line on a pseudo-terminal in its own
// process, asked through its control requests.
class SimulatorProcess {
public:
    explicit SimulatorProcess(const std::vector<std::string> &options = {});
    ~SimulatorProcess();
    SimulatorProcess(const SimulatorProcess &) = delete;
    SimulatorProcess &operator=(const SimulatorProcess &) = delete;

    const std::string &devicePath() const { return path_; }
    // The reply lines of one request; false when refused.
    bool request(const std::string &text, std::vector<std::string> &reply);
    std::vector<std::string> request(const std::string &text);  // fails the test when refused
    std::vector<std::string> log(const std::string &key = "1,2");  // the messages executed
    std::string state(const std::string &key = "1,2");             // the state line

private:
    std::optional<std::string> readLine();
    pid_t pid_ = -1;
    int in_ = -1, out_ = -1;
    std::string buffered_;
    std::string path_;
};

// The value of `key` in a state line "k=v k=v ...", or empty.
std::string stateValue(const std::string &state, const std::string &key);

}  // namespace kt5241::tool_test
