// The simulated NI-488.2 library, loaded with dlopen like the driver loads it.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace {

// Loads the simulated GPIB library at run time and checks the status bits, error codes, byte
// counts and instrument log that its calls leave behind. One process-wide `Library` holds the
// resolved entry points. The fixture resets the simulator before each test, opens a descriptor on
// address 5 and frees the recorded descriptors afterwards. Data goes out through `write` and comes
// back through `read`, while `request` uses a separate text channel to look into the simulator or
// to inject faults. The environment has to be set before the library is first used.
constexpr int ERR = 0x8000, TIMO = 0x4000, END = 0x2000, CMPL = 0x100;
// EDVR is 0, so an error code means nothing by itself: the tests look at the ERR bit as well.
constexpr int EDVR = 0, ENOL = 2, EARG = 4, EABO = 6, ENEB = 7, EBUS = 14;
constexpr int T3s = 12, T10s = 13;

// The bus is configured from the environment at its first use.
const bool configured = [] {
    // Runs during static initialisation, before any test can load the library through `lib()`. The
    // final 1 overwrites a value inherited from the shell, so the tests do not depend on the
    // caller's environment.
    setenv("KT5241_SIM_GPIB", "addresses=5,7;load=1000", 1);
    return true;
}();

// The only instance is a function-local static, so its memory is zeroed first and the pointers
// without initialisers are null if loading fails. `ibsta`, `iberr` and `ibcntl` point at the
// library's own variables, so each dereference reads the current value.
struct Library {
    void *handle = nullptr;
    int (*ibdev)(int, int, int, int, int, int);
    int (*ibpad)(int, int);
    int (*ibclr)(int);
    int (*ibwrt)(int, const void *, size_t);
    int (*ibrd)(int, void *, size_t);
    int (*ibeos)(int, int);
    int (*ibloc)(int);
    int (*ibonl)(int, int);
    int (*ibstop)(int);
    int (*ibwait)(int, int);
    int (*ibtmo)(int, int);
    int (*control)(const char *, char *, int);
    int (*threadIberr)();
    int (*threadIbcnt)();
    volatile int *ibsta;
    volatile int *iberr;
    volatile long *ibcntl;

    // The slot's own type drives the cast, so one template serves functions and variables alike. A
    // missing name is a non-fatal failure, which lets one run report every absent export.
    template <typename T> void bind(T &slot, const char *name) {
        slot = reinterpret_cast<T>(dlsym(handle, name));
        if (!slot) ADD_FAILURE() << "missing export " << name;
    }

    Library() {
        // RTLD_NOW makes unresolved functions fail here rather than at their first call, and
        // RTLD_LOCAL keeps the exported names from satisfying references of libraries loaded
        // later.
        handle = dlopen(KT5241SIM_GPIB_FILE, RTLD_NOW | RTLD_LOCAL);
        if (!handle) {
            ADD_FAILURE() << dlerror();
            return;
        }
        bind(ibdev, "ibdev");
        bind(ibpad, "ibpad");
        bind(ibclr, "ibclr");
        bind(ibwrt, "ibwrt");
        bind(ibrd, "ibrd");
        bind(ibeos, "ibeos");
        bind(ibloc, "ibloc");
        bind(ibonl, "ibonl");
        bind(ibstop, "ibstop");
        bind(ibwait, "ibwait");
        bind(ibtmo, "ibtmo");
        bind(control, "kt5241sim_gpib_control");
        bind(threadIberr, "ThreadIberr");
        bind(threadIbcnt, "ThreadIbcnt");
        bind(ibsta, "ibsta");
        bind(iberr, "iberr");
        bind(ibcntl, "ibcntl");
    }
};

// Loads on the first call and keeps the same library for the whole process, so simulator state
// carries over from test to test unless it is reset.
Library &lib() {
    static Library library;
    return library;
}

// A negative result marks a refused request and fails the test, with the reply text as the
// explanation. Use `control` directly where a refusal is expected.
std::string request(const std::string &text) {
    char reply[4096];
    int n = lib().control(text.c_str(), reply, sizeof reply);
    EXPECT_GE(n, 0) << text << ": " << reply;
    return reply;
}

