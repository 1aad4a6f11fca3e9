/*
 * Decides from a request's method, headers and token parameters whether it may be served, and
 * answers with the first rule it breaks. checkCaller tests the Host header and then the token;
 * checkChange tests origin and content type, and only for methods other than GET and HEAD. Neither
 * calls the other, so a request that changes something has to go through both. Nothing is kept
 * between calls.
 */
#include "request_guard.h"

#include <cctype>
#include <cstdint>
#include <random>

namespace kt5241::panel {

namespace {

std::string lower(std::string text) {
    // The cast is needed because tolower is undefined for negative values other than EOF, which a
    // plain char can hold.
    for (char &c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

std::string trimmed(const std::string &text) {
    const std::size_t begin = text.find_first_not_of(" \t");
    if (begin == std::string::npos) return "";
    return text.substr(begin, text.find_last_not_of(" \t") - begin + 1);
}

// The token of an "Authorization: Bearer TOKEN" header, empty otherwise.
std::string bearer(const std::string &header) {
    const std::string value = trimmed(header);
    // The scheme matches in upper or lower case. Trimming came first, so a bare "Bearer " has
    // shrunk to six characters and yields no token.
    if (value.size() < 7 || lower(value.substr(0, 7)) != "bearer ") return "";
    return trimmed(value.substr(7));
}

// One match among all occurrences is enough. A header of another scheme turns into an empty text,
// which sameSecret does not accept.
bool tokenPresented(const GuardPolicy &policy, const RequestFacts &request) {
    for (const std::string &header : request.authorization)
        if (sameSecret(bearer(header), policy.token)) return true;
    for (const std::string &parameter : request.tokenParameter)
        if (sameSecret(parameter, policy.token)) return true;
    return false;
}

// "application/json", optionally with parameters ("; charset=utf-8").
bool isJson(const std::string &contentType) {
    const std::string type = lower(trimmed(contentType.substr(0, contentType.find(';'))));
    return type == "application/json";
}

}  // namespace

bool changesState(const std::string &method) { return method != "GET" && method != "HEAD"; }

std::optional<Refusal> checkCaller(const GuardPolicy &policy, const RequestFacts &request) {
    const std::string panel = authority(policy.address, policy.port);
    // Exactly one Host is required before front() is read; with two it would be unclear which to
    // judge.
    if (request.host.size() != 1)
        return Refusal{400, request.host.empty() ? "the request has no Host header"
                                                 : "the request has more than one Host header"};
    if (!namesPanel(request.host.front(), policy.address, policy.port))
        return Refusal{403, "the Host header names '" + request.host.front() + "', not this panel (" + panel +
                                "); open the panel by the address it printed"};
    if (!policy.token.empty() && !tokenPresented(policy, request))
        return Refusal{401, "this panel listens beyond this machine and needs the token it printed at start-up "
                            "(open the printed address, or send 'Authorization: Bearer TOKEN')"};
    return std::nullopt;
}

std::optional<Refusal> checkChange(const GuardPolicy &policy, const RequestFacts &request) {
    if (!changesState(request.method)) return std::nullopt;

    // Browsers name the page that sent a request in Origin (and Sec-Fetch-Site);
    // scripts outside a browser send neither.
    if (request.origin.size() > 1) return Refusal{403, "the request has more than one Origin header"};
    if (!request.origin.empty() && !isPanelOrigin(request.origin.front(), policy.address, policy.port))
        return Refusal{403, "requests that change the instrument are taken from the panel's own page only, not from '" +
                                request.origin.front() + "'"};
    for (const std::string &site : request.secFetchSite) {
        // Values such as cross-site and same-site are refused; without the header the loop has
        // nothing to check.
        const std::string value = lower(trimmed(site));
        if (value != "same-origin" && value != "none")
            return Refusal{403, "requests that change the instrument are taken from the panel's own page only "
                                "(Sec-Fetch-Site: " + site + ")"};
    }
    // A page elsewhere can post a form or plain text without asking first,
    // but not JSON.
    if (request.contentType.size() != 1 || !isJson(request.contentType.front()))
        return Refusal{415, "the body must be JSON (Content-Type: application/json)"};
    return std::nullopt;
}

std::string newToken() {
    std::random_device source;
    static const char kDigits[] = "0123456789abcdef";
    std::string token;
    for (int word = 0; word < 4; ++word) {
        std::uint32_t bits = source();
        // Takes the lowest four bits first: 0x1234abcd becomes "dcba4321". Eight digits from each
        // of four words make 32.
        for (int i = 0; i < 8; ++i, bits >>= 4) token += kDigits[bits & 0xf];
    }
    return token;
}

bool sameSecret(const std::string &a, const std::string &b) {
    // Two empty texts do not match, so a missing token cannot equal an unset one.
    if (a.empty() || a.size() != b.size()) return false;
    // Collects the differing bits: 'a' against 'c' leaves 0x61 ^ 0x63 = 0x02, which later equal
    // characters cannot clear.
    unsigned char difference = 0;
    for (std::size_t i = 0; i < a.size(); ++i)
        difference |= static_cast<unsigned char>(a[i] ^ b[i]);
    return difference == 0;
}

}  // namespace kt5241::panel
