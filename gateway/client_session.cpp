/*
 * Carries one client's conversation with one instrument. run repeats readSome, which collects
 * bytes into lines; handle records a refused line or passes the message to exchange, which waits
 * for the line's gate, asks the instrument and returns the answer for sendAll. Failures go to the
 * client's own error queue and the log and do not end the session; a false from sendAll or a
 * broken read does, travelling back up to run.
 */
#include "client_session.h"

#include <kt5241/client/status_text.h>
#include <poll.h>
#include <sys/socket.h>

#include <cerrno>

namespace kt5241::gateway {

namespace {

using Clock = std::chrono::steady_clock;

// "the driver returned 231 (kt5241_ERR_READ): reading the answer ... "
std::string driverWords(const client::Failure &failure) {
    const char *name = client::statusName(failure.status);
    return "the driver returned " + std::to_string(failure.status) + (name ? std::string(" (") + name + ")" : "") +
           ": " + client::statusText(failure.function, failure.status);
}

const char *refusalWords(client::GateRefusal refusal) {
    switch (refusal) {
    case client::GateRefusal::Busy: return "too many messages wait for the line";
    case client::GateRefusal::TimedOut: return "the line stayed busy";
    default: return "the gateway is closing";
    }
}

}  // namespace

// The instrument and the rules are kept by reference and must outlive the session.
Session::Session(int fd, std::string peer, client::Instrument &instrument, const GatewayRules &rules,
                 std::function<void(const std::string &)> log)
    : fd_(fd),
      peer_(std::move(peer)),
      instrument_(instrument),
      rules_(rules),
      log_(std::move(log)),
      gate_(client::LineGate::of(client::lineOf(instrument.connection()))) {}

void Session::fail(const std::string &message, const std::string &detail) {
    errors_.add(deviceSpecific(detail));
    log_(peer_ + ": " + message + ": " + detail);
}

std::optional<std::string> Session::exchange(const std::string &message) {
    ++messages_;
    // The client's own entries are read without waiting for the gate. With none left, the query
    // goes on to the instrument like any other; a clear status empties the queue here and is sent
    // on too.
    if (isErrorQuery(message) && !errors_.empty()) return errors_.next();
    if (isClearStatus(message)) errors_.clear();
    client::GateHold hold = gate_->enter(client::GatePriority::Request, rules_.gate);
    if (!hold) {
        fail(message, std::string(refusalWords(hold.refusal())) + ": not sent");
        return std::nullopt;
    }
    if (!isQuery(message)) {
        const client::SettingOutcome sent = instrument_.send(message, false);
        if (sent.failure.failed()) fail(message, "not taken: " + driverWords(sent.failure));
        return std::nullopt;
    }
    const client::QueryOutcome answered = instrument_.query(message);
    // Given up as soon as the answer is in, so that other messages need not wait while it is
    // examined and logged.
    hold.release();
    if (answered.failure.failed()) {
        fail(message, "no answer: " + driverWords(answered.failure));
        return std::nullopt;
    }
    if (answered.completeness == client::Completeness::Cut) {
        fail(message, "no answer: it is longer than the driver delivers (" +
                          std::to_string(answered.deliveredAtMost) + " characters)");
        return std::nullopt;
    }
    if (isEventStatusQuery(message)) return errors_.eventStatus(answered.answer);
    return answered.answer;
}

bool Session::sendAll(const std::string &text) {
    std::size_t done = 0;
    while (done < text.size()) {
        // MSG_NOSIGNAL turns a vanished client into an error return instead of a SIGPIPE that
        // would end the process. The kernel may take only part of the text, hence the loop.
        const ssize_t sent = ::send(fd_, text.data() + done, text.size() - done, MSG_NOSIGNAL);
        if (sent < 0 && errno == EINTR) continue;
        if (sent <= 0) return false;
        done += static_cast<std::size_t>(sent);
    }
    return true;
}

bool Session::handle(const Line &line) {
    if (line.refusal) {
        errors_.add(*line.refusal);
        log_(peer_ + ": a line refused with " + line.refusal->entry() + "; nothing sent");
        return true;
    }
    const std::optional<std::string> answer = exchange(line.message);
    if (!answer) return true;
    if (sendAll(*answer + "\n")) return true;
    log_(peer_ + ": gone before the answer to " + line.message + " was taken");
    return false;
}

// One read from the socket, its lines handled; false when the client is done.
bool Session::readSome(LineReader &reader, Clock::time_point &lineStart) {
    // Between lines the wait has no limit. Within one it is what remains of the deadline: 4200 ms
    // into a limit of 5000 ms, poll waits 800 ms. The result is held at 0 or more, since a
    // negative time-out would mean waiting for ever.
    int timeout = -1;
    if (reader.midLine()) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            lineStart + rules_.lineDeadline - Clock::now());
        timeout = static_cast<int>(std::max<long long>(0, left.count()));
    }
    pollfd watched{fd_, POLLIN, 0};
    const int ready = ::poll(&watched, 1, timeout);
    if (ready < 0) return errno == EINTR;
    if (ready == 0) {
        log_(peer_ + ": no line end within " + std::to_string(rules_.lineDeadline.count()) + " ms: closed");
        return false;
    }
    char bytes[512];
    const ssize_t got = ::recv(fd_, bytes, sizeof bytes, 0);
    if (got < 0) return errno == EINTR;
    if (got == 0) return false;
    for (ssize_t i = 0; i < got; ++i) {
        // Several lines can come in one read, so the time is taken at the first byte of each. An
        // interrupted read or poll leaves it unchanged.
        if (!reader.midLine()) lineStart = Clock::now();
        const std::optional<Line> line = reader.take(bytes[i]);
        if (line && !handle(*line)) return false;
    }
    return true;
}

void Session::run() {
    LineReader reader;
    Clock::time_point lineStart = Clock::now();
    while (readSome(reader, lineStart)) {
    }
    log_(peer_ + " left after " + std::to_string(messages_) + " message" + (messages_ == 1 ? "" : "s"));
}

}  // namespace kt5241::gateway
