/*
 * Serves the panel's page and JSON requests over HTTP and passes valid requests to the FrontPanel.
 * The guard first checks the caller, the route, the change and the announced length, before the
 * body is read. The route's handler then checks the members with Body, turns their words into
 * driver values and hands these to the panel, whose outcome goes back through answer(). bind()
 * must come before serve(), since the guard's policy takes the bound address and port; serve()
 * sets the panel pointer the handlers use and blocks until stop().
 */
#include "panel_server.h"

#include <kt5241/client/units.h>
#include <kt5241/client/vocabulary.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <initializer_list>
#include <utility>

#include "page_assets.h"
#include "request_guard.h"

namespace kt5241::panel {

namespace {

using client::jsonLine;
using client::jsonText;

constexpr std::size_t kMostBodyBytes = 4096;
// Each tab keeps a connection, and requests wait for the instrument; a
// request must arrive whole within the deadline, so that slow clients
// cannot hold the connections.
const ConnectionRules kRules{32, std::chrono::seconds(5), std::chrono::seconds(2), std::chrono::seconds(5), 100};
constexpr char kTokenPlaceholder[] = "__TOKEN_QUERY__";

// The page's address can carry the token, so "no-store" keeps it out of caches and "no-referrer"
// out of the Referer header. The content policy takes scripts and styles from the panel only, so
// inline ones in the page would not work.
const httplib::Headers kSecurityHeaders = {
    {"Cache-Control", "no-store"},
    {"X-Content-Type-Options", "nosniff"},
    {"X-Frame-Options", "DENY"},
    {"Referrer-Policy", "no-referrer"},
    {"Content-Security-Policy",
     "default-src 'none'; script-src 'self'; style-src 'self'; img-src 'self' data:; connect-src 'self'; "
     "base-uri 'none'; form-action 'none'; frame-ancestors 'none'"},
};

void reply(httplib::Response &res, int status, const Json &body) {
    res.status = status;
    res.set_content(jsonLine(body), "application/json");
}

void refuse(httplib::Response &res, int status, const std::string &message) {
    reply(res, status, Json{{"ok", false}, {"error", message}});
}

struct Route {
    const char *path;
    const char *method;  // GET routes answer HEAD too
};

// checkRoute consults this table before the library looks for a handler. A path registered in
// page(), settings() or others(), or added to kPageAssets, answers 404 until it stands here too.
constexpr Route kRoutes[] = {
    {"/", "GET"},
    {"/panel.js", "GET"},
    {"/panel.css", "GET"},
    {"/api/state", "GET"},
    {"/api/voltage", "POST"},
    {"/api/current", "POST"},
    {"/api/voltage-config", "POST"},
    {"/api/current-config", "POST"},
    {"/api/lock", "POST"},
    {"/api/local", "POST"},
    {"/api/errors/drain", "POST"},
    {"/api/scpi", "POST"},
    {"/api/refresh", "POST"},
};

const Route *findRoute(const std::string &path) {
    for (const Route &route : kRoutes)
        if (path == route.path) return &route;
    return nullptr;
}

std::vector<std::string> headerValues(const httplib::Request &req, const char *name) {
    std::vector<std::string> values;
    for (std::size_t i = 0, n = req.get_header_value_count(name); i < n; ++i)
        values.push_back(req.get_header_value(name, i));
    return values;
}

RequestFacts facts(const httplib::Request &req) {
    RequestFacts f;
    f.method = req.method;
    f.host = headerValues(req, "Host");
    f.origin = headerValues(req, "Origin");
    f.authorization = headerValues(req, "Authorization");
    f.secFetchSite = headerValues(req, "Sec-Fetch-Site");
    f.contentType = headerValues(req, "Content-Type");
    for (std::size_t i = 0, n = req.get_param_value_count("token"); i < n; ++i)
        f.tokenParameter.push_back(req.get_param_value("token", i));
    return f;
}

// The members of a request body.  Every failure answers the request with a
// 4xx status and a message; nothing reaches the instrument.
class Body {
public:
    // Stops at the first problem, with the answer already written. The parser is told not to
    // throw, so bad JSON shows as a discarded value. An empty body is not JSON either: a request
    // without members still has to send {}. Unknown members are refused, not ignored: {"value":"1
    // V","unit":"mV"} fails over 'unit' instead of setting 1 V.
    Body(const httplib::Request &req, httplib::Response &res, std::initializer_list<const char *> members)
        : res_(res) {
        object_ = Json::parse(req.body, nullptr, false);
        if (object_.is_discarded()) {
            fail(400, "the body is not JSON");
            return;
        }
        if (!object_.is_object()) {
            fail(400, "the body must be a JSON object");
            return;
        }
        for (const auto &member : object_.items()) {
            bool known = false;
            for (const char *name : members) known = known || member.key() == name;
            if (!known) {
                std::string list;
                for (const char *name : members) list += (list.empty() ? "" : ", ") + std::string(name);
                fail(400, "unknown member '" + member.key() + "'" +
                              (list.empty() ? " (this request takes none)" : " (this request takes " + list + ")"));
                return;
            }
        }
    }

