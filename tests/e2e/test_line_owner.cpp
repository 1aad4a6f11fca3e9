// One program at a time on a serial line: this test program holds the
// simulator's pseudo-terminal as COM1 through the real port service, and a
// second program (serial_probe) tries the same line.
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "link_fixture.h"

extern char **environ;

namespace kt5241::e2e {
namespace {

struct Probe {
    int status = 1;
    int id = -1;
    std::string idn;
};

// Who runs a probe: this test's own user, or (from root) a user who is not
// root, by setpriv.
enum class User { Self, Nobody };
constexpr const char *kNobody = "65534";

// A probe program under way: its process and the pipe of its output.
struct Running {
    pid_t pid = -1;
    int out = -1;
};

class LineOwner : public WithLink<::testing::Test> {
protected:
    void SetUp() override {
        auto owned = std::make_unique<SerialLink>(true);
        line = owned.get();
        link = std::move(owned);
        char folder[] = "/tmp/kt5241-line-owner-XXXXXX";
        ASSERT_NE(mkdtemp(folder), nullptr);
        folder_ = folder;
    }
    void TearDown() override {
        WithLink::TearDown();
        std::remove(trace_path().c_str());
        rmdir(folder_.c_str());
    }

    // The second program opens instrument `which` on COM1 (as KT5241_COM1
    // names it here) and closes it again.
    Probe probe(int which, int reset, User as = User::Self) {
        return finish(start(which, reset, "close", as));
    }

    // Starts the probe program; `ending` as serial_probe takes it.
    Running start(int which, int reset, const char *ending, User as) {
        const std::string group = std::to_string(SerialLink::kGroups[which]);
        const std::string user = std::to_string(SerialLink::kUsers[which]);
        const std::string resetText = std::to_string(reset);
        const std::string timeout = std::to_string(kSerialTimeout);
        const std::string com = std::to_string(kComPort), baud = std::to_string(kSerialBaud);
        std::vector<const char *> args;
        if (as == User::Nobody) {
            for (const char *arg : {"setpriv", "--reuid", kNobody, "--regid", kNobody,
                                    "--clear-groups", "--"}) {
                args.push_back(arg);
            }
        }
        for (const char *arg : {KT5241_SERIAL_PROBE, com.c_str(), baud.c_str(), timeout.c_str(), "1",
                                group.c_str(), user.c_str(), resetText.c_str(), ending}) {
            args.push_back(arg);
        }
        args.push_back(nullptr);
        int out[2];
        Running running;
        if (pipe(out) != 0) return running;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
        posix_spawn_file_actions_addclose(&actions, out[0]);
        const int spawned = posix_spawnp(&running.pid, args[0], &actions, nullptr,
                                         const_cast<char *const *>(args.data()), environ);
        posix_spawn_file_actions_destroy(&actions);
        close(out[1]);
        EXPECT_EQ(spawned, 0) << args[0];
        if (spawned != 0) {
            close(out[0]);
            running.pid = -1;
            return running;
        }
        running.out = out[0];
        return running;
    }

    // The probe's line, once it has written it; the program runs on.
    static Probe first_line(const Running &running) {
        std::string text;
        char byte = 0;
        while (running.out >= 0 && read(running.out, &byte, 1) == 1 && byte != '\n') text += byte;
        return parse(text);
    }

    // Waits for a probe to end by itself and reads what it wrote.
    static Probe finish(const Running &running) {
        std::string text;
        char buffer[256];
        for (ssize_t n; running.out >= 0 && (n = read(running.out, buffer, sizeof buffer)) > 0;) {
            text.append(buffer, static_cast<size_t>(n));
        }
        if (running.out >= 0) close(running.out);
        int exit = -1;
        if (running.pid > 0) waitpid(running.pid, &exit, 0);
        EXPECT_TRUE(running.pid > 0 && WIFEXITED(exit) && WEXITSTATUS(exit) == 0) << text;
        return parse(text);
    }

    // Kills a probe that holds the line.
    static void kill_probe(const Running &running) {
        if (running.pid <= 0) return;
        kill(running.pid, SIGKILL);
        int exit = -1;
        waitpid(running.pid, &exit, 0);
        EXPECT_TRUE(WIFSIGNALED(exit) && WTERMSIG(exit) == SIGKILL);
        if (running.out >= 0) close(running.out);
    }

    static Probe parse(const std::string &text) {
        Probe result;
        std::istringstream fields(text);
        fields >> result.status >> result.id;
        std::getline(fields >> std::ws, result.idn);
        return result;
    }

