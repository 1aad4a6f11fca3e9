// Where the panel listens, and which names a browser may use for it.
//
// The address decides the panel's defences: on a loopback address only
// programs of this machine reach it; on any other a token is required as
// well.  Whatever the address, a request must name it in its Host header, so
// that a web page whose DNS name was re-pointed at this machine (DNS
// rebinding) cannot talk to the panel through the browser.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace kt5241::panel {

constexpr char kDefaultListen[] = "127.0.0.1:8241";

struct ListenAddress {
    std::string host;      // as written, without brackets: "127.0.0.1", "::1", "localhost", "lab-pc"
    std::string bindHost;  // the numeric address the socket binds to
    int port = 8241;       // 0: a free port chosen by the system
    bool loopback = true;
    bool wildcard = false;  // 0.0.0.0 or ::, every address of the machine
};

// "HOST:PORT" with HOST an IPv4 address, a bracketed IPv6 address
// ("[::1]:8241"), "localhost" or a host name (resolved here; its first
// address is the one bound), and PORT 0..65535.  nullopt with `error`.
std::optional<ListenAddress> parseListenAddress(std::string_view text, std::string &error);

// How the panel is written in a URL once bound: "127.0.0.1:8241",
// "[::1]:8241".
std::string authority(const ListenAddress &address, int port);

// Whether a Host header ("name[:port]", port 80 when left out) names the
// panel: the host as given or the address bound, case-insensitive, with the
// port bound; "localhost" too on a loopback or wildcard address; any numeric
// address of the right family on a wildcard address (numeric names cannot be
// re-pointed).
bool namesPanel(std::string_view hostHeader, const ListenAddress &address, int port);

// Whether an Origin header is a page of the panel itself:
// "http://" followed by a name that namesPanel accepts.
bool isPanelOrigin(std::string_view origin, const ListenAddress &address, int port);

}  // namespace kt5241::panel
