// kt5241_bench_gateway: what the network gateway adds to a query, over GPIB
// (the simulated NI-488.2 library, which the driver loads itself) and over
// RS-232 (the serial simulator on a pseudo-terminal, paced at the baud
// rate), beside the driver's own call.
//
//   kt5241_bench_gateway [--repetitions=N] [--baud=9600] [--markdown]
//
// Cases, each one query ("SOUR:VOLT?") and its answer:
//   driver            kt5241_receive_scpi alone
//   client            the instrument client's query() (what the gateway calls)
//   gateway           a client on a TCP socket of the gateway on loopback:
//                     the message out, the answer line back
//   gateway, 2nd      the same while a second client on another socket
//                     asks all the time on the same line: the wait for the
//                     exchange under way comes on top
// A row gives the median and 90th percentile of the wall time and the
// median's excess over the driver's.  Times are printed, never judged.
#include <arpa/inet.h>
#include <dlfcn.h>
#include <gateway.h>
#include <kt5241.h>
#include <kt5241/client/instrument.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "serial/serial_simulator.h"
#include "support/simulated_client.h"

namespace {

using Clock = std::chrono::steady_clock;
using kt5241::client::Instrument;

constexpr char kQuery[] = "SOUR:VOLT?";

using Options = kt5241::bench::SimulatedRunOptions;

struct Row {
    std::string link, kase;
    double median = 0.0, p90 = 0.0, excess = 0.0;  // ms
};

// A raw TCP client of the gateway on loopback.
class SocketClient {
public:
    explicit SocketClient(int port) {
        fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in where{};
        where.sin_family = AF_INET;
        where.sin_port = htons(static_cast<std::uint16_t>(port));
        inet_pton(AF_INET, "127.0.0.1", &where.sin_addr);
        const int on = 1;
        ::setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
        if (::connect(fd_, reinterpret_cast<sockaddr *>(&where), sizeof where) != 0) {
            ::close(fd_);
            fd_ = -1;
        }
    }
    ~SocketClient() {
        if (fd_ >= 0) ::close(fd_);
    }
    SocketClient(const SocketClient &) = delete;
    SocketClient &operator=(const SocketClient &) = delete;

    // The answer line without its LF; empty when none came.
    std::string ask(const std::string &message) {
        const std::string line = message + "\n";
        if (fd_ < 0 || ::send(fd_, line.data(), line.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(line.size()))
            return "";
        std::string answer;
        char byte = 0;
        while (::recv(fd_, &byte, 1, 0) == 1) {
            if (byte == '\n') return answer;
            answer += byte;
        }
        return "";
    }

private:
    int fd_ = -1;
};

bool measure(const std::string &link, const std::string &kase, int repetitions, const std::function<bool()> &query,
             std::vector<Row> &rows) {
    std::vector<double> times;
    for (int i = 0; i < repetitions; ++i) {
        const Clock::time_point start = Clock::now();
        if (!query()) {
            std::fprintf(stderr, "%s, %s: the query was not answered\n", link.c_str(), kase.c_str());
            return false;
        }
        times.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
    }
    Row row{link, kase, kt5241::bench::nearestRank(times, 0.5), kt5241::bench::nearestRank(times, 0.9), 0.0};
    for (const Row &r : rows)
        if (r.link == link && r.kase == "driver: kt5241_receive_scpi") row.excess = row.median - r.median;
    rows.push_back(row);
    return true;
}

bool benchLink(Instrument &instrument, const std::string &link, const Options &options, std::vector<Row> &rows) {
    const int id = instrument.id();
    kt5241::gateway::Gateway gateway({}, [](const std::string &) {});
    std::string error;
    const std::optional<kt5241::gateway::ListenAddress> address =
        kt5241::gateway::parseListenAddress("127.0.0.1:0", error);
    if (!address || !gateway.bind(*address, 2, error)) {
        std::fprintf(stderr, "the gateway cannot listen: %s\n", error.c_str());
        return false;
    }
    // The second socket serves the same instrument: a second client of the line.
    std::thread serving([&] { gateway.serve({&instrument, &instrument}); });
    bool ok = false;
    {
        SocketClient first(gateway.ports()[0]);
        auto answered = [](const std::string &answer) { return !answer.empty() && answer[0] == '+'; };
        ok = measure(link, "driver: kt5241_receive_scpi", options.repetitions,
                     [&] {
                         char answer[kt5241_MAX_CMD + 1] = {};
                         return kt5241_receive_scpi(id, kQuery, answer) == 0;
                     },
                     rows) &&
             measure(link, "client: Instrument::query", options.repetitions,
                     [&] { return instrument.query(kQuery).whole(); }, rows) &&
             measure(link, "gateway: one client", options.repetitions,
                     [&] { return answered(first.ask(kQuery)); }, rows);
        if (ok) {
            std::atomic<bool> busy{true};
            std::thread other([&] {
                SocketClient second(gateway.ports()[1]);
                while (busy) second.ask(kQuery);
            });
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
            ok = measure(link, "gateway: beside a second client asking all the time", options.repetitions,
                         [&] { return answered(first.ask(kQuery)); }, rows);
            busy = false;
            other.join();
        }
    }
    gateway.stop();
    serving.join();
    return ok;
}

using ControlEntry = int (*)(const char *, char *, int);

bool benchGpib(const Options &options, std::vector<Row> &rows) {
    const std::unique_ptr<Instrument> instrument = kt5241::bench::openSimulatedGpib(KT5241SIM_GPIB_FILE);
    if (!instrument) return false;
    const bool ok = benchLink(*instrument, "GPIB", options, rows);
    instrument->close();
    return ok;
}

bool benchSerial(const Options &options, std::vector<Row> &rows) {
    kt5241::sim::SerialOptions settings;
    settings.baud = options.baud;
    kt5241::sim::SerialSimulator simulator(settings);
    const std::unique_ptr<Instrument> instrument = kt5241::bench::openSimulatedSerial(simulator, options.baud);
    if (!instrument) return false;
    const bool ok = benchLink(*instrument, "RS-232 " + std::to_string(options.baud), options, rows);
    instrument->close();
    return ok;
}

void print(const std::vector<Row> &rows, bool markdown) {
    if (markdown) {
        std::printf("| link | query | median (ms) | p90 (ms) | median over the driver's (ms) |\n"
                    "|---|---|---:|---:|---:|\n");
        for (const Row &r : rows)
            std::printf("| %s | %s | %.2f | %.2f | %+.2f |\n", r.link.c_str(), r.kase.c_str(), r.median, r.p90,
                        r.excess);
        return;
    }
    for (const Row &r : rows)
        std::printf("%-12s %-54s median %8.2f ms  p90 %8.2f ms  over the driver %+7.2f ms\n", r.link.c_str(),
                    r.kase.c_str(), r.median, r.p90, r.excess);
}

}  // namespace

int main(int argc, char **argv) {
    const Options options = kt5241::bench::parseSimulatedRunOptions(argc, argv, {30, 9600, false});
    std::vector<Row> rows;
    const bool ok = benchGpib(options, rows) && benchSerial(options, rows);
    print(rows, options.markdown);
    return ok ? 0 : 1;
}
