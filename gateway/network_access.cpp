/*
 * Parses listen addresses and CIDR blocks, tests peers against those blocks, and formats socket
 * addresses as text. Both parsers return nullopt and fill `error` on bad input. Addresses are
 * compared as raw bytes in network order together with a family; peerBytes brings the listen
 * address and each peer to that form, so the loopback, wildcard and block tests treat an
 * IPv4-mapped address alike. parseListenAddress may block on name resolution, while
 * parseAddressBlock takes numeric addresses only.
 */
#include "network_access.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <unistd.h>

#include <cstring>

namespace kt5241::gateway {

namespace {

std::optional<int> parseNumber(std::string_view text, int most) {
    if (text.empty() || text.size() > 5) return std::nullopt;
    int value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        value = value * 10 + (c - '0');
    }
    if (value > most) return std::nullopt;
    return value;
}

// "name", "name:port", "[v6]", "[v6]:port".
bool splitHostPort(std::string_view text, std::string &host, std::optional<int> &port, std::string &error) {
    std::string_view rest;
    if (!text.empty() && text.front() == '[') {
        const std::size_t close = text.find(']');
        if (close == std::string_view::npos) {
            error = "'" + std::string(text) + "': an IPv6 address needs its closing ']'";
            return false;
        }
        host = std::string(text.substr(1, close - 1));
        rest = text.substr(close + 1);
    } else {
        // The first colon splits, so an IPv6 address needs brackets: "::1" gives an empty host,
        // and "fe80::1" gives host fe80 with the invalid port ":1".
        const std::size_t colon = text.find(':');
        host = std::string(text.substr(0, colon));
        rest = colon == std::string_view::npos ? std::string_view() : text.substr(colon);
    }
    if (host.empty()) {
        error = "'" + std::string(text) + "' names no host";
        return false;
    }
    if (!rest.empty()) {
        // `rest` still carries its colon, so "[::1]5025" is rejected here. With no `rest` the port
        // stays unset and the caller keeps its default.
        port = rest.front() == ':' ? parseNumber(rest.substr(1), 65535) : std::nullopt;
        if (!port) {
            error = "'" + std::string(text) + "': the port is a number 0..65535";
            return false;
        }
    }
    return true;
}

bool loopbackBytes(int family, const unsigned char *bytes) {
    if (family == AF_INET) return bytes[0] == 127;
    static const unsigned char kLoopback6[16] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
    return std::memcmp(bytes, kLoopback6, 16) == 0;
}

bool zeroBytes(const unsigned char *bytes, int count) {
    for (int i = 0; i < count; ++i)
        if (bytes[i] != 0) return false;
    return true;
}

// The address bytes of a peer, an IPv4-mapped IPv6 address as IPv4.
int peerBytes(const sockaddr_storage &peer, unsigned char bytes[16]) {
    if (peer.ss_family == AF_INET) {
        std::memcpy(bytes, &reinterpret_cast<const sockaddr_in &>(peer).sin_addr, 4);
        return AF_INET;
    }
    const auto &six = reinterpret_cast<const sockaddr_in6 &>(peer);
    if (IN6_IS_ADDR_V4MAPPED(&six.sin6_addr)) {
        std::memcpy(bytes, six.sin6_addr.s6_addr + 12, 4);
        return AF_INET;
    }
    std::memcpy(bytes, six.sin6_addr.s6_addr, 16);
    return AF_INET6;
}

bool inBlock(const AddressBlock &block, int family, const unsigned char *bytes) {
    if (block.family != family) return false;
    // For a /12, `whole` is 1 and `rest` is 4: the first byte must be equal, and the mask 0xf0
    // compares the upper half of the second.
    const int whole = block.prefix / 8, rest = block.prefix % 8;
    if (std::memcmp(block.bytes, bytes, static_cast<std::size_t>(whole)) != 0) return false;
    // This return also keeps a /128 from reading bytes[16], past the end of the array. A /0
    // compares nothing and matches its whole family.
    if (rest == 0) return true;
    const auto mask = static_cast<unsigned char>(0xff << (8 - rest));
    return (block.bytes[whole] & mask) == (bytes[whole] & mask);
}

}  // namespace

