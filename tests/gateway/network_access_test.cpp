// Where the gateway listens and whom it serves: listen addresses, address
// blocks, the allow-list with IPv4 clients seen through an IPv6 socket, and
// the VISA resource names.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <network_access.h>

#include <gtest/gtest.h>

#include <cstring>

namespace kt5241::gateway {
namespace {

sockaddr_storage peer(const char *address, int port = 40000) {
    sockaddr_storage out{};
    if (std::strchr(address, ':')) {
        auto &six = reinterpret_cast<sockaddr_in6 &>(out);
        six.sin6_family = AF_INET6;
        six.sin6_port = htons(static_cast<std::uint16_t>(port));
        inet_pton(AF_INET6, address, &six.sin6_addr);
    } else {
        auto &four = reinterpret_cast<sockaddr_in &>(out);
        four.sin_family = AF_INET;
        four.sin_port = htons(static_cast<std::uint16_t>(port));
        inet_pton(AF_INET, address, &four.sin_addr);
    }
    return out;
}

TEST(ListenAddress, SaysWhetherItIsLoopback) {
    struct Case {
        const char *text;
        const char *bindHost;
        int port;
        bool loopback, wildcard;
    } cases[] = {
        {"127.0.0.1:5025", "127.0.0.1", 5025, true, false},
        {"127.0.0.1", "127.0.0.1", 5025, true, false},
        {"127.0.0.2:0", "127.0.0.2", 0, true, false},
        {"[::1]:6000", "::1", 6000, true, false},
        {"0.0.0.0:5025", "0.0.0.0", 5025, false, true},
        {"[::]:5025", "::", 5025, false, true},
        {"192.0.2.10:5025", "192.0.2.10", 5025, false, false},
    };
    for (const Case &c : cases) {
        std::string error;
        const std::optional<ListenAddress> address = parseListenAddress(c.text, error);
        // Stops the test here on a refused address, since the lines below dereference the
        // optional.
        ASSERT_TRUE(address) << c.text << ": " << error;
        EXPECT_EQ(address->bindHost, c.bindHost) << c.text;
        EXPECT_EQ(address->port, c.port) << c.text;
        EXPECT_EQ(address->loopback, c.loopback) << c.text;
        EXPECT_EQ(address->wildcard, c.wildcard) << c.text;
    }
    // In turn: nothing at all, no host, a port one above 65535, a port that is no number, an
    // unclosed bracket, and no colon between bracket and port.
    for (const char *wrong : {"", ":5025", "127.0.0.1:65536", "127.0.0.1:x", "[::1:5025", "[::1]5025"}) {
        std::string error;
        EXPECT_FALSE(parseListenAddress(wrong, error)) << wrong;
        EXPECT_FALSE(error.empty()) << wrong;
    }
}

TEST(AllowList, ServesTheBlocksItNamesAndNoOneElse) {
    std::vector<AddressBlock> blocks;
    for (const char *text : {"10.0.0.0/8", "192.168.1.7", "fd00::/8", "172.16.0.0/12"}) {
        std::string error;
        const std::optional<AddressBlock> block = parseAddressBlock(text, error);
        ASSERT_TRUE(block) << text << ": " << error;
        blocks.push_back(*block);
    }
    const AllowList list(blocks);
    for (const char *allowed : {"10.0.0.1", "10.255.255.255", "192.168.1.7", "fd12::5", "172.31.0.1",
                                "::ffff:10.1.2.3"})  // an IPv4 client through an IPv6 socket
        EXPECT_TRUE(list.allows(peer(allowed))) << allowed;
    for (const char *refused : {"11.0.0.1", "192.168.1.8", "127.0.0.1", "::1", "fe80::1", "172.32.0.1",
                                "::ffff:127.0.0.1"})
        EXPECT_FALSE(list.allows(peer(refused))) << refused;
    EXPECT_TRUE(AllowList().allows(peer("203.0.113.9")));  // no list: loopback serves anyone who reaches it
    for (const char *wrong : {"10.0.0.0/33", "fd00::/129", "10.0.0/8", "lab-pc", "10.0.0.0/", "10.0.0.0/x"}) {
        std::string error;
        EXPECT_FALSE(parseAddressBlock(wrong, error)) << wrong;
    }
}

// A mapped IPv4 client is named in its plain IPv4 form, and an IPv6 address is put in brackets so
// that its colons stay apart from the port.
TEST(Names, OfPeersAndResources) {
    EXPECT_EQ(peerName(peer("127.0.0.1", 41234)), "127.0.0.1:41234");
    EXPECT_EQ(peerName(peer("::1", 41234)), "[::1]:41234");
    EXPECT_EQ(peerName(peer("::ffff:10.1.2.3", 7)), "10.1.2.3:7");
    std::string error;
    // The address says port 0, so the port in the name can come only from the second argument.
    EXPECT_EQ(resourceName(*parseListenAddress("127.0.0.1:0", error), 5025), "TCPIP0::127.0.0.1::5025::SOCKET");
    EXPECT_EQ(resourceName(*parseListenAddress("[::1]:0", error), 5026), "TCPIP0::[::1]::5026::SOCKET");
    const std::string wildcard = resourceName(*parseListenAddress("0.0.0.0:5025", error), 5025);
    EXPECT_EQ(wildcard.find("0.0.0.0"), std::string::npos) << wildcard;  // the machine's name instead
}

}  // namespace
}  // namespace kt5241::gateway
