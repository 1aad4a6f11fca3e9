// Opening, addressing, resetting and releasing GPIB instruments through the
// scripted library.
#include <cstring>
#include <string>

#include "driver_fixture.h"
#include "gpib/gpib_registry.h"

namespace kt5241::testing {
namespace {

using GpibConnections = DriverTest;

struct Opened {
    int status;
    int id;
    std::string idn;
};

Opened init(int address, int reset) {
    char idn[kt5241_MAX_CMD];
    std::memset(idn, 'x', sizeof idn);
    idn[kt5241_MAX_CMD - 1] = '\0';
    int id = -77;
    const int status = kt5241_init_gpib(address, reset, idn, &id);
    return {status, id, idn};
}

TEST_F(GpibConnections, OpensSweepsAndReadsTheIdentification) {
    // A stale descriptor of the driver's prefix and one of another prefix.
    driver.gpibRegistry[5].descriptor = 90;
    std::strcpy(driver.gpibRegistry[5].prefix, kInstrumentPrefix);
    driver.gpibRegistry[6].descriptor = 91;
    std::strcpy(driver.gpibRegistry[6].prefix, "other");

    gpib.queue_answer("KT5241,SIM,0,1.1\n");
    const Opened opened = init(5, 0);
    EXPECT_EQ(opened.status, 0);
    EXPECT_EQ(opened.id, 1);
    EXPECT_EQ(opened.idn, "KT5241,SIM,0,1.1\n");

    const auto calls = gpib.calls();
    ASSERT_GE(calls.size(), 4u);
    // The sweep took the stale one of our prefix offline, first.
    EXPECT_EQ(gpib.calls_named("ibonl").size(), 1u);
    EXPECT_EQ(gpib.calls_named("ibonl")[0].ud, 90);
    EXPECT_EQ(driver.gpibRegistry[6].descriptor, 91);
    // Board 0, T10s, EOI on, no end-of-string byte; then the address.
    const auto &device = gpib.devices().begin()->second;
    EXPECT_EQ(device.timo, 13);
    EXPECT_EQ(device.eot, 1);
    EXPECT_EQ(gpib.calls_named("ibdev")[0].ud, 0);
    EXPECT_EQ(gpib.calls_named("ibpad")[0].arg, 5);
    // reset 0: the only message is the identification query.
    EXPECT_EQ(gpib.written(), std::vector<std::string>{"*IDN?\n"});
    EXPECT_EQ(gpib.count("ibclr"), 0);
    // The read of the identification ends at EOI; end-of-string comes after.
    EXPECT_EQ(gpib.calls_named("ibeos")[0].arg, 0x40A);
    EXPECT_EQ(calls.back().name, "ibeos");
}

TEST_F(GpibConnections, ResetClearsTheDeviceAndSendsRstFirst) {
    gpib.queue_answer("ID\n");
    ASSERT_EQ(init(7, 1).status, 0);
    EXPECT_EQ(gpib.count("ibclr"), 1);
    EXPECT_EQ(gpib.written(), (std::vector<std::string>{"*RST\n", "*IDN?\n"}));
}

TEST_F(GpibConnections, ArgumentTestsComeFirstInTheirOrder) {
    driver.interfaceMode = kt5241_SERIAL;
    const struct {
        int address, reset, expected;
    } cases[] = {{31, 0, -1}, {-1, 0, -1}, {5, 2, -2}, {5, -1, -2}, {31, 2, -1}};
    for (const auto &c : cases) {
        EXPECT_EQ(init(c.address, c.reset).status, c.expected) << c.address << "," << c.reset;
        EXPECT_EQ(driver.interfaceMode, kt5241_GPIB);
    }
    EXPECT_TRUE(gpib.calls().empty());
}

TEST_F(GpibConnections, NullOutputsAreRefusedBeforeAnythingIsOpened) {
    int id = 0;
    char idn[kt5241_MAX_CMD];
    EXPECT_EQ(kt5241_init_gpib(31, 0, nullptr, nullptr), -1);
    EXPECT_EQ(kt5241_init_gpib(5, 0, nullptr, &id), kt5241_ERR_NULL_POINTER);
    EXPECT_EQ(kt5241_init_gpib(5, 0, idn, nullptr), kt5241_ERR_NULL_POINTER);
    EXPECT_TRUE(gpib.calls().empty());
}

TEST_F(GpibConnections, TheSameAddressSharesOneSlotAndOneDescriptor) {
    EXPECT_EQ(open_gpib(5), 1);
    EXPECT_EQ(open_gpib(5), 1);
    EXPECT_EQ(gpib.count("ibdev"), 1);
    EXPECT_EQ(driver.openGpibCount, 2);
    EXPECT_EQ(kt5241_close(1), 0);
    EXPECT_EQ(kt5241_close(1), kt5241_ERR_NOT_OPEN);
    EXPECT_EQ(gpib.online_devices(), 0);
}

TEST_F(GpibConnections, TenSlotsAtMost) {
    for (int address = 1; address <= 10; ++address) EXPECT_EQ(open_gpib(address), address);
    const int ibdev_calls = gpib.count("ibdev");
    EXPECT_EQ(init(11, 0).status, kt5241_ERR_NO_SLOT);
    EXPECT_EQ(gpib.count("ibdev"), ibdev_calls);
    EXPECT_EQ(open_gpib(7), 7);  // an address in use still succeeds

    // A released slot is the lowest free one, with a new descriptor.
    EXPECT_EQ(kt5241_close(3), 0);
    EXPECT_EQ(open_gpib(12), 3);
    EXPECT_EQ(gpib.count("ibdev"), ibdev_calls + 1);
}

TEST_F(GpibConnections, AddressZeroKeepsItsSlot) {
    EXPECT_EQ(open_gpib(0), 1);
    EXPECT_EQ(open_gpib(7), 2);
    EXPECT_EQ(open_gpib(0), 1);
    EXPECT_EQ(driver.gpibSlots[0].gpibAddress, 0);
    EXPECT_TRUE(driver.gpibSlots[0].inUse);
}

// A failure once the slot is addressed releases it: nothing stays open that
// the caller, who gets no instrumentID, could not close.
TEST_F(GpibConnections, FailuresAfterAddressingReleaseTheSlot) {
    const struct {
        const char *failing_call;
        int expected;
    } cases[] = {
        {"ibclr", kt5241_ERR_DEVICE_CLEAR},
        {"ibwrt", kt5241_ERR_WRITE},  // "*RST"
        {"ibrd", kt5241_ERR_READ},    // "*IDN?"
        {"ibeos", kt5241_ERR_EOS_MODE},
    };
    for (const auto &c : cases) {
        SetUp();
        gpib.queue_answer("ID\n");
        gpib.fail_next(c.failing_call);
        const Opened opened = init(4, 1);
        EXPECT_EQ(opened.status, c.expected) << c.failing_call;
        EXPECT_EQ(opened.id, -77) << c.failing_call;  // not written
        EXPECT_EQ(driver.gpibSlots[0].gpibDevice, 0) << c.failing_call;
        EXPECT_FALSE(driver.gpibSlots[0].inUse) << c.failing_call;
        EXPECT_EQ(driver.openGpibCount, 0) << c.failing_call;
        EXPECT_EQ(gpib.online_devices(), 0) << c.failing_call;
        EXPECT_EQ(registry_count(), 0) << c.failing_call;
    }
}

TEST_F(GpibConnections, AFailedInitialisationEndsTheSharedConnection) {
    EXPECT_EQ(open_gpib(5), 1);
    gpib.fail_next("ibrd");
    EXPECT_EQ(init(5, 0).status, kt5241_ERR_READ);
    EXPECT_EQ(kt5241_close(1), kt5241_ERR_NOT_OPEN);
}

TEST_F(GpibConnections, NoDescriptorGives220AndTheSlotStaysFree) {
    gpib.fail_next("ibdev");
    EXPECT_EQ(init(5, 0).status, kt5241_ERR_NO_SLOT);
    EXPECT_LE(driver.gpibSlots[0].gpibDevice, 0);
    EXPECT_EQ(kt5241_close(1), kt5241_ERR_NOT_OPEN);
    EXPECT_EQ(open_gpib(5), 1);
}

TEST_F(GpibConnections, AFullRegistryGives220) {
    for (int i = 0; i < kGpibRegistrySize; ++i) {
        driver.gpibRegistry[i].descriptor = 1000 + i;
        std::strcpy(driver.gpibRegistry[i].prefix, "other");
    }
    EXPECT_EQ(init(5, 0).status, kt5241_ERR_NO_SLOT);
    EXPECT_EQ(gpib.count("ibdev"), 0);
}

// What every exported function that reaches an instrument does with an
// instrumentID whose slot is not in use: 230 (a message), 232 (local), and
// not one call on the bus.
void expect_no_transfer_reaches(FakeGpib &gpib, int id) {
    const size_t calls = gpib.calls().size();
    char answer[kt5241_MAX_CMD] = "untouched";
    double value = -1.0;
    EXPECT_EQ(kt5241_send_scpi(id, "*RST"), kt5241_ERR_WRITE);
    EXPECT_EQ(kt5241_receive_scpi(id, "*IDN?", answer), kt5241_ERR_WRITE);
    EXPECT_STREQ(answer, "untouched");
    EXPECT_EQ(kt5241_set_volt_value(id, 1.5, 2), kt5241_ERR_WRITE);
    EXPECT_EQ(kt5241_set_curr_value(id, 1.5, 1), kt5241_ERR_WRITE);
    EXPECT_EQ(kt5241_get_volt_value(id, &value), kt5241_ERR_WRITE);
    EXPECT_EQ(kt5241_system_keyboard(id, 1), kt5241_ERR_WRITE);
    EXPECT_EQ(kt5241_local_gpib(id), kt5241_ERR_NOT_OPEN);
    EXPECT_EQ(value, -1.0);
    EXPECT_EQ(gpib.calls().size(), calls);
}

// The descriptor opened for a free slot has no valid address when ibpad
// fails (the library's default, address 0): it is given back, and the
// instrumentID the caller never received reaches nothing.
TEST_F(GpibConnections, AFailedAddressSettingGivesTheNewDescriptorBack) {
    gpib.fail_next("ibpad");
    EXPECT_EQ(init(5, 0).status, kt5241_ERR_ADDRESS);
    EXPECT_EQ(driver.gpibSlots[0].gpibDevice, 0);
    EXPECT_FALSE(driver.gpibSlots[0].inUse);
    EXPECT_EQ(driver.openGpibCount, 0);
    EXPECT_EQ(gpib.online_devices(), 0);
    EXPECT_EQ(registry_count(), 0);

    expect_no_transfer_reaches(gpib, 1);
    EXPECT_EQ(kt5241_close(1), kt5241_ERR_NOT_OPEN);

    // The next assignment takes the slot with a descriptor of its own.
    EXPECT_EQ(open_gpib(6), 1);
    EXPECT_EQ(gpib.count("ibdev"), 2);
    EXPECT_EQ(kt5241_send_scpi(1, "*CLS"), 0);
}

// A transfer asks whether the slot is in use, not only whether it holds a
// descriptor.
TEST_F(GpibConnections, ADescriptorAloneNamesNoInstrument) {
    EXPECT_EQ(open_gpib(5), 1);
    const GpibSlot open = driver.gpibSlots[0];
    driver.gpibSlots[1] = open;
    driver.gpibSlots[1].inUse = false;
    expect_no_transfer_reaches(gpib, 2);
    driver.gpibSlots[1] = GpibSlot{};
    for (int id : {3, 10}) {
        SCOPED_TRACE(id);
        expect_no_transfer_reaches(gpib, id);
    }
    // The transfer functions test no range: outside the table is no slot.
    char answer[kt5241_MAX_CMD] = "";
    const size_t calls = gpib.calls().size();
    for (int id : {-1, 0, 11}) {
        SCOPED_TRACE(id);
        EXPECT_EQ(kt5241_send_scpi(id, "*RST"), kt5241_ERR_WRITE);
        EXPECT_EQ(kt5241_receive_scpi(id, "*IDN?", answer), kt5241_ERR_WRITE);
    }
    EXPECT_EQ(gpib.calls().size(), calls);
}

TEST_F(GpibConnections, AddressingAnOpenSlotAgainFailsWithoutLosingIt) {
    EXPECT_EQ(open_gpib(5), 1);
    gpib.fail_next("ibpad");
    EXPECT_EQ(init(5, 0).status, kt5241_ERR_ADDRESS);
    EXPECT_TRUE(driver.gpibSlots[0].inUse);
    EXPECT_EQ(driver.openGpibCount, 1);
    EXPECT_EQ(kt5241_send_scpi(1, "*CLS"), 0);
    EXPECT_EQ(kt5241_close(1), 0);
}

TEST_F(GpibConnections, TheSweepNeverClosesADescriptorThatASlotHolds) {
    EXPECT_EQ(open_gpib(5), 1);  // slot 1 in use
    gpib.fail_next("ibpad");
    EXPECT_EQ(init(6, 0).status, kt5241_ERR_ADDRESS);  // slot 2 stays free
    const int in_use = driver.gpibSlots[0].gpibDevice;

    // The failed opening closed nothing but its own descriptor, and
    // counts as no instrument...
    EXPECT_EQ(kt5241_close(2), kt5241_ERR_NOT_OPEN);
    EXPECT_EQ(driver.openGpibCount, 1);
    EXPECT_TRUE(gpib.devices().at(in_use).online);
    // ...so the next new instrument sweeps nothing away from slot 1.
    EXPECT_EQ(open_gpib(8), 2);
    EXPECT_TRUE(gpib.devices().at(in_use).online);
    EXPECT_EQ(kt5241_send_scpi(1, "*RST"), 0);
    EXPECT_EQ(gpib.calls().back().ud, in_use);
}

TEST_F(GpibConnections, LocalTestsItsArgumentAndTheSlot) {
    EXPECT_EQ(kt5241_local_gpib(0), -1);
    EXPECT_EQ(kt5241_local_gpib(11), -1);
    EXPECT_EQ(kt5241_local_gpib(1), kt5241_ERR_NOT_OPEN);
    const int id = open_gpib(9);
    EXPECT_EQ(kt5241_local_gpib(id), 0);
    EXPECT_EQ(gpib.count("ibloc"), 1);
    gpib.fail_next("ibloc");
    EXPECT_EQ(kt5241_local_gpib(id), kt5241_ERR_LOCAL);
    // Whatever the latest initialisation chose, local acts on the GPIB slot.
    driver.interfaceMode = kt5241_SERIAL;
    EXPECT_EQ(kt5241_local_gpib(id), 0);
}

TEST_F(GpibConnections, AMissingLibraryGives220AndIsTriedAgainLater) {
    driver.platform.gpib = nullptr;
    setenv("KT5241_GPIB_LIBRARY", "/nonexistent/libgpib.so", 1);
    EXPECT_EQ(init(5, 0).status, kt5241_ERR_NO_SLOT);
    EXPECT_EQ(driver.platform.gpib, nullptr);
    unsetenv("KT5241_GPIB_LIBRARY");
}

// An identification longer than the caller gets still opens the
// instrument: its first 99 bytes, the rest read off the bus.
TEST_F(GpibConnections, ACutIdentificationStillOpensTheInstrument) {
    const std::string identity = std::string(140, 'I') + "\r\n";
    gpib.queue_answer(identity);
    const Opened opened = init(5, 0);
    EXPECT_EQ(opened.status, 0);
    EXPECT_EQ(opened.id, 1);
    EXPECT_EQ(opened.idn, identity.substr(0, kt5241_MAX_CMD - 1));
    EXPECT_EQ(gpib.count("ibrd"), 2);
    EXPECT_EQ(gpib.count("ibeos"), 1) << "the opening goes on after the cut answer";
}

TEST_F(GpibConnections, RepeatedInitialisationReadsUpToTheLineFeed) {
    EXPECT_EQ(open_gpib(5), 1);
    gpib.queue_answer("ID\nstale bytes");
    const Opened again = init(5, 0);
    EXPECT_EQ(again.status, 0);
    EXPECT_EQ(again.idn, "ID\n");
}

}  // namespace
}  // namespace kt5241::testing