class GpibLibrary : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(configured);
        // Fatal on purpose: without a handle the function pointers are null. `TearDown` still runs
        // then, but `opened` is empty and it calls nothing.
        ASSERT_NE(lib().handle, nullptr);
        request("reset");
        ud = open(5);
    }
    void TearDown() override {
        for (int d : opened) lib().ibonl(d, 0);
    }
    int open(int pad) {
        // Board 0, no secondary address, a ten-second time-out, EOI sent with the last byte of
        // each write, and no end-of-string mode.
        int d = lib().ibdev(0, pad, 0, T10s, 1, 0);
        EXPECT_GT(d, 0);
        opened.push_back(d);
        return d;
    }
    int write(int d, const std::string &text) { return lib().ibwrt(d, text.data(), text.size()); }
    // Sizes the buffer to `count`, then cuts it to the bytes that arrived. The length comes from
    // the calling thread's counter, because the global one may already hold another thread's
    // result. `status` receives the value `ibrd` returned, for the same reason.
    std::string read(int d, long count, int *status = nullptr) {
        std::string buffer(static_cast<std::size_t>(count), '\0');
        int sta = lib().ibrd(d, &buffer[0], count);
        if (status) *status = sta;
        buffer.resize(static_cast<std::size_t>(lib().threadIbcnt()));
        return buffer;
    }
    int ud = 0;
    std::vector<int> opened;
};

TEST_F(GpibLibrary, ConfigurationComesFromTheEnvironment) {
    // The fixture's reset has already run, so this also shows that a reset keeps the configured
    // addresses and load.
    EXPECT_EQ(request("list"), "5 7");
    EXPECT_NE(request("state 7").find("load=1000"), std::string::npos);
}

TEST_F(GpibLibrary, QueryIsAnsweredUpToEoi) {
    int sta = write(ud, "*IDN?\n");
    EXPECT_EQ(sta, CMPL);
    EXPECT_EQ(*lib().ibsta, sta);
    EXPECT_EQ(*lib().ibcntl, 6);
    EXPECT_EQ(lib().threadIbcnt(), 6);
    std::string answer = read(ud, 100, &sta);
    EXPECT_EQ(answer, "KT,5241 simulator,GPIB05,1.0\r\n");
    EXPECT_EQ(sta, CMPL | END);
    EXPECT_EQ(request("log 5"), "*IDN?\n");
}

TEST_F(GpibLibrary, ReadEndsAtCountAndTheRestWaitsForTheNextRead) {
    write(ud, "*IDN?\n");
    int sta = 0;
    EXPECT_EQ(read(ud, 5, &sta), "KT,52");
    EXPECT_EQ(sta, CMPL);  // no END: more is to come
    EXPECT_EQ(read(ud, 100, &sta), "41 simulator,GPIB05,1.0\r\n");
    EXPECT_EQ(sta, CMPL | END);
    // An answer exactly as long as the count ends with END.
    write(ud, "SOUR:VOLT?\n");
    // The answer is 13 characters plus CR and LF, which makes exactly 15.
    EXPECT_EQ(read(ud, 15, &sta), "+0.000000E+00\r\n");
    EXPECT_EQ(sta, CMPL | END);
}

TEST_F(GpibLibrary, EndOfStringModeEndsReadsAtALineFeed) {
    request("idn 5 first\nsecond");
    write(ud, "*IDN?\n");
    int sta = 0;
    EXPECT_EQ(read(ud, 100, &sta), "first\nsecond\r\n");  // no end-of-string byte yet: only EOI
    // The low byte 0x0A is the line feed to look for, and bit 0x400 makes reads stop at it. A stop
    // at that byte reports END just as EOI does.
    EXPECT_EQ(lib().ibeos(ud, 0x40A) & ERR, 0);
    write(ud, "*IDN?\n");
    EXPECT_EQ(read(ud, 100, &sta), "first\n");
    EXPECT_EQ(sta, CMPL | END);
    EXPECT_EQ(read(ud, 100, &sta), "second\r\n");
    EXPECT_EQ(sta, CMPL | END);
}

TEST_F(GpibLibrary, WithoutEoiTheLineFeedStillEndsTheMessage) {
    // The fifth argument is 0, so writes carry no EOI and only a line feed can complete a message.
    // The three writes below split commands at arbitrary points to show that the pieces are
    // joined.
    int d = lib().ibdev(0, 5, 0, T10s, 0, 0);
    opened.push_back(d);
    write(d, "SOUR:VOLT 1");
    write(d, "V\nSOUR:");
    write(d, "VOLT?");  // no terminator and no EOI: not yet a message
    EXPECT_EQ(request("log 5"), "SOUR:VOLT 1V\n");
    write(d, "\n");
    EXPECT_EQ(read(d, 100), "+1.000000E+00\r\n");
}

