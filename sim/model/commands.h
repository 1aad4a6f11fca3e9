// The source's command set: a table of SCPI headers, each with one small
// handler for its command form and one for its query form.
#pragma once

#include <string>
#include <string_view>

#include "model/ieee488.h"
#include "model/source.h"

namespace kt5241::sim {

// What a handler works on: the instrument's parts and the unit's parameter.
struct Command {
    Source &source;
    StatusReporting &status;
    const std::string &identity;
    std::string_view parameter;
    int suffix = 1;        // of the header's numbered node (PROTection1/2)
    std::string &answer;   // the message's answers, joined with ';'

    void reply(std::string_view text);
    // The parameter as a number in `unit`, or false with its error queued.
    bool number(char unit, double &value);
    // The parameter as ON/OFF/1/0, or false with its error queued.
    bool boolean(bool &value);
};

// Executes one program message unit on the instrument's parts: finds its
// header, checks its parameter and runs its handler, or queues the error.
void executeUnit(std::string_view unit, Source &source, StatusReporting &status, const std::string &identity,
                 std::string &answer);

}  // namespace kt5241::sim
