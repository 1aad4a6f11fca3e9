#include "guarded_server.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <string>

namespace kt5241::panel {

namespace {

using Clock = std::chrono::steady_clock;

// The socket of one connection: reads end at the request's deadline.
class DeadlineStream : public httplib::Stream {
public:
    DeadlineStream(socket_t sock, std::chrono::milliseconds writeTimeout) : sock_(sock), writeTimeout_(writeTimeout) {}

    void startRequest(std::chrono::milliseconds deadline) {
        deadline_ = Clock::now() + deadline;
        timedOut_ = false;
        wrote_ = false;
    }
    bool timedOut() const { return timedOut_; }
    bool wroteAnything() const { return wrote_; }

    bool is_readable() const override { return waitFor(POLLIN, deadline_) == Wait::Ready; }
    bool is_writable() const override { return waitFor(POLLOUT, Clock::now() + writeTimeout_) == Wait::Ready; }

    ssize_t read(char *ptr, size_t size) override {
        const Wait wait = waitFor(POLLIN, deadline_);
        if (wait != Wait::Ready) {
            timedOut_ = wait == Wait::TimedOut;
            return -1;
        }
        ssize_t n;
        do {
            n = recv(sock_, ptr, size, 0);
        } while (n < 0 && errno == EINTR);
        return n;
    }

    ssize_t write(const char *ptr, size_t size) override {
        if (!is_writable()) return -1;
        ssize_t n;
        do {
            n = send(sock_, ptr, size, MSG_NOSIGNAL);
        } while (n < 0 && errno == EINTR);
        if (n > 0) wrote_ = true;
        return n;
    }

    void get_remote_ip_and_port(std::string &ip, int &port) const override { address(true, ip, port); }
    void get_local_ip_and_port(std::string &ip, int &port) const override { address(false, ip, port); }
    socket_t socket() const override { return sock_; }

private:
    enum class Wait { Ready, TimedOut, Failed };

    Wait waitFor(short events, Clock::time_point until) const {
        for (;;) {
            const auto left = std::chrono::ceil<std::chrono::milliseconds>(until - Clock::now()).count();
            if (left <= 0) return Wait::TimedOut;
            pollfd fd{sock_, events, 0};
            const int ready = poll(&fd, 1, static_cast<int>(left));
            if (ready > 0) return Wait::Ready;
            if (ready < 0 && errno != EINTR) return Wait::Failed;
        }
    }

    void address(bool remote, std::string &ip, int &port) const {
        sockaddr_storage storage{};
        socklen_t length = sizeof storage;
        auto *where = reinterpret_cast<sockaddr *>(&storage);
        if ((remote ? getpeername(sock_, where, &length) : getsockname(sock_, where, &length)) != 0) return;
        char host[NI_MAXHOST] = {}, service[NI_MAXSERV] = {};
        if (getnameinfo(where, length, host, sizeof host, service, sizeof service, NI_NUMERICHOST | NI_NUMERICSERV) !=
            0)
            return;
        ip = host;
        port = std::atoi(service);
    }

    socket_t sock_;
    std::chrono::milliseconds writeTimeout_;
    Clock::time_point deadline_ = Clock::now();
    mutable bool timedOut_ = false;
    bool wrote_ = false;
};

thread_local const DeadlineStream *current = nullptr;

// Answers without the server library, on a connection it does not serve.
void answerDirectly(socket_t sock, const char *status, const std::string &message) {
    const std::string body = "{\"ok\":false,\"error\":\"" + message + "\"}";
    const std::string text = std::string("HTTP/1.1 ") + status + "\r\nContent-Type: application/json\r\n" +
                             "Cache-Control: no-store\r\nConnection: close\r\nContent-Length: " +
                             std::to_string(body.size()) + "\r\n\r\n" + body;
    [[maybe_unused]] ssize_t sent = send(sock, text.data(), text.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
}

// Waits for the first byte of the next request; false when the client or
// the server is done.
bool nextRequestComes(socket_t sock, std::chrono::milliseconds idle, const std::atomic<socket_t> &listening) {
    const auto until = Clock::now() + idle;
    constexpr int kSliceMs = 100;  // so that a stopped server is noticed
    while (listening != INVALID_SOCKET) {
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(until - Clock::now()).count();
        if (left <= 0) return false;
        pollfd fd{sock, POLLIN, 0};
        const int ready = poll(&fd, 1, static_cast<int>(left < kSliceMs ? left : kSliceMs));
        if (ready > 0) {
            char byte = 0;
            return recv(sock, &byte, 1, MSG_PEEK) > 0;  // 0: the client closed
        }
        if (ready < 0 && errno != EINTR) return false;
    }
    return false;
}

// Closes a connection whose client may still be sending (a request cut at
// its deadline, a connection turned away): the answer goes out first, and
// what the client still sends is read and dropped for a moment, since
// closing with unread input would reset the connection and lose the answer.
void lingeringClose(socket_t sock) {
    shutdown(sock, SHUT_WR);
    const auto until = Clock::now() + std::chrono::milliseconds(500);
    char scratch[512];
    for (;;) {
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(until - Clock::now()).count();
        if (left <= 0) break;
        pollfd fd{sock, POLLIN, 0};
        if (poll(&fd, 1, static_cast<int>(left)) <= 0) break;
        if (recv(sock, scratch, sizeof scratch, 0) <= 0) break;
    }
    close(sock);
}

}  // namespace

GuardedServer::GuardedServer(const ConnectionRules &rules) : rules_(rules) {
    // The library's default options set SO_REUSEPORT, with which a second
    // server binds the same port and takes half of the connections.
    set_socket_options([](socket_t sock) {
        int yes = 1;
        setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    });
    const int threads = rules.mostConnections + 4;  // the few beyond the cap only turn connections away
    new_task_queue = [threads] { return new httplib::ThreadPool(static_cast<std::size_t>(threads)); };
}

void GuardedServer::widenBacklog() {
    const socket_t listening = svr_sock_;
    if (listening != INVALID_SOCKET) ::listen(listening, SOMAXCONN);
}

bool GuardedServer::requestTimedOut() { return current && current->timedOut(); }

bool GuardedServer::process_and_close_socket(socket_t sock) {
    struct Count {
        std::atomic<int> &open;
        explicit Count(std::atomic<int> &o) : open(o) { ++open; }
        ~Count() { --open; }
    } count(open_);
    bool cut = false;  // the client may still be sending
    if (open_ > rules_.mostConnections) {
        answerDirectly(
            sock, "503 Service Unavailable",
            "the panel serves " + std::to_string(rules_.mostConnections) + " connections at once; try again");
        cut = true;
    } else {
        DeadlineStream stream(sock, rules_.writeTimeout);
        current = &stream;
        for (int n = rules_.requestsPerConnection; n > 0 && nextRequestComes(sock, rules_.idleTimeout, svr_sock_);
             --n) {
            stream.startRequest(rules_.requestDeadline);
            bool closed = false;
            const bool served = process_request(stream, n == 1, closed, nullptr);
            if (stream.timedOut() && !stream.wroteAnything())
                answerDirectly(sock, "408 Request Timeout",
                               "the request did not arrive whole within " +
                                   std::to_string(rules_.requestDeadline.count() / 1000) + " s");
            if (!served || closed || stream.timedOut()) {
                cut = true;
                break;
            }
        }
        current = nullptr;
    }
    if (cut) {
        lingeringClose(sock);
    } else {
        shutdown(sock, SHUT_RDWR);
        close(sock);
    }
    return true;
}

}  // namespace kt5241::panel
