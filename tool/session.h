// An open instrument: opened with kt5241_init_gpib or kt5241_init_serial,
// closed with kt5241_close.
#pragma once

#include <string>

#include "cli.h"
#include "output.h"

namespace kt5241::tool {

struct Session {
    Connection connection;
    int id = 0;  // the driver's instrumentID
    std::string identification;
};

// Records a failed call in `failure`; true when `status` is 0.
bool succeeded(const char *function, int status, Failure &failure);

// Opens the instrument of `connection` (with a reset when it asks for one).
bool openSession(const Connection &connection, Session &session, Failure &failure);
bool closeSession(Session &session, Failure &failure);

// The connection in words: "GPIB address 5", "COM1, group 1, user 2".
std::string describeConnection(const Connection &connection);
Json connectionJson(const Connection &connection, bool simulated);

// An instrument's answer without the line end it may carry.
std::string trimAnswer(const char *answer);

}  // namespace kt5241::tool
