// terminal at a real pseudo-terminal, as a person types: line editing with
// the arrow keys, the history kept between sessions in the user's state
// directory, the tool's own commands, and the hint after a failed query.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "bench.h"

namespace kt5241::tool_test {
namespace {

using Strings = std::vector<std::string>;

const std::string kUp = "\x1b[A", kLeft = "\x1b[D";

class Typist {
public:
    Typist(Bench &bench, const std::string &stateHome) {
        Environment env = bench.environment();
        env["TERM"] = "xterm";
        env["XDG_STATE_HOME"] = stateHome;
        session_ = spawnTool({"--serial", "COM1", "terminal"}, env, Spawned::Streams::Terminal);
        EXPECT_TRUE(session_->waitFor("kt5241> ")) << session_->out();
    }
    // Types `keys` and Enter; the output up to the next prompt.
    std::string line(const std::string &keys) {
        const std::size_t from = session_->out().size();
        session_->send(keys + "\r");
        EXPECT_TRUE(session_->waitFor("\nkt5241> ", from)) << session_->out();
        const std::string &out = session_->out();
        return out.substr(from);
    }
    Result leave(const std::string &keys) {
        session_->send(keys);
        return session_->finish();
    }

private:
    std::unique_ptr<Spawned> session_;
};

TEST(TerminalAtATerminal, ArrowKeysEditAndRecallLinesAndTheHistoryOutlivesTheSession) {
    Bench bench(LinkKind::Serial);
    TempDir state;
    {
        Typist t(bench, state.file("state"));
        EXPECT_NE(t.line("SOUR:VOLT 1.5").find("SOUR:VOLT 1.5"), std::string::npos);
        // A typing error mended with the arrow keys.
        EXPECT_NE(t.line("SOUR:VOT?" + kLeft + kLeft + "L").find("+1.500000E+00"), std::string::npos);
        EXPECT_NE(t.line(kUp).find("+1.500000E+00"), std::string::npos);
        EXPECT_NE(t.line(".volt 2.5V").find("output voltage set to 2.5 V"), std::string::npos);
        EXPECT_EQ(t.leave(".quit\r").exitStatus, 0);
    }
    EXPECT_EQ(readFile(state.file("state/kt5241/terminal_history")).find("SOUR:VOT?"), std::string::npos)
        << "the mended line, not the typed one, is kept";
    EXPECT_NE(readFile(state.file("state/kt5241/terminal_history")).find("SOUR:VOLT?"), std::string::npos);
    {
        Typist t(bench, state.file("state"));
        // The last line was .quit; the one before it set 2.5 V: make it 3.5 V.
        std::string out = t.line(kUp + kUp + kLeft + kLeft + kLeft + "\x7f" + "3");
        EXPECT_NE(out.find("output voltage set to 3.5 V"), std::string::npos) << out;
        EXPECT_EQ(t.leave("\x04").exitStatus, 0);  // Ctrl-D on an empty line
    }
    // Before each verified setting the status is read, since the lines sent
    // before it (and another session) may have left errors.
    EXPECT_EQ(bench.messages(), (Strings{"*IDN?", "SOUR:VOLT 1.5", "SOUR:VOLT?", "SOUR:VOLT?", "*ESR?",
                                         "SOUR:VOLT 2.500000V", "*ESR?", "*IDN?", "*ESR?", "SOUR:VOLT 3.500000V",
                                         "*ESR?"}));
}

TEST(TerminalAtATerminal, AFailedQueryHintsAtTheErrorQueueAndTheToolsCommandsReadIt) {
    Bench bench(LinkKind::Serial);
    TempDir state;
    Typist t(bench, state.file("state"));
    std::string out = t.line("*RST?");
    EXPECT_NE(out.find("kt5241: terminal: kt5241_receive_scpi returned "), std::string::npos) << out;
    EXPECT_NE(out.find(".errors reads its error queue"), std::string::npos) << out;
    out = t.line(".errors");
    EXPECT_NE(out.find("-113,\"Undefined header\""), std::string::npos) << out;
    out = t.line(".help");
    EXPECT_NE(out.find(".status "), std::string::npos) << out;
    EXPECT_NE(out.find(state.file("state/kt5241/terminal_history")), std::string::npos) << out;
    out = t.line(":help");
    EXPECT_NE(out.find("':help' went to the instrument as SCPI; the tool's own commands start with '.'"),
              std::string::npos)
        << out;
    out = t.line(".frobnicate");
    EXPECT_NE(out.find("there is no tool command '.frobnicate'"), std::string::npos) << out;
    EXPECT_EQ(t.leave(".quit\r").exitStatus, 1);  // lines failed
}

}  // namespace
}  // namespace kt5241::tool_test