    bool ok() const { return ok_; }

    // After a failure this returns nullopt and leaves the answer alone, so a handler can ask for
    // several members in a row and test ok() once.
    std::optional<std::string> string(const char *name) {
        if (!ok_) return std::nullopt;
        if (!object_.contains(name)) return fail(400, std::string("'") + name + "' is missing"), std::nullopt;
        const Json &value = object_[name];
        if (!value.is_string()) return fail(400, std::string("'") + name + "' must be a string"), std::nullopt;
        return value.get<std::string>();
    }

    std::optional<bool> boolean(const char *name) {
        if (!ok_) return std::nullopt;
        if (!object_.contains(name)) return fail(400, std::string("'") + name + "' is missing"), std::nullopt;
        const Json &value = object_[name];
        if (!value.is_boolean()) return fail(400, std::string("'") + name + "' must be true or false"), std::nullopt;
        return value.get<bool>();
    }

    // A value the panel will not send.
    void invalid(const std::string &message) { fail(422, message + "; nothing was sent"); }

private:
    // Only the first failure is answered. Errors in the form of the body get 400; invalid() comes
    // here with 422 for a well-formed value that cannot be used.
    void fail(int status, const std::string &message) {
        if (!ok_) return;
        ok_ = false;
        refuse(res_, status, message);
    }

