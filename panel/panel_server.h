// The panel's HTTP server: the page and the JSON API (docs/panel.md) over a
// FrontPanel, behind the request guard and the connection rules of
// guarded_server.h.
#pragma once

#include <memory>
#include <string>

#include "front_panel.h"
#include "guarded_server.h"
#include "listen_address.h"

namespace kt5241::panel {

class PanelServer {
public:
    PanelServer();
    ~PanelServer();
    PanelServer(const PanelServer &) = delete;
    PanelServer &operator=(const PanelServer &) = delete;

    // Binds the socket; the port bound, or -1 with `error`.
    int bind(const ListenAddress &address, std::string &error);
    // Requests need `token` from now on (empty: none).
    void requireToken(std::string token);
    // Serves `panel` until stop(); false when serving could not start.
    bool serve(FrontPanel &panel);
    void stop();  // from any thread

private:
    void guard();
    void page();
    void settings();
    void others();

    FrontPanel *panel_ = nullptr;
    std::unique_ptr<GuardedServer> server_;
    ListenAddress address_;
    int port_ = -1;
    std::string token_;
};

}  // namespace kt5241::panel
