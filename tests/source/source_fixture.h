// An instrument opened over GPIB, with what the source operations wrote to
// it, and a scripted instrument on a serial line for the serial rules.
#pragma once

#include <deque>
#include <string>
#include <vector>

#include "driver_fixture.h"

namespace kt5241::testing {

class SourceTest : public DriverTest {
protected:
    void SetUp() override;
    void TearDown() override;

    // The messages written over GPIB since the instrument was opened,
    // including writes that failed.
    std::vector<std::string> sent() const { return sent_since(0); }
    // The same from the `first`-th of them on.
    std::vector<std::string> sent_since(size_t first) const;

    // Makes the n-th GPIB write from now on fail (1: the next one).
    void fail_write_number(int n);

    // Opens a serial instrument (COM1, addresses 1/2, no block check), which
    // switches every instrument to the serial line.  It answers every select
    // frame with the next byte of selectReplies (ACK once they run out) and
    // every poll frame with the next of pollAnswers.  Returns its
    // instrumentID.
    int open_serial();
    std::deque<char> selectReplies;
    std::deque<std::string> pollAnswers;  // texts as the instrument ends them: "8\r\n"
    // The texts of the select frames since open_serial, line feed included.
    std::vector<std::string> serialTexts;

    int instrument = 0;

private:
    size_t writesAtOpen_ = 0;
    GpibLibrary failingWrites_{};
};

}  // namespace kt5241::testing
