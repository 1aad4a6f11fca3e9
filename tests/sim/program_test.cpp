// kt5241-sim run as a program: the path on the first line, the line served,
// control requests on standard input, and its ways of ending.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "line_master.h"

using namespace simtest;

namespace {

// Runs the simulator as a child process and judges it by its standard output, its pseudo-terminal
// and its exit status. The constructor forks and executes the program with pipes as its standard
// input and output. A test that uses the line reads the path from the first output line before it
// opens a LineMaster on it; control requests and their replies then share the same two pipes.
// Waiting for the exit status has no time-out, so something must first make the child end: bad
// options, the end of its input or a signal.
class Program {
public:
    explicit Program(std::vector<std::string> args) {
        int in[2], out[2];
        if (pipe(in) != 0 || pipe(out) != 0) return;
        pid_ = fork();
        if (pid_ == 0) {
            dup2(in[0], STDIN_FILENO);
            dup2(out[1], STDOUT_FILENO);
            ::close(in[1]);
            ::close(out[0]);
            // The pointers are taken only after the program name is inserted, because inserting
            // moves the strings they point into.
            std::vector<char *> argv;
            args.insert(args.begin(), KT5241_SIM_PROGRAM);
            for (std::string &a : args) argv.push_back(&a[0]);
            argv.push_back(nullptr);
            execv(KT5241_SIM_PROGRAM, argv.data());
            // Reached only when execv fails; _exit leaves the test process's copied buffers and
            // exit handlers alone, and 127 shows up as the exit status.
            _exit(127);
        }
        ::close(in[0]);
        ::close(out[1]);
        stdin_ = in[1];
        stdout_ = out[0];
    }
    ~Program() {
        closeStdin();
        if (stdout_ >= 0) ::close(stdout_);
        // A test that stops at a failed assertion leaves neither a running child nor a zombie
        // behind.
        if (pid_ > 0 && !reaped_) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
    }

    // One line of standard output without its line feed; "" at the end.
    std::string line() {
        std::string text;
        for (;;) {
            pollfd p{stdout_, POLLIN, 0};
            // The ten seconds apply to each byte, not to the whole line; on a time-out the text so
            // far is returned.
            if (::poll(&p, 1, 10000) <= 0) return text;
            char c;
            // Reading single bytes leaves everything after the line feed in the pipe for the next
            // call.
            if (::read(stdout_, &c, 1) != 1) return text;
            if (c == '\n') return text;
            text += c;
        }
    }
    // Everything up to the end of standard output.
    std::string rest() {
        std::string text;
        char buffer[512];
        ssize_t n;
        while ((n = ::read(stdout_, buffer, sizeof buffer)) > 0) text.append(buffer, static_cast<std::size_t>(n));
        return text;
    }
    void send(const std::string &text) {
        if (::write(stdin_, text.data(), text.size()) < 0) ADD_FAILURE() << "write to the program failed";
    }
    // Lines of one control reply, up to "ok" or an "error: " line.
    std::string reply(const std::string &request) {
        send(request + "\n");
        std::string text;
        for (;;) {
            std::string l = line();
            // The closing line comes back without a line feed while earlier ones keep theirs, so
            // "list" gives "1,2 3,4\nok".
            if (l == "ok" || l.rfind("error: ", 0) == 0 || (l.empty() && text.empty())) return text + l;
            text += l + "\n";
        }
    }
    void closeStdin() {
        if (stdin_ >= 0) ::close(stdin_);
        // The destructor closes again after a test has done so; -1 makes that second call do
        // nothing.
        stdin_ = -1;
    }
    void signal(int number) { kill(pid_, number); }
    int exitStatus() {
        int status = 0;
        waitpid(pid_, &status, 0);
        reaped_ = true;
        // A child killed by SIGTERM would give 128 + 15 = 143, so a 0 after that signal means it
        // ended by itself.
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }

private:
    pid_t pid_ = -1;
    int stdin_ = -1, stdout_ = -1;
    bool reaped_ = false;
};

TEST(SimProgram, ServesTheLineItNamesAndTakesRequestsUntilStdinEnds) {
    Program program({"--instrument", "1,2", "--instrument", "3,4,bcc=off,load=50", "--idn", "Test,Source", "--control"});
    std::string path = program.line();
    ASSERT_EQ(path.rfind("/dev/", 0), 0u) << path;
    LineMaster master(path);
    ASSERT_TRUE(master.isOpen());
    EXPECT_EQ(master.select(3, 4, "*IDN?\n", false), ACK);
    EXPECT_EQ(master.poll(3, 4, false), block("Test,Source\r\n", false));
    master.write(std::string(1, ACK));
    EXPECT_EQ(master.read(1), std::string(1, EOT));
    EXPECT_EQ(master.select(1, 2, "SOUR:VOLT 1V\n", true), ACK);

    EXPECT_EQ(program.reply("log 3,4"), "*IDN?\nok");
    EXPECT_EQ(program.reply("list"), "1,2 3,4\nok");
    EXPECT_NE(program.reply("state 3,4").find("load=50"), std::string::npos);
    EXPECT_EQ(program.reply("fault nak 1"), "ok");
    EXPECT_EQ(master.select(1, 2, "*RST\n", true), NAK);
    EXPECT_EQ(program.reply("no-such-request").rfind("error: ", 0), 0u);
    program.closeStdin();
    EXPECT_EQ(program.exitStatus(), 0);
}

TEST(SimProgram, RunsUntilSigtermAndAppliesFaultsFromTheCommandLine) {
    // No instrument is named, yet 1,2 answers below: the program has one there by default.
    Program program({"--block-check", "off", "--fault", "eot:2", "--baud", "9600"});
    std::string path = program.line();
    ASSERT_FALSE(path.empty());
    program.closeStdin();  // without --control standard input does not matter
    LineMaster master(path);
    EXPECT_EQ(master.select(1, 2, "*IDN?\n", false), EOT);
    EXPECT_EQ(master.select(1, 2, "*IDN?\n", false), EOT);
    EXPECT_EQ(master.select(1, 2, "*IDN?\n", false), ACK);
    program.signal(SIGTERM);
    EXPECT_EQ(program.exitStatus(), 0);
}

TEST(SimProgram, HelpAndBadOptions) {
    struct Case {
        std::vector<std::string> args;
        int status;
    };
    // Status 2 is for options that cannot be understood, 1 for a well-formed one whose device
    // cannot be opened.
    const Case cases[] = {{{"--help"}, 0},
                          {{"--bogus"}, 2},
                          {{"--instrument", "16,0"}, 2},
                          {{"--instrument", "1"}, 2},
                          {{"--fault", "flood"}, 2},
                          {{"--load", "-5"}, 2},
                          {{"--baud"}, 2},
                          {{"--device", "/nonexistent/tty"}, 1}};
    for (const Case &c : cases) {
        Program program(c.args);
        // Output is read to its end before the wait, so the child cannot hang on a full pipe.
        std::string out = program.rest();
        EXPECT_EQ(program.exitStatus(), c.status) << c.args[0];
        if (c.status == 0) {
            EXPECT_NE(out.find("--instrument"), std::string::npos);
        }
    }
}

}  // namespace
