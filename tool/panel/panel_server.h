// The panel's HTTP server: the page and the JSON API (docs/panel.md) over a
// FrontPanel, behind the request guard.
#pragma once

#include <memory>
#include <string>

#include "front_panel.h"
#include "listen_address.h"

namespace httplib {
class Server;
}

namespace kt5241::tool::panel {

class PanelServer {
public:
    explicit PanelServer(FrontPanel &panel);
    ~PanelServer();
    PanelServer(const PanelServer &) = delete;
    PanelServer &operator=(const PanelServer &) = delete;

    // Binds the socket; the port bound, or -1 with `error`.
    int bind(const ListenAddress &address, std::string &error);
    // Requests need `token` from now on (empty: none).
    void requireToken(std::string token);
    // Serves until stop(); false when serving could not start.
    bool serve();
    void stop();  // from any thread

private:
    void routes();

    FrontPanel &panel_;
    std::unique_ptr<httplib::Server> server_;
    ListenAddress address_;
    int port_ = -1;
    std::string token_;
};

}  // namespace kt5241::tool::panel
