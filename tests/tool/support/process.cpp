/*
 * Starts programs for the tests and collects what they print and how they end. run() handles a
 * whole run in one call, Spawned keeps a program going while the test sends input and waits for
 * output, and SimulatorProcess exchanges request and reply lines with a simulator. They rest on
 * the same pattern of pipes, fork and exec, with poll() timeouts short enough that a deadline is
 * noticed while a program is silent. The remaining functions make temporary directories and pick
 * values out of files, traces and state lines.
 */
#include "process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

// POSIX leaves it to the program to declare this variable.
extern char **environ;

namespace kt5241::tool_test {

namespace {

// Far beyond any run of these tests; only a hang gets there.
constexpr auto kGuard = std::chrono::seconds(120);

// Builds the full list of NAME=value strings: the caller's own variables first, then the changes
// on top. The result owns the text that pointers() refers to.
std::vector<std::string> environmentWith(const Environment &changes) {
    std::map<std::string, std::string> variables;
    for (char **e = environ; *e; ++e) {
        std::string entry = *e;
        // The first `=` ends the name, so a value may hold more of them: `A=b=c` gives A the value
        // `b=c`.
        std::size_t eq = entry.find('=');
        if (eq != std::string::npos) variables[entry.substr(0, eq)] = entry.substr(eq + 1);
    }
    for (const auto &[name, value] : changes) {
        if (value) variables[name] = *value;
        else variables.erase(name);
    }
    std::vector<std::string> out;
    for (const auto &[name, value] : variables) out.push_back(name + "=" + value);
    return out;
}

// Makes the array that the exec functions expect, ended by a null pointer. The pointers lead into
// `texts`, which must stay alive and unchanged until the child has been forked.
std::vector<char *> pointers(std::vector<std::string> &texts) {
    std::vector<char *> out;
    for (std::string &text : texts) out.push_back(text.data());
    out.push_back(nullptr);
    return out;
}

// Reads the flags first so that the others are kept.
void setNonBlocking(int fd) { fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK); }

// A plain holder without a destructor: whoever receives it must close the descriptors and wait for
// the process.
struct PipedChild {
    pid_t pid = -1;
    int in = -1, out = -1, err = -1;  // this side's ends of its standard input, output and error
};

// Starts `program` with its standard input, output and error on new pipes;
// pid -1 when it cannot be started.
PipedChild startPiped(const std::string &program, std::vector<char *> &argv, std::vector<char *> &envp) {
    PipedChild child;
    int inPipe[2], outPipe[2], errPipe[2];
    if (pipe(inPipe) != 0 || pipe(outPipe) != 0 || pipe(errPipe) != 0) return child;
    child.pid = fork();
    if (child.pid == 0) {
        // The child gets its ends as descriptors 0, 1 and 2 and then closes the originals. If it
        // kept inPipe[1], it would hold its own input open and never see the end of it.
        dup2(inPipe[0], 0);
        dup2(outPipe[1], 1);
        dup2(errPipe[1], 2);
        for (int fd : {inPipe[0], inPipe[1], outPipe[0], outPipe[1], errPipe[0], errPipe[1]}) close(fd);
        execve(program.c_str(), argv.data(), envp.data());
        // Reached only when execve() fails. The parent then sees a started program that exits with
        // 127, not a pid of -1. _exit() skips the exit handlers and stdio buffers copied from the
        // test process.
        _exit(127);
    }
    // While the parent held a write end of the output pipes, its reads would never report the end
    // of the output.
    close(inPipe[0]);
    close(outPipe[1]);
    close(errPipe[1]);
    if (child.pid < 0) {
        for (int fd : {inPipe[1], outPipe[0], errPipe[0]}) close(fd);
        return child;
    }
    child.in = inPipe[1];
    child.out = outPipe[0];
    child.err = errPipe[0];
    return child;
}

}  // namespace

