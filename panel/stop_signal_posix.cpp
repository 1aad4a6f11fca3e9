#include "stop_signal.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>

namespace kt5241::panel {

namespace {

// A handler may only write to a pipe; the watcher reads it.
int pipeEnds[2] = {-1, -1};
struct sigaction previousInt, previousTerm, previousPipe;

constexpr char kSignalled = 's';
constexpr char kQuit = 'q';

void onSignal(int) {
    const int saved = errno;
    const char byte = kSignalled;
    [[maybe_unused]] ssize_t written = write(pipeEnds[1], &byte, 1);
    errno = saved;
}

}  // namespace

StopSignal::StopSignal(std::function<void()> stop) {
    if (pipe(pipeEnds) != 0) return;
    fcntl(pipeEnds[1], F_SETFL, fcntl(pipeEnds[1], F_GETFL) | O_NONBLOCK);
    watcher_ = std::thread([stop = std::move(stop)] {
        char byte = 0;
        for (;;) {
            const ssize_t got = read(pipeEnds[0], &byte, 1);
            if (got < 0 && errno == EINTR) continue;
            if (got != 1 || byte == kQuit) return;
            stop();
            return;
        }
    });
    struct sigaction action {};
    action.sa_handler = onSignal;
    sigemptyset(&action.sa_mask);
    // The first signal stops in order; the next one ends the program.
    action.sa_flags = SA_RESETHAND;
    sigaction(SIGINT, &action, &previousInt);
    sigaction(SIGTERM, &action, &previousTerm);
    // A browser that goes away while it is answered must not end the panel.
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    sigaction(SIGPIPE, &ignore, &previousPipe);
}

StopSignal::~StopSignal() {
    if (pipeEnds[0] < 0) return;
    sigaction(SIGINT, &previousInt, nullptr);
    sigaction(SIGTERM, &previousTerm, nullptr);
    sigaction(SIGPIPE, &previousPipe, nullptr);
    const char byte = kQuit;
    [[maybe_unused]] ssize_t written = write(pipeEnds[1], &byte, 1);
    if (watcher_.joinable()) watcher_.join();
    close(pipeEnds[0]);
    close(pipeEnds[1]);
    pipeEnds[0] = pipeEnds[1] = -1;
}

}  // namespace kt5241::panel
