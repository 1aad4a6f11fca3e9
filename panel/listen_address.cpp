/*
 * Turns a written listen address into the numeric one the socket binds to, and decides whether a
 * Host or Origin header names the panel. parseListenAddress splits the text, resolves a name once
 * and records whether the result is loopback or wildcard. namesPanel splits the header by the same
 * rules and compares it with that record, without asking the resolver. The port is passed
 * separately to the later checks, because the written one may be 0 and only binding gives the real
 * one.
 */
#include "listen_address.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <sys/socket.h>

#include <cctype>
#include <cstring>

namespace kt5241::panel {

namespace {

// The parts as written. `bracketed` is kept because the name loses its brackets, and numeric()
// reads it as IPv6 only if they were there.
struct HostPort {
    std::string name;
    bool bracketed = false;
    std::optional<int> port;  // nullopt: none written
};

// Takes one to five plain digits up to 65535, so a sign or an empty text after the colon fails.
// The length limit keeps the sum within int, at most 99999; "00080" gives 80.
std::optional<int> parsePort(std::string_view text) {
    if (text.empty() || text.size() > 5) return std::nullopt;
    int value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        value = value * 10 + (c - '0');
    }
    if (value > 65535) return std::nullopt;
    return value;
}

// "name", "name:port", "[v6]", "[v6]:port".
std::optional<HostPort> splitHostPort(std::string_view text) {
    HostPort out;
    std::string_view rest;
    if (!text.empty() && text.front() == '[') {
        std::size_t close = text.find(']');
        if (close == std::string_view::npos) return std::nullopt;
        out.name = std::string(text.substr(1, close - 1));
        out.bracketed = true;
        rest = text.substr(close + 1);
    } else {
        // The first colon ends the name, so an IPv6 address without brackets fails: "::1" leaves
        // an empty name, and "fe80::1" leaves ":1" as the port.
        std::size_t colon = text.find(':');
        out.name = std::string(text.substr(0, colon));
        rest = colon == std::string_view::npos ? std::string_view() : text.substr(colon);
    }
    if (out.name.empty()) return std::nullopt;
    if (!rest.empty()) {
        if (rest.front() != ':') return std::nullopt;
        out.port = parsePort(rest.substr(1));
        if (!out.port) return std::nullopt;
    }
    // Spaces, control and non-ASCII characters are refused, also a zero byte, at which the c_str()
    // calls further on would cut the name short.
    for (char c : out.name) {
        const auto u = static_cast<unsigned char>(c);
        if (u <= ' ' || u >= 0x7f || c == '/' || c == '@' || c == '[' || c == ']') return std::nullopt;
    }
    return out;
}

// A numeric address, as its bytes, with its family; nullopt for a name.
struct Numeric {
    int family = 0;
    unsigned char bytes[16] = {};
};

std::optional<Numeric> numeric(const std::string &name, bool bracketed) {
    Numeric n;
    if (!bracketed && inet_pton(AF_INET, name.c_str(), n.bytes) == 1) {
        n.family = AF_INET;
        return n;
    }
    if (bracketed && inet_pton(AF_INET6, name.c_str(), n.bytes) == 1) {
        n.family = AF_INET6;
        return n;
    }
    return std::nullopt;
}

bool sameAddress(const Numeric &a, const Numeric &b) {
    if (a.family != b.family) return false;
    return std::memcmp(a.bytes, b.bytes, a.family == AF_INET ? 4 : 16) == 0;
}

bool isLoopback(const Numeric &n) {
    if (n.family == AF_INET) return n.bytes[0] == 127;
    static const unsigned char kLoopback6[16] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
    static const unsigned char kMapped4[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};
    if (std::memcmp(n.bytes, kLoopback6, 16) == 0) return true;
    return std::memcmp(n.bytes, kMapped4, 12) == 0 && n.bytes[12] == 127;
}

bool isWildcard(const Numeric &n) {
    const int size = n.family == AF_INET ? 4 : 16;
    for (int i = 0; i < size; ++i)
        if (n.bytes[i] != 0) return false;
    return true;
}

std::string text(const Numeric &n) {
    char buffer[INET6_ADDRSTRLEN] = {};
    inet_ntop(n.family, n.bytes, buffer, sizeof buffer);
    return buffer;
}

bool equalNoCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i])))
            return false;
    return true;
}

std::optional<Numeric> resolve(const std::string &name, std::string &error) {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo *found = nullptr;
    const int result = getaddrinfo(name.c_str(), nullptr, &hints, &found);
    if (result != 0 || !found) {
        error = "cannot find the address of '" + name + "': " + gai_strerror(result);
        return std::nullopt;
    }
    Numeric n;
    n.family = found->ai_family;
    if (found->ai_family == AF_INET)
        std::memcpy(n.bytes, &reinterpret_cast<sockaddr_in *>(found->ai_addr)->sin_addr, 4);
    else
        std::memcpy(n.bytes, &reinterpret_cast<sockaddr_in6 *>(found->ai_addr)->sin6_addr, 16);
    freeaddrinfo(found);
    return n;
}

}  // namespace

std::optional<ListenAddress> parseListenAddress(std::string_view written, std::string &error) {
    std::optional<HostPort> parts = splitHostPort(written);
    if (!parts || !parts->port) {
        error = "'" + std::string(written) + "' is not HOST:PORT (e.g. 127.0.0.1:8241, [::1]:8241, 0.0.0.0:8241)";
        return std::nullopt;
    }
    ListenAddress address;
    address.host = parts->name;
    address.port = *parts->port;
    std::optional<Numeric> n;
    // "localhost" means IPv4 loopback without asking the resolver. `host` keeps the word as
    // written for authority() and namesPanel.
    if (equalNoCase(parts->name, "localhost") && !parts->bracketed) {
        n = numeric("127.0.0.1", false);
    } else {
        n = numeric(parts->name, parts->bracketed);
        if (!n && parts->bracketed) {
            error = "'" + parts->name + "' is not an IPv6 address";
            return std::nullopt;
        }
        if (!n && !(n = resolve(parts->name, error))) return std::nullopt;
    }
    address.bindHost = text(*n);
    address.loopback = isLoopback(*n);
    address.wildcard = isWildcard(*n);
    return address;
}

std::string authority(const ListenAddress &address, int port) {
    const bool six = address.host.find(':') != std::string::npos;
    return (six ? "[" + address.host + "]" : address.host) + ":" + std::to_string(port);
}

bool namesPanel(std::string_view hostHeader, const ListenAddress &address, int port) {
    std::optional<HostPort> parts = splitHostPort(hostHeader);
    if (!parts || parts->port.value_or(80) != port) return false;
    const std::optional<Numeric> named = numeric(parts->name, parts->bracketed);
    const std::optional<Numeric> bound = numeric(address.bindHost, address.bindHost.find(':') != std::string::npos);
    if (named) {
        if (bound && sameAddress(*named, *bound)) return true;
        if (address.wildcard && bound && (bound->family == AF_INET6 || named->family == AF_INET)) return true;
        return false;
    }
    if (parts->bracketed) return false;
    if (equalNoCase(parts->name, address.host)) return true;
    return (address.loopback || address.wildcard) && equalNoCase(parts->name, "localhost");
}

bool isPanelOrigin(std::string_view origin, const ListenAddress &address, int port) {
    constexpr std::string_view kScheme = "http://";
    if (origin.size() <= kScheme.size() || !equalNoCase(origin.substr(0, kScheme.size()), kScheme)) return false;
    return namesPanel(origin.substr(kScheme.size()), address, port);
}

}  // namespace kt5241::panel