    httplib::Response &res_;
    Json object_;
    bool ok_ = true;
};

std::string tooLarge() {
    return "the request is larger than the panel takes (" + std::to_string(kMostBodyBytes) + " bytes)";
}

bool announcesTooMuch(const httplib::Request &req) {
    if (!req.has_header("Content-Length")) return false;
    const std::string length = req.get_header_value("Content-Length");
    // A length of 4096 passes and 4097 does not. More than nine characters are refused whatever
    // they say, so leading zeros count: "0000004096" is refused.
    return length.size() > 9 || std::strtoull(length.c_str(), nullptr, 10) > kMostBodyBytes;
}

// The path must be one of the panel's, with its method.
std::optional<httplib::Server::HandlerResponse> checkRoute(const httplib::Request &req, httplib::Response &res) {
    // nullopt lets the request go on; otherwise the answer is already written. GET on /api/lock
    // gives 405 with Allow "POST", DELETE on /api/state 405 with "GET, HEAD".
    const Route *route = findRoute(req.path);
    if (!route) {
        refuse(res, 404, "there is no " + req.path + " (see docs/panel.md)");
        return httplib::Server::HandlerResponse::Handled;
    }
    const bool get = std::strcmp(route->method, "GET") == 0;
    if (req.method != route->method && !(get && req.method == "HEAD")) {
        res.set_header("Allow", get ? "GET, HEAD" : "POST");
        refuse(res, 405, req.path + " takes " + route->method + ", not " + req.method);
        return httplib::Server::HandlerResponse::Handled;
    }
    return std::nullopt;
}

// Answers a request that reached the instrument, or that found it busy.
void answer(httplib::Response &res, const std::optional<Json> &outcome) {
    if (!outcome) {
        res.set_header("Retry-After", "1");
        refuse(res, 503, "the instrument is busy with earlier requests; nothing was sent, try again");
        return;
    }
    // The status is 200 whatever the instrument made of the request: the verdict is in the
    // outcome, which goes out unexamined.
    reply(res, 200, *outcome);
}

}  // namespace

// The handlers are registered before there is an address, token or panel. They hold `this` and
// read these members when a request comes, so the object must stay in place.
PanelServer::PanelServer() : server_(std::make_unique<GuardedServer>(kRules)) {
    server_->set_payload_max_length(kMostBodyBytes);
    server_->set_default_headers(kSecurityHeaders);
    guard();
    page();
    settings();
    others();
}

PanelServer::~PanelServer() = default;

int PanelServer::bind(const ListenAddress &address, std::string &error) {
    address_ = address;
    // Cleared so that the message below cannot quote an error left by an earlier call.
    errno = 0;
    // With port 0 the system chooses, and its choice is stored within the condition; a fixed port
    // is stored only after the bind has succeeded. The guard's policy needs the real port, not 0.
    const bool bound = address.port == 0 ? (port_ = server_->bind_to_any_port(address.bindHost)) > 0
                                         : server_->bind_to_port(address.bindHost, address.port);
    if (!bound) {
        error = "cannot listen on " + authority(address, address.port) +
                (errno ? std::string(": ") + std::strerror(errno) : std::string());
        return -1;
    }
    if (address.port != 0) port_ = address.port;
    server_->widenBacklog();
    return port_;
}

// Call it before serve(): the connection threads read the token without a lock.
void PanelServer::requireToken(std::string token) { token_ = std::move(token); }

bool PanelServer::serve(FrontPanel &panel) {
    // Set before listening, since the handlers use the pointer without a test. The panel must
    // outlive this call, which returns only when the server stops.
    panel_ = &panel;
    return server_->listen_after_bind();
}

void PanelServer::stop() { server_->stop(); }

using httplib::Request;
using httplib::Response;
using Handled = httplib::Server::HandlerResponse;

// Every request passes the guard first; statuses the server sets itself get
// a message as well.
void PanelServer::guard() {
    server_->set_pre_routing_handler([this](const Request &req, Response &res) {
        const GuardPolicy policy{address_, port_, token_};
        const RequestFacts request = facts(req);
        // The caller is checked before the route, so one who is refused does not learn which paths
        // exist.
        if (auto refusal = checkCaller(policy, request)) {
            refuse(res, refusal->status, refusal->message);
            return Handled::Handled;
        }
        // checkRoute has written its answer itself; the two guard checks return a status and
        // message still to be sent.
        if (auto refusal = checkRoute(req, res)) return *refusal;
        if (auto refusal = checkChange(policy, request)) {
            refuse(res, refusal->status, refusal->message);
            return Handled::Handled;
        }
        // This server version reads a chunked body without its size limit:
        // a body must say its length up front.
        if (req.has_header("Transfer-Encoding")) {
            refuse(res, 411, "send the body with a Content-Length, not in chunks");
            return Handled::Handled;
        }
        // Refused before it is read (the server would read it to skip it):
        // the connection ends with the answer.
        if (announcesTooMuch(req)) {
            res.set_header("Connection", "close");
            refuse(res, 413, tooLarge());
            return Handled::Handled;
        }
        return Handled::Unhandled;
    });
    server_->set_error_handler(httplib::Server::HandlerWithResponse([](const Request &, Response &res) {
        // The library reports a body that stopped coming as 400; the deadline of this thread's
        // connection tells it from a bad request. If no answer was written at all,
        // process_and_close_socket sends the 408.
        if (res.status == 400 && GuardedServer::requestTimedOut()) {
            res.status = 408;
            refuse(res, 408, "the request did not arrive whole within " +
                                 std::to_string(kRules.requestDeadline.count() / 1000) + " s");
            return Handled::Handled;
        }
        // The library calls this for the panel's own refusals as well; those have a body and stay
        // as they are.
        if (!res.body.empty()) return Handled::Unhandled;
        refuse(res, res.status,
               res.status == 413 ? tooLarge()
                                 : "the request is not one the panel understands (HTTP " +
                                       std::to_string(res.status) + ")");
        return Handled::Handled;
    }));
    server_->set_exception_handler([](const Request &, Response &res, const std::exception_ptr &) {
        // Unlike many refusals this one does not say that nothing was sent: the exception may have
        // come after the driver was called.
        refuse(res, 500, "the panel failed to answer this request");
    });
}

void PanelServer::page() {
    for (std::size_t i = 0; i < kPageAssetCount; ++i) {
        const PageAsset &asset = kPageAssets[i];
        server_->Get(asset.path, [this, &asset](const Request &, Response &res) {
            std::string body(reinterpret_cast<const char *>(asset.data), asset.size);
            if (std::strcmp(asset.path, "/") == 0) {
                // The page passes the token on to its script and style sheet.
                const std::string query = token_.empty() ? "" : "?token=" + token_;
                // Each round searches from the front, so the token must not contain the
                // placeholder. It goes in unescaped and must fit a URL query as it is. With token
                // abc, "/panel.js__TOKEN_QUERY__" becomes "/panel.js?token=abc".
                for (std::size_t at; (at = body.find(kTokenPlaceholder)) != std::string::npos;)
                    body.replace(at, sizeof kTokenPlaceholder - 1, query);
            }
            res.set_content(body, asset.contentType);
        });
    }
    server_->Get("/api/state", [this](const Request &req, Response &res) {
        std::uint64_t after = 0;
        if (req.has_param("history_after")) {
            const std::string value = req.get_param_value("history_after");
            // Digits only, since stoull would also take a sign or leading spaces. With at most 19
            // of them it cannot overflow: 9999999999999999999 is below the 64-bit maximum
            // 18446744073709551615.
            if (value.empty() || value.size() > 19 || value.find_first_not_of("0123456789") != std::string::npos) {
                refuse(res, 400, "history_after must be a sample number (0 or more)");
                return;
            }
            after = std::stoull(value);
        }
        reply(res, 200, panel_->state(after));
    });
}

// The requests that set the instrument: levels and configurations.
void PanelServer::settings() {
    // Makes the handler for one mode. The mode is captured by value because this function has
    // returned by the time a request comes.
    auto level = [this](OutputMode mode) {
        return [this, mode](const Request &req, Response &res) {
            Body body(req, res, {"value"});
            // The level must be a JSON string, so that its digits reach parseQuantity as written
            // and not rounded to a double first.
            const std::optional<std::string> value = body.string("value");
            if (!value) return;
            const client::Dimension dimension =
                mode == OutputMode::Voltage ? client::Dimension::Voltage : client::Dimension::Current;
            const client::QuantityResult quantity = client::parseQuantity(*value, dimension);
            if (!quantity.value) return body.invalid(quantity.error);
            // A level with too many digits is refused, not rounded. Six decimals of uV make the
            // finest step 1e-12 V, six of uA 1e-12 A.
            const std::optional<client::DriverValue> driver =
                client::chooseUnit(dimension, *quantity.value, quantity.prefixPower);
            if (!driver)
                return body.invalid("'" + *value + "' has more digits than the driver sends (six decimals of " +
                                    (mode == OutputMode::Voltage ? "V, mV or uV" : "mA or uA") + ")");
            answer(res, panel_->setLevel(LevelRequest{mode, *driver}));
        };
    };
    server_->Post("/api/voltage", level(OutputMode::Voltage));
    server_->Post("/api/current", level(OutputMode::Current));

    server_->Post("/api/voltage-config", [this](const Request &req, Response &res) {
        Body body(req, res, {"range", "current_limit", "sense"});
        const std::optional<std::string> rangeWord = body.string("range");
        const std::optional<std::string> limitText = body.string("current_limit");
        const std::optional<std::string> senseText = body.string("sense");
        // Stops if one of the three members was missing or not a string, so the values below can
        // be dereferenced.
        if (!body.ok()) return;
        const std::optional<int> range = client::voltageRangeIndex(*rangeWord);
        if (!range)
            return body.invalid("'" + *rangeWord + "' is not a voltage range (" + client::voltageRangeList() + ")");
        std::string error;
        // The range goes into the check of the limit, so it has to be found first.
        const std::optional<double> limit = client::currentLimitmA(*limitText, *range, error);
        if (!limit) return body.invalid(error);
        const std::optional<int> sense = client::senseIndex(*senseText);
        if (!sense) return body.invalid("'" + *senseText + "' is not a sense point (int or ext)");
        answer(res, panel_->configureVoltage(client::VoltageConfig{*range, *limit, *sense}));
    });

    server_->Post("/api/current-config", [this](const Request &req, Response &res) {
        Body body(req, res, {"range", "voltage_limit"});
        const std::optional<std::string> rangeWord = body.string("range");
        const std::optional<std::string> limitText = body.string("voltage_limit");
        if (!body.ok()) return;
        const std::optional<int> range = client::currentRangeIndex(*rangeWord);
        if (!range)
            return body.invalid("'" + *rangeWord + "' is not a current range (" + client::currentRangeList() + ")");
        std::string error;
        const std::optional<double> limit = client::voltageLimitV(*limitText, *range, error);
        if (!limit) return body.invalid(error);
        answer(res, panel_->configureCurrent(client::CurrentConfig{*range, *limit}));
    });
}

// The key lock, local, the queue, the console and a new reading.
void PanelServer::others() {
    server_->Post("/api/lock", [this](const Request &req, Response &res) {
        Body body(req, res, {"locked"});
        const std::optional<bool> locked = body.boolean("locked");
        // Tests whether a value arrived, not what it is: false is a valid request to unlock.
        if (!locked) return;
        answer(res, panel_->lockKeys(*locked));
    });

    server_->Post("/api/local", [this](const Request &req, Response &res) {
        Body body(req, res, {});
        if (!body.ok()) return;
        // goToLocal leaves this check to its caller. The request is well formed but does not fit
        // the link, hence 409 and not 400.
        if (!panel_->gpib()) {
            refuse(res, 409,
                   "go-to-local is a GPIB command and this instrument is on the serial line; nothing was sent");
            return;
        }
        answer(res, panel_->goToLocal());
    });

    server_->Post("/api/errors/drain", [this](const Request &req, Response &res) {
        Body body(req, res, {});
        if (!body.ok()) return;
        answer(res, panel_->drainErrors());
    });

    server_->Post("/api/scpi", [this](const Request &req, Response &res) {
        Body body(req, res, {"message"});
        const std::optional<std::string> message = body.string("message");
        if (!message) return;
        // Here a value means trouble: checkMessage returns the problem, or nothing when the
        // message may go out.
        if (std::optional<std::string> problem = client::checkMessage(*message)) return body.invalid(*problem);
        answer(res, panel_->console(*message));
    });

    // This one goes to the instrument and can find it busy, unlike GET /api/state, which answers
    // from the snapshot without waiting.
    server_->Post("/api/refresh", [this](const Request &req, Response &res) {
        Body body(req, res, {});
        if (!body.ok()) return;
        answer(res, panel_->refresh());
    });
}

}  // namespace kt5241::panel
