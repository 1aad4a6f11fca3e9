// Which addresses the panel takes for --listen, which Host and Origin
// headers name it, and which requests its guard lets through.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "listen_address.h"
#include "request_guard.h"

namespace kt5241::panel {
namespace {

// Parses an address that a test needs to be valid. ASSERT_TRUE works only in functions returning
// void, so a refusal is recorded with EXPECT_TRUE and the caller goes on with a default
// ListenAddress.
ListenAddress listen(const std::string &text) {
    std::string error;
    std::optional<ListenAddress> address = parseListenAddress(text, error);
    EXPECT_TRUE(address) << text << ": " << error;
    return address.value_or(ListenAddress{});
}

// The name localhost, in upper or lower case, is bound as 127.0.0.1. Ports 0 and 65535 are the two
// ends of the range, and a link-local address such as fe80::1 is neither loopback nor wildcard.
TEST(ListenAddress, NumericAddressesAndLocalhost) {
    struct Case {
        const char *text;
        const char *bindHost;
        int port;
        bool loopback, wildcard;
    };
    const Case cases[] = {
        {"127.0.0.1:8241", "127.0.0.1", 8241, true, false},
        {"127.1.2.3:0", "127.1.2.3", 0, true, false},
        {"localhost:9000", "127.0.0.1", 9000, true, false},
        {"LocalHost:9000", "127.0.0.1", 9000, true, false},
        {"[::1]:8241", "::1", 8241, true, false},
        {"0.0.0.0:8241", "0.0.0.0", 8241, false, true},
        {"[::]:8241", "::", 8241, false, true},
        {"192.168.10.5:65535", "192.168.10.5", 65535, false, false},
        {"[fe80::1]:80", "fe80::1", 80, false, false},
    };
    for (const Case &c : cases) {
        const ListenAddress address = listen(c.text);
        EXPECT_EQ(address.bindHost, c.bindHost) << c.text;
        EXPECT_EQ(address.port, c.port) << c.text;
        EXPECT_EQ(address.loopback, c.loopback) << c.text;
        EXPECT_EQ(address.wildcard, c.wildcard) << c.text;
    }
}

TEST(ListenAddress, RefusesWhatIsNotHostAndPort) {
    for (const char *text : {"", "8241", "127.0.0.1", "127.0.0.1:", ":8241", "127.0.0.1:65536", "127.0.0.1:-1",
                             "127.0.0.1:80x", "::1:8241", "[::1]", "[::1:8241", "[127.0.0.1]:80", "[nohost]:80",
                             "a b:80", "user@host:80", "host/x:80"}) {
        std::string error;
        EXPECT_FALSE(parseListenAddress(text, error)) << text;
        EXPECT_FALSE(error.empty()) << text;
    }
}

TEST(ListenAddress, AuthorityForTheUrl) {
    EXPECT_EQ(authority(listen("127.0.0.1:0"), 41234), "127.0.0.1:41234");
    EXPECT_EQ(authority(listen("[::1]:8241"), 8241), "[::1]:8241");
    EXPECT_EQ(authority(listen("localhost:8241"), 8241), "localhost:8241");
}

// A page whose DNS name now points at this machine sends its own name in
// Host: only the panel's own names pass.
TEST(HostHeader, OnlyThePanelsOwnNamesAndPort) {
    struct Case {
        const char *listen;
        int port;
        const char *host;
        bool accepted;
    };
    const Case cases[] = {
        {"127.0.0.1:8241", 8241, "127.0.0.1:8241", true},
        {"127.0.0.1:8241", 8241, "localhost:8241", true},
        {"127.0.0.1:8241", 8241, "LOCALHOST:8241", true},
        {"127.0.0.1:8241", 8241, "127.0.0.1:8242", false},
        {"127.0.0.1:8241", 8241, "127.0.0.1", false},  // port 80
        {"127.0.0.1:8241", 8241, "attacker.example:8241", false},
        {"127.0.0.1:8241", 8241, "localhost.attacker.example:8241", false},
        {"127.0.0.1:8241", 8241, "127.0.0.2:8241", false},
        {"127.0.0.1:8241", 8241, "[::1]:8241", false},
        {"127.0.0.1:8241", 8241, "", false},
        {"127.0.0.1:8241", 8241, "127.0.0.1:8241:1", false},
        {"127.0.0.1:80", 80, "127.0.0.1", true},
        {"[::1]:8241", 8241, "[::1]:8241", true},
        {"[::1]:8241", 8241, "[0:0:0:0:0:0:0:1]:8241", true},
        {"[::1]:8241", 8241, "localhost:8241", true},
        {"[::1]:8241", 8241, "127.0.0.1:8241", false},
        {"localhost:8241", 8241, "127.0.0.1:8241", true},
        {"192.168.10.5:8241", 8241, "192.168.10.5:8241", true},
        {"192.168.10.5:8241", 8241, "localhost:8241", false},
        {"192.168.10.5:8241", 8241, "lab-pc:8241", false},
        // Every address of the machine: numeric names only (and localhost).
        {"0.0.0.0:8241", 8241, "10.1.2.3:8241", true},
        {"0.0.0.0:8241", 8241, "localhost:8241", true},
        {"0.0.0.0:8241", 8241, "[::1]:8241", false},
        {"0.0.0.0:8241", 8241, "lab-pc:8241", false},
        {"[::]:8241", 8241, "[fe80::1]:8241", true},
        {"[::]:8241", 8241, "10.1.2.3:8241", true},
    };
    for (const Case &c : cases)
        EXPECT_EQ(namesPanel(c.host, listen(c.listen), c.port), c.accepted) << c.listen << " Host: " << c.host;
}

// Scheme, host and port must all fit, which is why https on the right host and port is refused.
// Browsers send "null" for pages without an origin of their own, such as sandboxed frames, and an
// origin never carries a path.
TEST(OriginHeader, ThePanelsOwnPagesOnly) {
    const ListenAddress address = listen("127.0.0.1:8241");
    EXPECT_TRUE(isPanelOrigin("http://127.0.0.1:8241", address, 8241));
    EXPECT_TRUE(isPanelOrigin("http://localhost:8241", address, 8241));
    for (const char *origin : {"null", "", "http://127.0.0.1:8242", "https://127.0.0.1:8241",
                               "http://attacker.example:8241", "file://", "http://127.0.0.1:8241/page"})
        EXPECT_FALSE(isPanelOrigin(origin, address, 8241)) << origin;
}

// With the default empty token the guard asks for none: the Host test below gets through without
// any credentials.
GuardPolicy policy(const std::string &token = "") {
    return GuardPolicy{listen("127.0.0.1:8241"), 8241, token};
}

// A change request that passes the guard as it stands, so that each test spoils one thing and
// knows what caused the refusal. Headers are lists: an empty one means the header was not sent,
// two entries that it was sent twice.
RequestFacts post(std::vector<std::string> origin = {}) {
    RequestFacts request;
    request.method = "POST";
    request.host = {"127.0.0.1:8241"};
    request.origin = std::move(origin);
    request.contentType = {"application/json"};
    return request;
}

// checkCaller gives an empty optional to let a request through, otherwise a refusal with its HTTP
// status. A missing or repeated Host is malformed (400), a single one with a foreign name is
// forbidden (403).
TEST(RequestGuard, HostHeaderMustBeOneAndNameThePanel) {
    RequestFacts request;
    request.method = "GET";
    EXPECT_EQ(checkCaller(policy(), request)->status, 400);
    // Both values are right, yet the request is refused: the count is tested as well as the name.
    request.host = {"127.0.0.1:8241", "127.0.0.1:8241"};
    EXPECT_EQ(checkCaller(policy(), request)->status, 400);
    request.host = {"attacker.example:8241"};
    EXPECT_EQ(checkCaller(policy(), request)->status, 403);
    request.host = {"127.0.0.1:8241"};
    EXPECT_FALSE(checkCaller(policy(), request));
}

TEST(RequestGuard, TokenInTheHeaderOrTheAddress) {
    const std::string token = "0123456789abcdef0123456789abcdef";
    RequestFacts request;
    request.method = "GET";
    request.host = {"127.0.0.1:8241"};
    EXPECT_EQ(checkCaller(policy(token), request)->status, 401);
    // One character short, so a token that matches only in part must fail.
    request.authorization = {"Bearer " + token.substr(1)};
    EXPECT_EQ(checkCaller(policy(token), request)->status, 401);
    request.authorization = {"Basic " + token};
    EXPECT_EQ(checkCaller(policy(token), request)->status, 401);
    // The scheme is matched without regard to case, and more than one space may follow it.
    request.authorization = {"bearer  " + token};
    EXPECT_FALSE(checkCaller(policy(token), request));
    // Without this the valid header would still let the request in, and the parameter would go
    // untested.
    request.authorization.clear();
    request.tokenParameter = {token};
    EXPECT_FALSE(checkCaller(policy(token), request));
    // An empty token never matches, not even an empty one.
    request.tokenParameter = {""};
    EXPECT_EQ(checkCaller(policy(token), request)->status, 401);
}

// checkChange covers what checkCaller does not: the page a change comes from (403) and the type of
// its body (415). Without an Origin header the request passes that part, since programs other than
// browsers send none.
TEST(RequestGuard, ChangesComeFromThePanelsPageWithJson) {
    EXPECT_FALSE(checkChange(policy(), post()));  // a script: no Origin
    EXPECT_FALSE(checkChange(policy(), post({"http://127.0.0.1:8241"})));
    EXPECT_EQ(checkChange(policy(), post({"http://attacker.example"}))->status, 403);
    EXPECT_EQ(checkChange(policy(), post({"null"}))->status, 403);
    EXPECT_EQ(checkChange(policy(), post({"http://127.0.0.1:8241", "http://127.0.0.1:8241"}))->status, 403);

    // There is no Origin here, so Sec-Fetch-Site alone decides.
    RequestFacts crossSite = post();
    crossSite.secFetchSite = {"cross-site"};
    EXPECT_EQ(checkChange(policy(), crossSite)->status, 403);
    crossSite.secFetchSite = {"same-origin"};
    EXPECT_FALSE(checkChange(policy(), crossSite));

    // The first entry sends no Content-Type at all. The next three are types that an HTML form on
    // a foreign page can send without the browser asking the server first; application/json is not
    // among them. The last is the right type, but sent twice.
    for (std::vector<std::string> type : std::vector<std::vector<std::string>>{
             {}, {"text/plain"}, {"application/x-www-form-urlencoded"}, {"multipart/form-data; boundary=x"},
             {"application/json", "application/json"}}) {
        RequestFacts request = post();
        request.contentType = type;
        EXPECT_EQ(checkChange(policy(), request)->status, 415) << (type.empty() ? "none" : type.front());
    }
    // Neither the case of the media type nor a parameter after it matters.
    RequestFacts charset = post();
    charset.contentType = {"Application/JSON; charset=utf-8"};
    EXPECT_FALSE(checkChange(policy(), charset));

    // As a POST this would be refused for its origin and again for its missing type; the method
    // alone lets it pass.
    RequestFacts get = post({"http://attacker.example"});
    get.method = "GET";
    get.contentType.clear();
    EXPECT_FALSE(checkChange(policy(), get));  // reading changes nothing
}

TEST(Token, HexadecimalAndNewEachTime) {
    std::set<std::string> seen;
    // The set drops duplicates, so 20 entries at the end mean that no token came twice.
    for (int i = 0; i < 20; ++i) {
        const std::string token = newToken();
        EXPECT_EQ(token.size(), 32u);
        EXPECT_EQ(token.find_first_not_of("0123456789abcdef"), std::string::npos) << token;
        seen.insert(token);
    }
    EXPECT_EQ(seen.size(), 20u);
    // Equal length is required as well as equal content, so a secret followed by more text fails.
    // Two empty strings do not match, so a secret that was never set cannot be met by sending
    // nothing.
    EXPECT_TRUE(sameSecret("abc", "abc"));
    EXPECT_FALSE(sameSecret("abc", "abd"));
    EXPECT_FALSE(sameSecret("abc", "abcd"));
    EXPECT_FALSE(sameSecret("", ""));
}

}  // namespace
}  // namespace kt5241::panel
