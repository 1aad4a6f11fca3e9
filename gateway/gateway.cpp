/*
 * Listens on one TCP socket per instrument and gives each admitted client a thread. bind opens the
 * sockets, then serve polls them together with the stop pipe; accept turns a connection away or
 * starts a Session on it, and reap joins finished threads and closes their descriptors. stop puts
 * a byte in the pipe, which ends the loop and has the remaining clients shut down. The serving
 * thread and the client threads share the client counts, the done flags and the log, kept in order
 * by atomics and a mutex.
 */
#include "gateway.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <thread>

#include "client_session.h"

namespace kt5241::gateway {

// Held by pointer, because client threads keep a reference to it and count themselves out at their
// end. It must therefore not be destroyed before those threads are joined.
struct Gateway::Socket {
    int fd = -1;
    int port = 0;
    client::Instrument *instrument = nullptr;
    std::atomic<int> clients{0};
};

// The descriptor is closed only after the join, so its number cannot be reused for another
// connection while the thread still works with it.
struct Gateway::Client {
    int fd = -1;
    std::thread thread;
    std::atomic<bool> done{false};
};

namespace {

int listenOn(const ListenAddress &address, int port, std::string &error) {
    const int fd = ::socket(address.family, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        error = std::string("cannot make a socket: ") + std::strerror(errno);
        return -1;
    }
    const int on = 1;
    // A restarted gateway may listen again at once; no SO_REUSEPORT: a
    // second gateway on a port in use cannot listen.
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_storage where{};
    socklen_t length = 0;
    if (address.family == AF_INET) {
        auto &four = reinterpret_cast<sockaddr_in &>(where);
        four.sin_family = AF_INET;
        four.sin_port = htons(static_cast<std::uint16_t>(port));
        // inet_pton takes numeric addresses only and looks up no names.
        inet_pton(AF_INET, address.bindHost.c_str(), &four.sin_addr);
        length = sizeof four;
    } else {
        auto &six = reinterpret_cast<sockaddr_in6 &>(where);
        six.sin6_family = AF_INET6;
        six.sin6_port = htons(static_cast<std::uint16_t>(port));
        inet_pton(AF_INET6, address.bindHost.c_str(), &six.sin6_addr);
        length = sizeof six;
    }
    if (::bind(fd, reinterpret_cast<sockaddr *>(&where), length) != 0 || ::listen(fd, 16) != 0) {
        // The message is built before close, which could change errno.
        error = "cannot listen on " + address.host + " port " + std::to_string(port) + ": " + std::strerror(errno);
        ::close(fd);
        return -1;
    }
    return fd;
}

int boundPort(int fd) {
    sockaddr_storage where{};
    socklen_t length = sizeof where;
    ::getsockname(fd, reinterpret_cast<sockaddr *>(&where), &length);
    return ntohs(where.ss_family == AF_INET ? reinterpret_cast<sockaddr_in &>(where).sin_port
                                            : reinterpret_cast<sockaddr_in6 &>(where).sin6_port);
}

void setSendTimeout(int fd, std::chrono::milliseconds deadline) {
    // Splits the milliseconds: 1500 becomes 1 s and 500000 microseconds. A limit of zero would
    // mean no time-out at all.
    timeval limit{};
    limit.tv_sec = static_cast<time_t>(deadline.count() / 1000);
    limit.tv_usec = static_cast<suseconds_t>((deadline.count() % 1000) * 1000);
    ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
}

}  // namespace

Gateway::Gateway(GatewayRules rules, Log log) : rules_(std::move(rules)), log_(std::move(log)) {
    // Non-blocking at both ends: stop cannot hang in its write, and the draining loop in serve
    // ends when the pipe is empty.
    if (::pipe2(stopPipe_, O_CLOEXEC | O_NONBLOCK) != 0) stopPipe_[0] = stopPipe_[1] = -1;
}

Gateway::~Gateway() {
    closeAll();
    for (int fd : stopPipe_)
        if (fd >= 0) ::close(fd);
}

void Gateway::closeAll() {
    for (const auto &socket : sockets_)
        if (socket->fd >= 0) ::close(socket->fd);
    sockets_.clear();
    ports_.clear();
}

bool Gateway::bind(const ListenAddress &address, std::size_t count, std::string &error) {
    closeAll();
    for (std::size_t i = 0; i < count; ++i) {
        // Port 5025 gives the third instrument 5027, while port 0 stays 0 for each, and boundPort
        // then asks which one the system chose. A failure part way closes the sockets already
        // opened.
        const int wanted = address.port == 0 ? 0 : address.port + static_cast<int>(i);
        if (wanted > 65535) {
            error = "no port after 65535 for instrument " + std::to_string(i + 1);
            closeAll();
            return false;
        }
        const int fd = listenOn(address, wanted, error);
        if (fd < 0) {
            closeAll();
            return false;
        }
        auto socket = std::make_unique<Socket>();
        socket->fd = fd;
        socket->port = boundPort(fd);
        ports_.push_back(socket->port);
        sockets_.push_back(std::move(socket));
    }
    return true;
}

void Gateway::stop() {
    const char byte = 's';
    if (stopPipe_[1] >= 0) {
        // A full pipe makes this fail without harm, as a byte is already waiting there. A stop
        // that comes before serve is not lost: the first poll finds it.
        [[maybe_unused]] const ssize_t written = ::write(stopPipe_[1], &byte, 1);
    }
}

void Gateway::accept(Socket &socket) {
    sockaddr_storage peer{};
    socklen_t length = sizeof peer;
    const int fd = ::accept4(socket.fd, reinterpret_cast<sockaddr *>(&peer), &length, SOCK_CLOEXEC);
    if (fd < 0) {
        // Out of descriptors the connection stays pending and the socket
        // readable: wait a moment instead of turning the loop into a spin.
        if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM)
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        return;
    }
    const std::string name = peerName(peer);
    const std::string where = "port " + std::to_string(socket.port);
    auto log = [this](const std::string &line) {
        std::lock_guard<std::mutex> lock(logMutex_);
        log_(line);
    };
    if (!rules_.allow.allows(peer)) {
        ::close(fd);
        log(name + " refused at " + where + ": not in the allow-list");
        return;
    }
    // Only the serving thread raises the count, so it cannot pass the limit between this test and
    // the increment below.
    if (socket.clients.load() >= rules_.mostClients) {
        ::close(fd);
        log(name + " refused at " + where + ": " + std::to_string(rules_.mostClients) + " clients already");
        return;
    }
    setSendTimeout(fd, rules_.lineDeadline);
    const int count = ++socket.clients;
    log(name + " connected at " + where + " (" + client::describe(socket.instrument->connection()) + "), " +
        std::to_string(count) + " of " + std::to_string(rules_.mostClients));
    auto client = std::make_unique<Client>();
    // Set before the thread starts, which reads it through self. That pointer stays good when the
    // unique_ptr moves into the list, as the object itself does not move.
    client->fd = fd;
    Client *self = client.get();
    client->thread = std::thread([this, self, &socket, name, log] {
        Session session(self->fd, name, *socket.instrument, rules_, log);
        session.run();
        // The place is free from here on, before the thread is joined. done comes last, as it lets
        // reap join without a long wait.
        --socket.clients;
        self->done = true;
    });
    std::lock_guard<std::mutex> lock(clientsMutex_);
    clients_.push_back(std::move(client));
}