// Feeds the input and reads both outputs in one poll loop, because doing one after the other could
// leave both processes waiting on a full pipe. The loop ends when both outputs are closed or the
// guard runs out, and then the exit status is collected.
Result run(const std::string &program, const std::vector<std::string> &args, const Environment &environment,
           const std::string &input) {
    std::vector<std::string> argv{program};
    argv.insert(argv.end(), args.begin(), args.end());
    std::vector<std::string> envp = environmentWith(environment);
    std::vector<char *> argPointers = pointers(argv), envPointers = pointers(envp);

    const PipedChild child = startPiped(program, argPointers, envPointers);
    const pid_t pid = child.pid;
    Result result;
    if (pid < 0) return result;
    // A blocking write of a large input could stall here while the program itself waits for its
    // output to be read.
    setNonBlocking(child.in);
    std::size_t written = 0;
    int inFd = child.in;
    // With nothing to send, the program must see the end of its input at once, or one that reads
    // it would wait.
    if (input.empty()) {
        close(inFd);
        inFd = -1;
    }
    int outFd = child.out, errFd = child.err;
    const auto deadline = std::chrono::steady_clock::now() + kGuard;
    bool killed = false;
    // A program may exit without reading its input. The write then fails with an error instead of
    // a signal that would end the test process. The setting holds for the whole process.
    signal(SIGPIPE, SIG_IGN);
    while (outFd >= 0 || errFd >= 0) {
        if (std::chrono::steady_clock::now() > deadline) {
            kill(pid, SIGKILL);
            killed = true;
            break;
        }
        // poll() ignores entries with a negative descriptor and reports no events for them, so
        // closed streams can stay in the array.
        pollfd fds[3] = {{outFd, POLLIN, 0}, {errFd, POLLIN, 0}, {inFd, POLLOUT, 0}};
        if (poll(fds, 3, 200) < 0) continue;
        char buffer[4096];
        for (int k = 0; k < 2; ++k) {
            int &fd = k == 0 ? outFd : errFd;
            // A hang-up can arrive while data is still in the pipe, so reading goes on until
            // read() returns 0.
            if (fd < 0 || !(fds[k].revents & (POLLIN | POLLHUP | POLLERR))) continue;
            ssize_t n = read(fd, buffer, sizeof buffer);
            if (n > 0) (k == 0 ? result.out : result.err).append(buffer, static_cast<std::size_t>(n));
            else {
                close(fd);
                fd = -1;
            }
        }
        if (inFd >= 0 && (fds[2].revents & (POLLOUT | POLLERR | POLLHUP))) {
            ssize_t n = write(inFd, input.data() + written, input.size() - written);
            if (n > 0) written += static_cast<std::size_t>(n);
            // A failed write ends the feeding but not the run: what the program still prints is
            // collected.
            if (n < 0 || written == input.size()) {
                close(inFd);
                inFd = -1;
            }
        }
    }
    // After a kill some descriptors are still open; after a normal end the outputs are already -1.
    for (int fd : {inFd, outFd, errFd})
        if (fd >= 0) close(fd);
    int status = 0;
    waitpid(pid, &status, 0);
    // A program that returns 3 gives 3; one ended by a signal, the guard's SIGKILL included, gives
    // -1.
    result.exitStatus = (!killed && WIFEXITED(status)) ? WEXITSTATUS(status) : -1;
    return result;
}

// These three paths come from macros set when the tests are compiled.
std::string toolPath() { return KT5241_TOOL_PROGRAM; }
std::string simulatedGpibLibrary() { return KT5241_SIM_GPIB_FILE; }
std::string simulatorProgram() { return KT5241_SIM_PROGRAM; }

namespace {

// The removals go in first, so an entry of the caller for the same name replaces one. Setting
// KT5241_COM1 alone therefore leaves the other six variables removed.
Environment toolEnvironment(const Environment &environment) {
    Environment env;
    for (const char *name : {"KT5241_GPIB_LIBRARY", "KT5241_SIM_GPIB", "KT5241_SIM_GPIB_LIBRARY", "KT5241_COM1",
                             "KT5241_COM2", "KT5241_COM3", "KT5241_COM4"})
        env[name] = std::nullopt;
    for (const auto &[name, value] : environment) env[name] = value;
    return env;
}

}  // namespace

Result runTool(const std::vector<std::string> &args, const Environment &environment, const std::string &input) {
    return run(toolPath(), args, toolEnvironment(environment), input);
}

// A Spawned cannot be copied, so the caller owns it through the pointer, and dropping that kills a
// program still running.
std::unique_ptr<Spawned> spawnTool(const std::vector<std::string> &args, const Environment &environment,
                                   Spawned::Streams streams) {
    return std::make_unique<Spawned>(toolPath(), args, toolEnvironment(environment), streams);
}

