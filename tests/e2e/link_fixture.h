// A test that drives the real driver library over one simulated link and
// closes every instrument it opened.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "kt5241.h"
#include "simulated_links.h"

namespace kt5241::e2e {

template <typename Base>
class WithLink : public Base {
protected:
    void TearDown() override {
        for (int id : opened_) kt5241_close(id);
    }

    // Opens instrument `which`; the instrumentID, or 0 after a test failure.
    int open(int which = 0, int reset = 0) {
        char idn[kt5241_MAX_CMD] = "";
        int id = 0;
        const int status = link->open(which, reset, idn, &id);
        EXPECT_EQ(status, 0) << "opening instrument " << which;
        if (status != 0) return 0;
        opened_.push_back(id);
        return id;
    }

    // The driver and the line work: the instrument's identification comes
    // back whole.
    void expect_answers(int id, int which = 0) {
        char answer[kt5241_MAX_CMD] = "";
        EXPECT_EQ(kt5241_receive_scpi(id, "*IDN?", answer), 0);
        EXPECT_EQ(std::string(answer), link->delivered(link->identity(which)));
    }

    std::unique_ptr<Link> link;

private:
    std::vector<int> opened_;
};

}  // namespace kt5241::e2e