TEST_F(GpibLibrary, NoInstrumentAtTheAddress) {
    // Readdressing succeeds although nothing is at 9; the absence shows only when a call needs a
    // listener. A read needs none, so below it times out instead of reporting ENOL.
    EXPECT_EQ(lib().ibpad(ud, 9) & ERR, 0);
    struct Call {
        const char *name;
        std::function<int()> run;
    };
    const Call calls[] = {{"ibwrt", [&] { return write(ud, "*IDN?\n"); }},
                          {"ibclr", [&] { return lib().ibclr(ud); }},
                          {"ibloc", [&] { return lib().ibloc(ud); }}};
    for (const Call &call : calls) {
        EXPECT_EQ(call.run(), ERR | CMPL) << call.name;
        EXPECT_EQ(*lib().iberr, ENOL) << call.name;
        EXPECT_EQ(*lib().ibcntl, 0) << call.name;
    }
    int sta = 0;
    read(ud, 100, &sta);
    EXPECT_EQ(sta & (ERR | TIMO), ERR | TIMO);
    // Readdressing to an instrument that is there works again.
    EXPECT_EQ(lib().ibpad(ud, 7) & ERR, 0);
    EXPECT_EQ(write(ud, "*IDN?\n"), CMPL);
    EXPECT_EQ(read(ud, 100), "KT,5241 simulator,GPIB07,1.0\r\n");
}

TEST_F(GpibLibrary, ReadWithNothingToReadTimesOutAtOnce) {
    int sta = 0;
    EXPECT_EQ(read(ud, 100, &sta), "");
    EXPECT_EQ(sta, ERR | TIMO | CMPL);
    EXPECT_EQ(*lib().iberr, EABO);
    EXPECT_EQ(lib().threadIberr(), EABO);
    // A command has no answer either.
    write(ud, "SOUR:VOLT 1V\n");
    read(ud, 100, &sta);
    EXPECT_EQ(sta & TIMO, TIMO);
}

TEST_F(GpibLibrary, DeviceClearDropsThePendingAnswer) {
    write(ud, "*IDN?\n");
    EXPECT_EQ(lib().ibclr(ud), CMPL);
    int sta = 0;
    read(ud, 100, &sta);
    EXPECT_EQ(sta & TIMO, TIMO);
    EXPECT_NE(request("state 5").find("clears=1"), std::string::npos);
}

TEST_F(GpibLibrary, GoToLocalAndRemote) {
    write(ud, "SYST:KLOC ON\n");
    EXPECT_NE(request("state 5").find("remote=1"), std::string::npos);
    EXPECT_EQ(lib().ibloc(ud), CMPL);
    std::string state = request("state 5");
    EXPECT_NE(state.find("remote=0"), std::string::npos);
    // Going to local clears the remote state but leaves the key lock that the command switched on.
    EXPECT_NE(state.find("klock=1"), std::string::npos);
}

TEST_F(GpibLibrary, DescriptorsAreFreedAndBounded) {
    EXPECT_EQ(request("descriptors"), std::to_string(ud) + ":5");
    EXPECT_EQ(lib().ibonl(ud, 0), CMPL);
    // The descriptor is already freed, so `TearDown` must not free its number again. It also
    // leaves the table empty, which is why the loop below can open the full 128.
    opened.clear();
    EXPECT_EQ(write(ud, "*IDN?\n"), ERR | CMPL);
    EXPECT_EQ(*lib().iberr, EDVR);
    EXPECT_EQ(request("descriptors"), "");
    int d = 0;
    while ((d = lib().ibdev(0, 5, 0, T10s, 1, 0)) > 0) opened.push_back(d);
    EXPECT_EQ(d, -1);
    EXPECT_EQ(*lib().ibsta & ERR, ERR);
    EXPECT_EQ(opened.size(), 128u);
    // Freeing one makes room for one.
    lib().ibonl(opened.back(), 0);
    // The new descriptor takes the freed one's place in the list, so `TearDown` frees each exactly
    // once.
    opened.back() = lib().ibdev(0, 5, 0, T10s, 1, 0);
    EXPECT_GT(opened.back(), 0);
}