Spawned::Spawned(const std::string &program, const std::vector<std::string> &args, const Environment &environment,
                 Streams streams)
    : terminal_(streams == Streams::Terminal) {
    // Arguments and environment are prepared before the fork, so the child only has to set up its
    // descriptors and exec.
    std::vector<std::string> argv{program};
    argv.insert(argv.end(), args.begin(), args.end());
    std::vector<std::string> envp = environmentWith(environment);
    std::vector<char *> argPointers = pointers(argv), envPointers = pointers(envp);
    ::signal(SIGPIPE, SIG_IGN);
    if (terminal_) {
        // O_NOCTTY keeps the new terminal from becoming the controlling one of the test process.
        const int master = posix_openpt(O_RDWR | O_NOCTTY);
        if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) {
            ADD_FAILURE() << "no pseudo-terminal";
            return;
        }
        // Copied at once, since ptsname() returns a buffer that a later call may overwrite.
        const std::string slave = ptsname(master);
        pid_ = fork();
        if (pid_ == 0) {
            setsid();  // the terminal opened next becomes the controlling one
            const int fd = open(slave.c_str(), O_RDWR);
            if (fd < 0) _exit(127);
            // The size is set before the exec, so the program finds 24 rows of 80 columns from its
            // first look.
            winsize size{};
            size.ws_row = 24;
            size.ws_col = 80;
            ioctl(fd, TIOCSWINSZ, &size);
            for (int target : {0, 1, 2}) dup2(fd, target);
            if (fd > 2) close(fd);
            close(master);
            execve(program.c_str(), argPointers.data(), envPointers.data());
            _exit(127);
        }
        // One descriptor serves both directions, which is why the methods that close compare in_
        // with out_. It must not block, as send() counts on EAGAIN when the terminal takes no more
        // input.
        in_ = out_ = master;
        setNonBlocking(master);
        return;
    }
    const PipedChild child = startPiped(program, argPointers, envPointers);
    if (child.pid < 0) {
        ADD_FAILURE() << "cannot start " << program;
        return;
    }
    pid_ = child.pid;
    in_ = child.in;
    out_ = child.out;
    err_ = child.err;
    setNonBlocking(out_);
    setNonBlocking(err_);
}

Spawned::~Spawned() {
    // After finish() the process has been waited for and its pid may belong to another, so it must
    // not be signalled again.
    if (!finished_ && pid_ > 0) {
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
    }
    // On a terminal both names stand for one descriptor, which must be closed once.
    if (in_ >= 0 && in_ != out_) close(in_);
    if (out_ >= 0) close(out_);
    if (err_ >= 0) close(err_);
}

void Spawned::send(const std::string &bytes) {
    std::size_t written = 0;
    const auto deadline = std::chrono::steady_clock::now() + kGuard;
    while (in_ >= 0 && written < bytes.size() && std::chrono::steady_clock::now() < deadline) {
        // A write may take just part of the bytes; the next pass goes on from there. Since
        // readSome() can close a terminal and set in_ to -1, the loop tests in_ on each pass.
        ssize_t n = write(in_, bytes.data() + written, bytes.size() - written);
        if (n > 0) written += static_cast<std::size_t>(n);
        else if (n < 0 && errno != EAGAIN && errno != EINTR) break;
        else readSome(10);  // a terminal whose output is not read stops taking input
    }
}

void Spawned::closeInput() {
    // Does nothing on a terminal, where closing the shared descriptor would cut off the output as
    // well.
    if (in_ >= 0 && in_ != out_) {
        close(in_);
        in_ = -1;
    }
}

// Takes at most one buffer from each stream and returns true only when bytes arrived; a timeout or
// a stream that merely ended gives false. With both streams closed poll() just waits out the time,
// which keeps the loop in finish() from spinning.
bool Spawned::readSome(int waitMs) {
    pollfd fds[2] = {{out_, POLLIN, 0}, {err_, POLLIN, 0}};
    if (poll(fds, 2, waitMs) <= 0) return false;
    bool any = false;
    char buffer[4096];
    for (int k = 0; k < 2; ++k) {
        // A reference, so that setting it to -1 below marks the member itself as closed.
        int &fd = k == 0 ? out_ : err_;
        if (fd < 0 || !(fds[k].revents & (POLLIN | POLLHUP | POLLERR))) continue;
        ssize_t n = read(fd, buffer, sizeof buffer);
        if (n > 0) {
            (k == 0 ? result_.out : result_.err).append(buffer, static_cast<std::size_t>(n));
            any = true;
        } else if (n == 0 || (errno != EAGAIN && errno != EINTR)) {
            // A terminal whose last user is gone reads as EIO.
            if (fd == in_) in_ = -1;
            close(fd);
            fd = -1;
        }
    }
    return any;
}

