// One program at a time on a serial line: this test program holds the
// simulator's pseudo-terminal as COM1 through the real port service, and a
// second program (serial_probe) tries the same line.
#include <spawn.h>
#include <stdlib.h>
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
    Probe probe(int which, int reset) {
        const std::string group = std::to_string(SerialLink::kGroups[which]);
        const std::string user = std::to_string(SerialLink::kUsers[which]);
        const std::string resetText = std::to_string(reset);
        const std::string timeout = std::to_string(kSerialTimeout);
        const std::string com = std::to_string(kComPort), baud = std::to_string(kSerialBaud);
        std::vector<const char *> args = {KT5241_SERIAL_PROBE, com.c_str(),  baud.c_str(),
                                          timeout.c_str(),     "1",          group.c_str(),
                                          user.c_str(),        resetText.c_str(), nullptr};
        int out[2];
        Probe result;
        if (pipe(out) != 0) return result;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
        posix_spawn_file_actions_addclose(&actions, out[0]);
        pid_t pid = 0;
        const int spawned = posix_spawn(&pid, KT5241_SERIAL_PROBE, &actions, nullptr,
                                        const_cast<char *const *>(args.data()), environ);
        posix_spawn_file_actions_destroy(&actions);
        close(out[1]);
        std::string text;
        char buffer[256];
        for (ssize_t n; spawned == 0 && (n = read(out[0], buffer, sizeof buffer)) > 0;) {
            text.append(buffer, static_cast<size_t>(n));
        }
        close(out[0]);
        int exit = -1;
        if (spawned == 0) waitpid(pid, &exit, 0);
        EXPECT_TRUE(spawned == 0 && WIFEXITED(exit) && WEXITSTATUS(exit) == 0) << text;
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