TEST_F(GpibLibrary, ArgumentsOutsideTheirRangesAreRefused) {
    struct Case {
        const char *what;
        std::function<int()> run;
        int err;
    };
    // `ibdev` returns a descriptor or -1, not a status, so its cases turn -1 into `ibsta`. An
    // unexpected success becomes 0, which fails the ERR check.
    const Case cases[] = {
        {"ibdev board 1", [] { return lib().ibdev(1, 5, 0, T10s, 1, 0) == -1 ? *lib().ibsta : 0; }, ENEB},
        {"ibdev pad 31", [] { return lib().ibdev(0, 31, 0, T10s, 1, 0) == -1 ? *lib().ibsta : 0; }, EARG},
        {"ibpad 31", [&] { return lib().ibpad(ud, 31); }, EARG},
        {"ibeos unknown bits", [&] { return lib().ibeos(ud, 0x4000); }, EARG},
        {"ibtmo 18", [&] { return lib().ibtmo(ud, 18); }, EARG},
        {"ibwrt unknown ud", [] { return lib().ibwrt(999, "x", 1); }, EDVR},
        {"ibrd ud 0", [] { return lib().ibrd(0, nullptr, 0); }, EDVR},
        {"ibclr freed ud", [] { return lib().ibclr(-4); }, EDVR},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(c.run() & ERR, ERR) << c.what;
        EXPECT_EQ(*lib().iberr, c.err) << c.what;
    }
    EXPECT_EQ(lib().ibstop(ud), CMPL);
    EXPECT_EQ(lib().ibwait(ud, 0), CMPL);
}

// `call` does triple duty: it goes into the fail request, picks the branch in the test and becomes
// the test's name suffix, so it must hold only characters allowed there.
struct FailCase {
    const char *call;
    int err;
};

class GpibFailures : public GpibLibrary, public ::testing::WithParamInterface<FailCase> {};

TEST_P(GpibFailures, InjectedFailureHitsTheNextCallsOnly) {
    const FailCase &c = GetParam();
    // Injected after `SetUp` has opened its descriptor; otherwise the `ibdev` case would spend a
    // failure there.
    request(std::string("fail ") + c.call + " 2");
    auto call = [&]() -> int {
        std::string name = c.call;
        if (name == "ibdev") {
            int d = lib().ibdev(0, 5, 0, T10s, 1, 0);
            if (d > 0) opened.push_back(d);
            return d > 0 ? *lib().ibsta : ERR;
        }
        if (name == "ibpad") return lib().ibpad(ud, 5);
        if (name == "ibclr") return lib().ibclr(ud);
        if (name == "ibwrt") return write(ud, "*IDN?\n");
        if (name == "ibeos") return lib().ibeos(ud, 0x40A);
        if (name == "ibloc") return lib().ibloc(ud);
        // What remains is `ibrd`. The query gives the read something to fetch, so an error can
        // only come from the injected fault, which is tied to `ibrd` and spares this write.
        write(ud, "*IDN?\n");
        char buffer[100];
        return lib().ibrd(ud, buffer, sizeof buffer);
    };
    for (int i = 0; i < 2; ++i) {
        EXPECT_EQ(call() & ERR, ERR) << c.call << " #" << i;
        EXPECT_EQ(*lib().iberr, c.err) << c.call;
    }
    EXPECT_EQ(call() & ERR, 0) << c.call;
}

TEST_F(GpibLibrary, FailureMarkedAlwaysLastsUntilCleared) {
    request("fail ibwrt always");
    for (int i = 0; i < 5; ++i) EXPECT_EQ(write(ud, "*IDN?\n") & ERR, ERR);
    EXPECT_EQ(request("log 5"), "");  // nothing reached the instrument
    request("clear-faults");
    EXPECT_EQ(write(ud, "*IDN?\n"), CMPL);
}

INSTANTIATE_TEST_SUITE_P(Calls, GpibFailures,
                         ::testing::Values(FailCase{"ibdev", EDVR}, FailCase{"ibpad", EARG}, FailCase{"ibclr", EBUS},
                                           FailCase{"ibwrt", EABO}, FailCase{"ibrd", EABO},
                                           FailCase{"ibeos", EARG}, FailCase{"ibloc", EBUS}),
                         [](const auto &caseInfo) { return std::string(caseInfo.param.call); });