// Searches the collected output before it reads more, so text that has already arrived succeeds at
// once, even after the program ended. To wait for something new, pass the size of out() from
// before the send() as `from`. Text split over two reads is found too, as the whole tail is
// searched again.
bool Spawned::waitFor(const std::string &text, std::size_t from, bool inErr) {
    const auto deadline = std::chrono::steady_clock::now() + kGuard;
    // A reference to the growing buffer; a copy would never show what readSome() adds.
    const std::string &seen = inErr ? result_.err : result_.out;
    while (seen.find(text, from) == std::string::npos) {
        if (std::chrono::steady_clock::now() > deadline || (inErr ? err_ : out_) < 0) return false;
        readSome(100);
    }
    return true;
}

void Spawned::signal(int number) {
    if (pid_ > 0 && !finished_) kill(pid_, number);
}

Result Spawned::finish() {
    // A second call returns the stored result and does not wait for a process that is already
    // gone.
    if (finished_) return result_;
    closeInput();
    const auto deadline = std::chrono::steady_clock::now() + kGuard;
    bool killed = false;
    int status = 0;
    for (;;) {
        // Output is read while waiting, since a program blocked on a full pipe would never exit.
        readSome(50);
        pid_t done = waitpid(pid_, &status, WNOHANG);
        if (done == pid_) break;
        if (done < 0) break;
        if (std::chrono::steady_clock::now() > deadline) {
            kill(pid_, SIGKILL);
            waitpid(pid_, &status, 0);
            killed = true;
            break;
        }
    }
    // The exit can be noticed while output is still in the pipes, so this reads on until a pass
    // brings nothing.
    while (readSome(50)) {
    }
    finished_ = true;
    result_.exitStatus = (!killed && WIFEXITED(status)) ? WEXITSTATUS(status) : -1;
    return result_;
}

TempDir::TempDir() {
    const char *base = std::getenv("TMPDIR");
    std::string pattern = std::string(base && *base ? base : "/tmp") + "/kt5241-tool-test-XXXXXX";
    // mkdtemp() writes the chosen name over the X characters, so it needs a writable buffer with a
    // closing zero.
    std::vector<char> text(pattern.begin(), pattern.end());
    text.push_back('\0');
    if (mkdtemp(text.data())) path_ = text.data();
}

TempDir::~TempDir() {
    // path_ is empty when no directory was made, and then there is nothing to remove.
    if (path_.empty()) return;
    // The path goes to rm as an argument without a shell, so blanks in it need no quoting.
    run("/bin/rm", {"-rf", path_});
}

std::string readFile(const std::string &path) {
    std::ifstream file(path, std::ios::binary);
    std::ostringstream text;
    text << file.rdbuf();
    return text.str();
}

bool fileExists(const std::string &path) {
    struct stat info;
    // True for a directory too. stat() follows links, so a link to nothing counts as missing.
    return stat(path.c_str(), &info) == 0;
}

std::vector<std::string> gpibMessagesFromTrace(const std::string &trace) {
    std::vector<std::string> messages;
    std::istringstream lines(trace);
    for (std::string line; std::getline(lines, line);) {
        std::size_t call = line.find(" ibwrt(");
        // Found from the right, so the same characters inside a message do not end it early. In `t
        // ibwrt(1, "AB<LF>") -> 0` the quotes stand at 11 and 18, and the six characters between
        // them are `AB<LF>`, which becomes `AB`.
        std::size_t result = line.rfind("\") -> ");
        if (call == std::string::npos || result == std::string::npos) continue;
        // Looked for after the result mark only, so a message that itself contains ERR is kept.
        if (line.find("ERR", result) != std::string::npos) continue;  // not delivered
        std::size_t open = line.find('"', call);
        std::string bytes = line.substr(open + 1, result - open - 1);
        // The trace spells the line feed as these four characters. One at the end is removed;
        // others stay in the message.
        const std::string lf = "<LF>";
        if (bytes.size() >= lf.size() && bytes.compare(bytes.size() - lf.size(), lf.size(), lf) == 0)
            bytes.erase(bytes.size() - lf.size());
        messages.push_back(bytes);
    }
    return messages;
}

bool traceHasCalls(const std::string &trace) { return trace.find(" gpib ") != std::string::npos; }

