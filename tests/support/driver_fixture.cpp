/*
 * Each test starts from reset fakes and driver state, with the driver's platform pointing at the
 * fakes. Teardown puts a default platform back, so no later code reaches them through the driver.
 */
#include "driver_fixture.h"

namespace kt5241::testing {

std::vector<double> &DriverTest::pauses() {
    static std::vector<double> recorded;
    return recorded;
}

void DriverTest::SetUp() {
    gpib.reset();
    port.reset();
    pauses().clear();
    reset_driver_state();
    driver.platform.gpib = &gpib.library();
    driver.platform.serialPort = &port.service();
    // A pause takes no time but the fake line's.
    driver.platform.delay = [](double seconds) {
        // The list is static, so this lambda reaches it without capturing the fixture.
        pauses().push_back(seconds);
        FakeSerialPort::instance().advance(seconds);
    };
}

void DriverTest::TearDown() {
    reset_driver_state();
    driver.platform = Platform{};
}

int DriverTest::open_gpib(int address, const std::string &idn) {
    // Queued first, because the open call below reads the identification before it returns.
    gpib.queue_answer(idn);
    char id_text[kt5241_MAX_CMD];
    int instrument = 0;
    EXPECT_EQ(kt5241_init_gpib(address, 0, id_text, &instrument), 0);
    return instrument;
}

}  // namespace kt5241::testing
