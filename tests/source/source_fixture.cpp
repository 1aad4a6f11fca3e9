/*
 * Opens an instrument on the fake GPIB library before each test and remembers how many writes that
 * took, so that sent_since counts from the first write after opening. A chosen later write is made
 * to fail by giving the driver a copy of the fake's function table whose ibwrt counts down. The
 * countdown is file-scope state because a plain function pointer carries no object.
 */
#include "source_fixture.h"

#include <algorithm>

namespace kt5241::testing {

namespace {

// Writes to let through before the failing one; -1: none fails.
int writesBeforeFailure = -1;
int(KT5241_GPIB_CALL *passWrite)(int, const void *, size_t) = nullptr;

// For the second write to fail the counter starts at 1: the first write lowers it to 0 and passes,
// the second finds 0, disarms the counter and arms the fake. The call is still forwarded, so the
// fake logs the failed write.
int KT5241_GPIB_CALL counting_ibwrt(int ud, const void *buffer, size_t count) {
    if (writesBeforeFailure == 0) {
        writesBeforeFailure = -1;
        FakeGpib::instance().fail_next("ibwrt");
    } else if (writesBeforeFailure > 0) {
        --writesBeforeFailure;
    }
    return passWrite(ud, buffer, count);
}

}  // namespace

void SourceTest::SetUp() {
    DriverTest::SetUp();
    instrument = open_gpib(7);
    ASSERT_EQ(instrument, 1);
    writesAtOpen_ = gpib.written().size();
}

void SourceTest::TearDown() {
    // The counter outlives the fixture object, so a countdown that was not used up would otherwise
    // reach into the next test.
    writesBeforeFailure = -1;
    DriverTest::TearDown();
}

std::vector<std::string> SourceTest::sent_since(size_t first) const {
    const std::vector<std::string> all = gpib.written();
    // Clamped so that an index past the end gives an empty list instead of an invalid iterator.
    const size_t from = std::min(all.size(), writesAtOpen_ + first);
    return std::vector<std::string>(all.begin() + static_cast<std::ptrdiff_t>(from), all.end());
}

void SourceTest::fail_write_number(int n) {
    // Copied afresh from the fake, not from the driver's current table; a repeated call would
    // otherwise make counting_ibwrt forward to itself without end.
    failingWrites_ = gpib.library();
    passWrite = failingWrites_.ibwrt;
    failingWrites_.ibwrt = &counting_ibwrt;
    writesBeforeFailure = n - 1;
    driver.platform.gpib = &failingWrites_;
}

int SourceTest::open_serial() {
    constexpr char kEot = 4, kStx = 2, kEtx = 3, kAck = 6;
    port.responder = [this](int, const std::string &written) -> std::string {
        if (written.size() < 8 || written[0] != kEot) return {};  // the driver's ACK or NAK
        const std::string command = written.substr(5, 2);
        if (command == "sr") {
            // The text runs from index 8 up to the ETX, which is left out.
            serialTexts.push_back(written.substr(8, written.find(kEtx, 8) - 8));
            if (selectReplies.empty()) return std::string(1, kAck);
            const char reply = selectReplies.front();
            selectReplies.pop_front();
            return std::string(1, reply);
        }
        if (command == "po" && !pollAnswers.empty()) {
            const std::string text = pollAnswers.front();
            pollAnswers.pop_front();
            return kStx + text + kEtx;
        }
        return {};
    };
    // Put in front so that answers a test queued before opening stay behind the identification.
    pollAnswers.push_front("KT5241 SIM\r\n");  // for "*IDN?"
    char idn[kt5241_MAX_CMD] = {};
    int id = 0;
    EXPECT_EQ(kt5241_init_serial(1, 9600, 0.5, 0, 1, 2, idn, 0, &id), 0);
    // Drops the texts sent during opening, so a test sees its own from index 0.
    serialTexts.clear();
    return id;
}

}  // namespace kt5241::testing