SimulatorProcess::SimulatorProcess(const std::vector<std::string> &options) {
    int inPipe[2], outPipe[2];
    if (pipe(inPipe) != 0 || pipe(outPipe) != 0) {
        ADD_FAILURE() << "pipe";
        return;
    }
    std::vector<std::string> argv{simulatorProgram(), "--control"};
    argv.insert(argv.end(), options.begin(), options.end());
    std::vector<char *> argPointers = pointers(argv);
    pid_ = fork();
    if (pid_ == 0) {
        dup2(inPipe[0], 0);
        dup2(outPipe[1], 1);
        for (int fd : {inPipe[0], inPipe[1], outPipe[0], outPipe[1]}) close(fd);
        execv(argv[0].c_str(), argPointers.data());
        _exit(127);
    }
    close(inPipe[0]);
    close(outPipe[1]);
    in_ = inPipe[1];
    out_ = outPipe[0];
    signal(SIGPIPE, SIG_IGN);
    // The first line printed is the device path. It must be taken before any request, or it would
    // be read as part of the first reply.
    path_ = readLine().value_or("");
    if (path_.empty()) ADD_FAILURE() << "kt5241-sim printed no device path";
}

SimulatorProcess::~SimulatorProcess() {
    if (in_ >= 0) close(in_);  // the end of its standard input ends it
    if (pid_ > 0) {
        const auto deadline = std::chrono::steady_clock::now() + kGuard;
        int status = 0;
        // waitpid() returns 0 while the process runs, so this looks every 10 ms until it has ended
        // and kills it after the guard.
        while (waitpid(pid_, &status, WNOHANG) == 0) {
            if (std::chrono::steady_clock::now() > deadline) {
                kill(pid_, SIGKILL);
                waitpid(pid_, &status, 0);
                break;
            }
            usleep(10000);
        }
    }
    if (out_ >= 0) close(out_);
}

// Returns one line without its line feed and keeps what came after it: from `a\nb\nok` it returns
// `a` and leaves `b\nok` for the next calls. The end of the output or the guard gives nullopt.
std::optional<std::string> SimulatorProcess::readLine() {
    const auto deadline = std::chrono::steady_clock::now() + kGuard;
    for (;;) {
        std::size_t lf = buffered_.find('\n');
        if (lf != std::string::npos) {
            std::string line = buffered_.substr(0, lf);
            buffered_.erase(0, lf + 1);
            return line;
        }
        if (std::chrono::steady_clock::now() > deadline) return std::nullopt;
        pollfd fd{out_, POLLIN, 0};
        if (poll(&fd, 1, 200) <= 0) continue;
        char buffer[4096];
        ssize_t n = read(out_, buffer, sizeof buffer);
        if (n <= 0) return std::nullopt;
        buffered_.append(buffer, static_cast<std::size_t>(n));
    }
}

// Sends one line and reads until `ok`, which is not put in the reply, or until a line that starts
// with `error:`, which is. The text must hold no line feed, since a second request would leave its
// answer to be read by the next call.
bool SimulatorProcess::request(const std::string &text, std::vector<std::string> &reply) {
    reply.clear();
    std::string line = text + "\n";
    if (write(in_, line.data(), line.size()) != static_cast<ssize_t>(line.size())) return false;
    for (;;) {
        std::optional<std::string> answer = readLine();
        if (!answer) return false;  // the program is gone
        if (*answer == "ok") return true;
        reply.push_back(*answer);
        // Searching backwards from position 0 can match only at the start, so this tests for a
        // prefix.
        if (answer->rfind("error:", 0) == 0) return false;
    }
}

std::vector<std::string> SimulatorProcess::request(const std::string &text) {
    std::vector<std::string> reply;
    // A refusal is noted as a failure, but the test goes on and gets the lines received so far.
    EXPECT_TRUE(request(text, reply)) << text;
    return reply;
}

std::vector<std::string> SimulatorProcess::log(const std::string &key) { return request("log " + key); }

std::string SimulatorProcess::state(const std::string &key) {
    std::vector<std::string> reply = request("state " + key);
    return reply.empty() ? "" : reply.front();
}

std::string stateValue(const std::string &state, const std::string &key) {
    std::istringstream words(state);
    for (std::string word; words >> word;) {
        // The `=` is part of the comparison, so the key `v` does not match `volt=5`. With `a=1
        // b=2` the key `b` gives `2`. Words are split at blanks, so a value cannot contain one.
        if (word.compare(0, key.size() + 1, key + "=") == 0) return word.substr(key.size() + 1);
    }
    return "";
}

}  // namespace kt5241::tool_test