std::optional<ListenAddress> parseListenAddress(std::string_view text, std::string &error) {
    std::string host;
    std::optional<int> port;
    if (!splitHostPort(text, host, port, error)) return std::nullopt;
    ListenAddress out;
    out.host = host;
    if (port) out.port = *port;
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    // Naming one socket type keeps getaddrinfo from listing the same address once per type.
    hints.ai_socktype = SOCK_STREAM;
    addrinfo *found = nullptr;
    const int status = getaddrinfo(host.c_str(), nullptr, &hints, &found);
    if (status != 0 || !found) {
        error = "'" + host + "' is not an address of this machine: " + gai_strerror(status);
        return std::nullopt;
    }
    sockaddr_storage first{};
    std::memcpy(&first, found->ai_addr, found->ai_addrlen);
    freeaddrinfo(found);
    char numeric[INET6_ADDRSTRLEN] = {};
    const void *raw = first.ss_family == AF_INET
                          ? static_cast<const void *>(&reinterpret_cast<const sockaddr_in &>(first).sin_addr)
                          : static_cast<const void *>(&reinterpret_cast<const sockaddr_in6 &>(first).sin6_addr);
    inet_ntop(first.ss_family, raw, numeric, sizeof numeric);
    // bindHost and family keep the address as resolved, even a mapped one, because they must agree
    // with each other; only the two flags below use the unmapped bytes.
    out.bindHost = numeric;
    out.family = first.ss_family;
    unsigned char bytes[16] = {};
    const int family = peerBytes(first, bytes);  // ::ffff:127.0.0.1 is loopback too
    out.loopback = loopbackBytes(family, bytes);
    out.wildcard = zeroBytes(bytes, family == AF_INET ? 4 : 16);
    return out;
}

std::optional<AddressBlock> parseAddressBlock(std::string_view text, std::string &error) {
    const std::size_t slash = text.find('/');
    const std::string address(text.substr(0, slash));
    AddressBlock block;
    if (inet_pton(AF_INET, address.c_str(), block.bytes) == 1) {
        block.family = AF_INET;
    } else if (inet_pton(AF_INET6, address.c_str(), block.bytes) == 1) {
        block.family = AF_INET6;
    } else {
        error = "'" + std::string(text) + "' is not an address block such as 10.0.0.0/8 or fd00::/8";
        return std::nullopt;
    }
    const int most = block.family == AF_INET ? 32 : 128;
    block.prefix = most;
    if (slash != std::string_view::npos) {
        const std::optional<int> prefix = parseNumber(text.substr(slash + 1), most);
        if (!prefix) {
            error = "'" + std::string(text) + "': the prefix length is 0.." + std::to_string(most);
            return std::nullopt;
        }
        block.prefix = *prefix;
    }
    return block;
}

bool AllowList::allows(const sockaddr_storage &peer) const {
    if (blocks_.empty()) return true;
    unsigned char bytes[16] = {};
    const int family = peerBytes(peer, bytes);
    for (const AddressBlock &block : blocks_)
        if (inBlock(block, family, bytes)) return true;
    return false;
}

std::string peerName(const sockaddr_storage &peer) {
    char host[INET6_ADDRSTRLEN] = {};
    unsigned char bytes[16] = {};
    const int family = peerBytes(peer, bytes);
    inet_ntop(family, bytes, host, sizeof host);
    // The port is chosen by ss_family, not `family`: a mapped peer prints as plain IPv4, but its
    // port still lies in a sockaddr_in6.
    const int port = ntohs(peer.ss_family == AF_INET ? reinterpret_cast<const sockaddr_in &>(peer).sin_port
                                                     : reinterpret_cast<const sockaddr_in6 &>(peer).sin6_port);
    return (family == AF_INET6 ? "[" + std::string(host) + "]" : std::string(host)) + ":" + std::to_string(port);
}

std::string resourceName(const ListenAddress &address, int port) {
    std::string host = address.host;
    if (address.wildcard) {
        // Zeroed, and one byte longer than gethostname is told, so that a name cut to fit still
        // ends in a zero.
        char name[256] = {};
        host = gethostname(name, sizeof name - 1) == 0 && name[0] ? name : "localhost";
    } else if (host.find(':') != std::string::npos) {
        // The brackets keep the colons of an IPv6 address apart from the "::" separators of the
        // resource name.
        host = "[" + host + "]";
    }
    return "TCPIP0::" + host + "::" + std::to_string(port) + "::SOCKET";
}

}  // namespace kt5241::gateway
