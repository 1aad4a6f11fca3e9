// Where the gateway listens and whom it serves.  On a loopback address only
// programs of this machine reach it; on any other address it serves only
// the client addresses of its allow-list (CIDR blocks, IPv4 or IPv6), and
// refuses to start without one.
#pragma once

#include <sys/socket.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kt5241::gateway {

constexpr char kDefaultListen[] = "127.0.0.1:5025";

struct ListenAddress {
    std::string host;  // as written, without brackets: "127.0.0.1", "::1", "localhost", "lab-pc"
    std::string bindHost;  // the numeric address bound
    int family = AF_INET;
    int port = 5025;  // of the first instrument; 0: a free port for each
    bool loopback = true;
    bool wildcard = false;  // 0.0.0.0 or ::
};

// "HOST:PORT", "[v6]:PORT" or "HOST" (port 5025); a host name is resolved
// and its first address bound.  nullopt with `error`.
std::optional<ListenAddress> parseListenAddress(std::string_view text, std::string &error);

// A block of client addresses: "10.0.0.0/8", "192.168.1.7" (/32),
// "fd00::/8", "::1" (/128).
struct AddressBlock {
    int family = AF_INET;
    unsigned char bytes[16] = {};
    int prefix = 32;
};
std::optional<AddressBlock> parseAddressBlock(std::string_view text, std::string &error);

class AllowList {
public:
    AllowList() = default;
    explicit AllowList(std::vector<AddressBlock> blocks) : blocks_(std::move(blocks)) {}
    // Empty: everyone may connect (the gateway then listens on loopback).
    bool empty() const { return blocks_.empty(); }
    // An IPv4 client seen through an IPv6 socket (::ffff:a.b.c.d) is taken
    // as its IPv4 address.
    bool allows(const sockaddr_storage &peer) const;

private:
    std::vector<AddressBlock> blocks_;
};

// "127.0.0.1:41234", "[::1]:41234".
std::string peerName(const sockaddr_storage &peer);

// The VISA resource name of a socket of the gateway: "TCPIP0::127.0.0.1::5025::SOCKET";
// on a wildcard address the machine's name.
std::string resourceName(const ListenAddress &address, int port);

}  // namespace kt5241::gateway
