// Calls from several threads are serialized whole: no thread's write is
// answered to another thread, and no exchange is split.
#include <string>
#include <thread>
#include <vector>

#include "driver_fixture.h"

namespace kt5241::testing {
namespace {

using Threads = DriverTest;

TEST_F(Threads, EveryExchangeIsWhole) {
    const int id = open_gpib(5);
    gpib.reset();
    gpib.set_echo(true);
    constexpr int kThreads = 6, kQueries = 300;
    std::vector<int> wrong(kThreads, 0);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            for (int q = 0; q < kQueries; ++q) {
                const std::string query = "Q" + std::to_string(t) + ":" + std::to_string(q) + "?";
                char answer[kt5241_MAX_CMD];
                if (kt5241_receive_scpi(id, query.c_str(), answer) != 0 || answer != query + "\n") {
                    ++wrong[t];
                }
                if (kt5241_send_scpi(id, "*CLS") != 0) ++wrong[t];
            }
        });
    }
    for (std::thread &thread : threads) thread.join();
    for (int t = 0; t < kThreads; ++t) EXPECT_EQ(wrong[t], 0) << "thread " << t;

    // On the bus every query is followed by its own read.
    const auto &calls = gpib.calls();
    ASSERT_EQ(calls.size(), static_cast<size_t>(kThreads * kQueries * 3));
    for (size_t i = 0; i < calls.size(); ++i) {
        if (calls[i].name == "ibwrt" && calls[i].bytes != "*CLS\n") {
            ASSERT_LT(i + 1, calls.size());
            EXPECT_EQ(calls[i + 1].name, "ibrd") << i;
        }
    }
}

}  // namespace
}  // namespace kt5241::testing
