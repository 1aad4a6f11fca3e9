// scan as a user sees it: instruments at slow baud rates, instruments that
// answer but not with the settings tried, and a scan ended with Ctrl-C on a
// real pseudo-terminal, with its progress line.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "bench.h"
#include "json.h"

namespace kt5241::tool_test {
namespace {

using Strings = std::vector<std::string>;

// The first JSON object in output that holds other lines too.
Json firstObject(const std::string &output) {
    // The piece parsed runs from the first brace to the end of that line, so the object must stand
    // on one line. With no newline after it, end is npos and substr stops at the end of the text;
    // with no brace, nothing is parsed.
    std::size_t start = output.find('{');
    std::size_t end = output.find('\n', start);
    std::string error;
    std::optional<Json> value =
        start == std::string::npos ? std::nullopt : parseJson(output.substr(start, end - start), error);
    // EXPECT rather than ASSERT, because gtest's ASSERT macros need a function that returns void.
    // On failure the caller gets an empty Json and carries on.
    EXPECT_TRUE(value.has_value()) << error << "\n" << output;
    return value.value_or(Json{});
}

TEST(ScanSerial, FindsAnInstrumentAt1200BaudWhoseAnswerTakesLongerThanAFrame) {
    // 60 characters take half a second at 1200 baud.
    const std::string identification = "KT,5241 simulator on a slow line,serial number 0123456789,1.0";
    // Simulator and tool are both set to 1200 baud; the rate given to one does not reach the
    // other.
    Bench bench(LinkKind::Serial, "", {"--baud", "1200", "--idn", identification});
    Result r = bench.toolRaw({"--serial", "1", "--baud", "1200", "scan", "1", "2"});
    ASSERT_EQ(r.exitStatus, 0) << r.err;
    EXPECT_EQ(r.out, "COM1, group 1, user 2: " + identification +
                         "\n1 instrument found (COM1 at 1200 baud, block check on, groups 1, users 2, 0.884 s per "
                         "probe)\n");
}

TEST(ScanSerial, InstrumentsThatAnswerButNotWithTheseSettingsAreNamedWithTheLikelyCause) {
    // User 1 is left out and stays silent. User 2 runs without block check, user 3 answers with
    // NAK, user 4 is plain and user 5 sends junk, so a scan of 1-5 finds one usable instrument and
    // three that answer otherwise.
    Bench bench(LinkKind::Serial, "",
                {"--instrument", "1,2,bcc=off", "--instrument", "1,3", "--instrument", "1,4", "--instrument", "1,5",
                 "--fault", "nak:always:at=1,3", "--fault", "junk:always:at=1,5"});
    Result r = bench.toolRaw({"--serial", "1", "scan", "1", "1-5"});
    ASSERT_EQ(r.exitStatus, 0) << r.err;
    // The exact comparison stops where user 5 begins, since the wording for junk is left open. If
    // that line were missing, find would give npos and the whole output would be compared, which
    // then fails on the summary.
    EXPECT_EQ(r.out.substr(0, r.out.find("COM1, group 1, user 5")),
              "COM1, group 1, user 2: answers, but with block check off, not on (use --block-check off): "
              "KT,5241 simulator,RS12,1.0\n"
              "COM1, group 1, user 3: answers, but refused every frame (NAK): its block check setting likely "
              "differs (try --block-check off)\n"
              "COM1, group 1, user 4: KT,5241 simulator,RS14,1.0\n");
    // Bytes that are no reply at all: whatever the driver makes of them, an answer.
    EXPECT_NE(r.out.find("COM1, group 1, user 5: answers, but "), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("\n1 instrument found, 3 more answer but not usably with these settings (COM1 at 9600 "
                         "baud, block check on, groups 1, users 1-5, 0.155 s per probe)\n"),
              std::string::npos)
        << r.out;

    // Users 1-4 leave out the junk sender, so the counts become one found and two answering: user
    // 2 first, then user 3 with the NAK.
    r = bench.toolRaw({"--serial", "1", "--json", "scan", "1", "1-4"});
    ASSERT_EQ(r.exitStatus, 0) << r.err;
    std::vector<Json> o = parseJsonLines(r.out);
    ASSERT_EQ(o.size(), 1u) << r.out;
    ASSERT_EQ(o[0]["found"].array.size(), 1u) << r.out;
    const Json &answering = o[0]["answering"];
    ASSERT_EQ(answering.array.size(), 2u) << r.out;
    EXPECT_EQ(answering.array[0]["user"].number, 2);
    EXPECT_EQ(answering.array[0]["identification"].string, "KT,5241 simulator,RS12,1.0");
    EXPECT_EQ(answering.array[1]["status"].number, 300);
    EXPECT_NE(answering.array[1]["cause"].string.find("block check"), std::string::npos);
}

TEST(ScanGpib, AListenerThatDoesNotAnswerIsNamed) {
    // The simulator has address 5 from the start and gets 7 added. The one failing read hits
    // address 5, which is probed first; 7 then answers normally, and the empty address 6 gets no
    // line.
    Result r = runTool({"--sim", "--gpib", "5", "--sim-control", "add 7", "--sim-control", "fail ibrd 1", "scan",
                        "5-7"});
    ASSERT_EQ(r.exitStatus, 0) << r.err;
    EXPECT_EQ(r.out,
              "GPIB address 5: answers, but sent no answer to *IDN? within 10 s (another kind of instrument, or a "
              "busy one)\n"
              "GPIB address 7: KT,5241 simulator,GPIB07,1.0\n"
              "1 instrument found, 1 more answers but not usably with these settings (GPIB addresses 5-7)\n");
}

// Ctrl-C typed on the terminal: the scan ends after the probe under way
// with what it found, and exit status 130.
TEST(ScanSerial, CtrlCEndsItWithWhatWasFound) {
    Bench bench(LinkKind::Serial, "", {"--instrument", "0,1"});
    for (bool json : {false, true}) {
        Strings args{"--serial", "1", "scan"};
        if (json) args.insert(args.begin(), "--json");
        std::unique_ptr<Spawned> scan = spawnTool(args, bench.environment(), Spawned::Streams::Terminal);
        // User numbers start at 0, so probe 3 is user 2. Waiting for its progress line means that
        // user 1 has already been probed and found when Ctrl-C is sent; sending it earlier could
        // leave nothing to report.
        ASSERT_TRUE(scan->waitFor("scan: COM1, group 0, user 2 (3 of 256), about ")) << scan->out();
        // Byte 3 is what Ctrl-C types. The terminal turns it into SIGINT for the tool, so the test
        // takes the same path as a user's key press.
        scan->send("\x03");
        Result r = scan->finish();
        EXPECT_EQ(r.exitStatus, 130) << r.out;
        EXPECT_NE(r.out.find("Ctrl-C ends it"), std::string::npos) << r.out;
        if (!json) {
            // The terminal puts a carriage return before each newline, hence \r\n here where piped
            // output has \n.
            EXPECT_NE(r.out.find("COM1, group 0, user 1: KT,5241 simulator,RS01,1.0\r\n"), std::string::npos)
                << r.out;
            EXPECT_NE(r.out.find("interrupted after "), std::string::npos) << r.out;
            EXPECT_NE(r.out.find(" of 256 probes: 1 instrument found (COM1 at 9600 baud"), std::string::npos)
                << r.out;
            continue;
        }
        // On a terminal the progress text shares the stream with the JSON, so the object has to be
        // picked out of the output.
        const Json o = firstObject(r.out);
        EXPECT_FALSE(o["ok"].boolean);
        EXPECT_TRUE(o["interrupted"].boolean);
        EXPECT_LT(o["probed"].number, 256);
        ASSERT_EQ(o["found"].array.size(), 1u) << r.out;
        EXPECT_EQ(o["found"].array[0]["user"].number, 1);
    }
}

}  // namespace
}  // namespace kt5241::tool_test