// Joins the threads of clients that are done (all: shuts the others' sockets first).
void Gateway::reap(bool all) {
    std::lock_guard<std::mutex> lock(clientsMutex_);
    for (auto it = clients_.begin(); it != clients_.end();) {
        Client &c = **it;
        // Wakes a thread that waits for its client, whose next read then finds the end of the
        // stream. One in the middle of an exchange finishes that first.
        if (all && !c.done) ::shutdown(c.fd, SHUT_RDWR);
        if (!all && !c.done) {
            ++it;
            continue;
        }
        c.thread.join();
        ::close(c.fd);
        it = clients_.erase(it);
    }
}

void Gateway::serve(const std::vector<client::Instrument *> &instruments) {
    std::vector<pollfd> watched;
    for (std::size_t i = 0; i < sockets_.size() && i < instruments.size(); ++i) {
        sockets_[i]->instrument = instruments[i];
        watched.push_back({sockets_[i]->fd, POLLIN, 0});
    }
    // The pipe goes last, so watched[i] matches sockets_[i] and back() is the pipe.
    watched.push_back({stopPipe_[0], POLLIN, 0});
    for (;;) {
        // Wakes twice a second even with no traffic, so that finished clients are reaped without a
        // new connection. After an interrupted poll, ready is negative and the old revents are not
        // used.
        const int ready = ::poll(watched.data(), watched.size(), 500);
        if (ready < 0 && errno != EINTR) break;
        if (watched.back().revents != 0) break;
        for (std::size_t i = 0; ready > 0 && i + 1 < watched.size(); ++i)
            if (watched[i].revents & POLLIN) accept(*sockets_[i]);
        reap(false);
    }
    char drained[16];
    // Takes out leftover stop bytes, which would otherwise end a later serve at once.
    while (::read(stopPipe_[0], drained, sizeof drained) > 0) {
    }
    reap(true);
}

}  // namespace kt5241::gateway