TEST_F(GpibLibrary, FailedReadLeavesTheAnswerForTheNextRead) {
    // Unlike `fail ibrd`, this looks like a time-out, with TIMO set, and without a count it hits
    // one read.
    request("fail read");
    write(ud, "SOUR:VOLT?\n");
    int sta = 0;
    read(ud, 100, &sta);
    EXPECT_EQ(sta & (ERR | TIMO), ERR | TIMO);
    EXPECT_EQ(read(ud, 100), "+0.000000E+00\r\n");
}

TEST_F(GpibLibrary, LateAnswerIsMissedByAnImmediateReadAndCaughtByAWaitingOne) {
    request("late 5 60000");
    write(ud, "*IDN?\n");
    int sta = 0;
    read(ud, 100, &sta);
    EXPECT_EQ(sta & TIMO, TIMO);
    // A waiting read gets an answer that comes within its time-out.
    request("read-timeout wait");
    request("late 5 20");
    lib().ibtmo(ud, T3s);
    // A different query from the one above, so the overdue identity could not pass for this
    // answer.
    write(ud, "SOUR:CURR?\n");
    EXPECT_EQ(read(ud, 100, &sta), "+0.000000E+00\r\n");
    EXPECT_EQ(sta, CMPL | END);
}

TEST_F(GpibLibrary, ControlRequests) {
    char small[8];
    // The return value is the full reply length, 30 here, even though only seven characters and
    // the terminator fit. A null buffer of size 0 therefore serves to ask for the length alone.
    int n = lib().control("exec 5 *IDN?", small, sizeof small);
    EXPECT_EQ(n, static_cast<int>(std::string("KT,5241 simulator,GPIB05,1.0\r\n").size()));
    EXPECT_STREQ(small, "KT,5241");  // cut to the buffer
    EXPECT_EQ(lib().control("list", nullptr, 0), 3);

    const char *refused[] = {"", "frobnicate", "add 5", "add 31", "remove 9", "state 9", "fail ibfoo",
                             "fail ibwrt -1", "load 5 -3", "late 5", "read-timeout soon", "exec 9 *IDN?"};
    for (const char *text : refused) {
        char reply[256];
        EXPECT_EQ(lib().control(text, reply, sizeof reply), -1) << text;
        EXPECT_EQ(std::string(reply).rfind("error: ", 0), 0u) << text;
    }

    request("add 9");
    request("idn 9 Other,Box");
    EXPECT_EQ(request("list"), "5 7 9");
    lib().ibpad(ud, 9);
    write(ud, "*IDN?\n");
    EXPECT_EQ(read(ud, 100), "Other,Box\r\n");
    request("remove 9");
    EXPECT_EQ(write(ud, "*IDN?\n") & ERR, ERR);
    lib().ibpad(ud, 5);

    // The load set by request changes the outcome of a level.
    request("load 5 100");
    // With the load taken in ohms, 1 V across 100 would draw 10 mA, over the 5 mA limit; across
    // the configured 1000 it would draw only 1 mA.
    write(ud, "SOUR:CURR:PROT1 5MA\n");
    write(ud, "SOUR:VOLT 1V\n");
    write(ud, "STAT:QUES:COND?\n");
    EXPECT_EQ(read(ud, 100), "2\r\n");
    EXPECT_NE(request("help").find("fail CALL"), std::string::npos);
    request("clear-log 5");
    EXPECT_EQ(request("log 5"), "");
}

TEST_F(GpibLibrary, TwoThreadsOnTwoInstrumentsGetTheirOwnAnswers) {
    // Opened before the threads start, since `opened` has no lock. Each worker then uses its own
    // descriptor and its own mismatch counter, which is read only after the join.
    int other = open(7);
    auto worker = [this](int d, const std::string &identity, int *mismatches) {
        for (int i = 0; i < 300; ++i) {
            write(d, "*IDN?\n");
            if (read(d, 100) != identity) ++*mismatches;
        }
    };
    int bad5 = 0, bad7 = 0;
    std::thread a(worker, ud, "KT,5241 simulator,GPIB05,1.0\r\n", &bad5);
    std::thread b(worker, other, "KT,5241 simulator,GPIB07,1.0\r\n", &bad7);
    a.join();
    b.join();
    EXPECT_EQ(bad5, 0);
    EXPECT_EQ(bad7, 0);
}

}  // namespace
