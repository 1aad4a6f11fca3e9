// The checks every request to the panel passes before it is served: the
// Host header, the token, and for requests that change something their
// origin and content type.  Independent of the HTTP server, so that the
// rules can be tested on their own.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "listen_address.h"

namespace kt5241::panel {

struct GuardPolicy {
    ListenAddress address;
    int port = 0;       // the port bound
    std::string token;  // empty: none required (loopback)
};

// What the guard looks at; each header with all its occurrences.
struct RequestFacts {
    std::string method;
    std::vector<std::string> host;
    std::vector<std::string> origin;
    std::vector<std::string> authorization;  // "Bearer TOKEN"
    std::vector<std::string> tokenParameter;  // ?token=TOKEN
    std::vector<std::string> secFetchSite;
    std::vector<std::string> contentType;
};

struct Refusal {
    int status;
    std::string message;
};

// Whether the request comes to this panel, by its own name, from someone
// who holds the token where one is needed.  nullopt: it may go on.
std::optional<Refusal> checkCaller(const GuardPolicy &policy, const RequestFacts &request);
// For a request that changes the instrument as well: whether it comes from
// the panel's own page (or from outside a browser) and carries JSON.
std::optional<Refusal> checkChange(const GuardPolicy &policy, const RequestFacts &request);

// Whether the method may change the instrument (anything but GET and HEAD).
bool changesState(const std::string &method);

// A new random token: 32 hexadecimal digits (128 bits).
std::string newToken();

// Compares in time independent of where the texts differ.
bool sameSecret(const std::string &a, const std::string &b);

}  // namespace kt5241::panel
