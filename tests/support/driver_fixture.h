// A test fixture that puts the driver into its state at load and below it
// the scripted fakes; pauses are recorded, not waited.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/driver_state.h"
#include "fake_gpib.h"
#include "fake_serial_port.h"
#include "kt5241.h"

namespace kt5241::testing {

class DriverTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    static std::vector<double> &pauses();
    FakeGpib &gpib = FakeGpib::instance();
    FakeSerialPort &port = FakeSerialPort::instance();

    // Opens the instrument at `address` over GPIB (reset 0) with the fake
    // answering "*IDN?"; returns its instrumentID.
    int open_gpib(int address, const std::string &idn = "KT5241 SIM\n");
};

}  // namespace kt5241::testing