    // What the instrument end receives from now on is traced to a file.
    std::string trace_path() const { return folder_ + "/trace"; }
    void trace_line() { EXPECT_TRUE(line->simulator().setTrace(trace_path())); }
    // The bytes received since trace_line, one trace line each read.
    std::vector<std::string> received() {
        EXPECT_TRUE(line->simulator().setTrace("off"));
        std::vector<std::string> lines;
        std::ifstream trace(trace_path());
        for (std::string entry; std::getline(trace, entry);) {
            if (entry.find(" recv ") != std::string::npos) lines.push_back(entry);
        }
        return lines;
    }

    SerialLink *line = nullptr;

private:
    std::string folder_;
};

TEST_F(LineOwner, ASecondProgramIsRefusedUntilTheFirstClosesItsInstrument) {
    const int id = open(0);
    ASSERT_GT(id, 0);
    ASSERT_EQ(kt5241_set_volt_value(id, 1.25, 2), 0);
    link->clear_log(0);
    link->clear_log(1);

    // Refused at once, for the instrument this program has open and for
    // another one on the same line; with reset asked for, but nothing sent.
    trace_line();
    for (int which : {0, 1}) {
        SCOPED_TRACE(which);
        const Probe refused = probe(which, 1);
        EXPECT_EQ(refused.status, kt5241_PORT_ERR_BUSY);
        EXPECT_EQ(refused.id, -1);
    }
    EXPECT_EQ(received(), std::vector<std::string>{});
    EXPECT_TRUE(link->log(0).empty());
    EXPECT_TRUE(link->log(1).empty());
    EXPECT_DOUBLE_EQ(link->state_number("volt", 0), 1.25);

    // The first program goes on as before.
    expect_answers(id);
    double volts = 0.0;
    EXPECT_EQ(kt5241_get_volt_value(id, &volts), 0);
    EXPECT_DOUBLE_EQ(volts, 1.25);

    // Once it has closed its instrument, the second one opens.
    EXPECT_EQ(kt5241_close(id), 0);
    link->clear_log(0);
    const Probe opened = probe(0, 1);
    EXPECT_EQ(opened.status, 0);
    EXPECT_EQ(opened.id, 1);
    EXPECT_EQ(opened.idn, link->delivered(link->identity(0)));
    EXPECT_EQ(link->log(0), (std::vector<std::string>{"*RST", "*IDN?"}));

    // And this one again, after the second has closed its own.
    const int again = open(0);
    EXPECT_EQ(again, 1);
    expect_answers(again);
}

// A program that ends without kt5241_close, or is killed, leaves the line
// free for the next program: the system drops its lock with its last
// descriptor, and nothing it set stays on the terminal (whose other end,
// the simulator, stays open), for root and for a user who is not.  While it
// runs, the line is its own.
TEST_F(LineOwner, AProgramThatEndsWithoutClosingLeavesTheLineFree) {
    std::vector<User> users = {User::Self};
    if (geteuid() == 0) {
        users.push_back(User::Nobody);
        // The pseudo-terminal is root's; the other user needs to open it.
        ASSERT_EQ(chmod(line->simulator().devicePath().c_str(), 0666), 0);
    }
    for (const User as : users) {
        for (const char *ending : {"exit", "hold"}) {
            SCOPED_TRACE(std::string(as == User::Self ? "this test's user" : "nobody") + ", " +
                         ending);
            const Running first = start(0, 0, ending, as);
            const Probe opened = first_line(first);
            EXPECT_EQ(opened.status, 0);
            EXPECT_EQ(opened.id, 1);
            if (std::string(ending) == "hold") {
                // One program per line while it runs.
                EXPECT_EQ(probe(1, 0, as).status, kt5241_PORT_ERR_BUSY);
                char idn[kt5241_MAX_CMD] = "";
                int id = -5;
                EXPECT_EQ(link->open(1, 0, idn, &id), kt5241_PORT_ERR_BUSY);
                kill_probe(first);
            } else {
                finish(first);  // its line was read above
            }
            const Probe next = probe(1, 0, as);
            EXPECT_EQ(next.status, 0);
            EXPECT_EQ(next.idn, link->delivered(link->identity(1)));
            const int id = open(0);
            expect_answers(id);
            EXPECT_EQ(kt5241_close(id), 0);
        }
    }
}

// An opening that fails on the line holds nothing: no instrument needs the
// line, so another program may have it.
TEST_F(LineOwner, AFailedOpeningLeavesTheLineFree) {
    char idn[kt5241_MAX_CMD] = "";
    int id = -5;
    EXPECT_EQ(link->open_absent(0, idn, &id), kt5241_ERR_READ);
    EXPECT_EQ(probe(0, 0).status, 0);
}

}  // namespace
}  // namespace kt5241::e2e
