// The faults the serial simulator can put on the line, and their text form
// for the control requests and kt5241-sim's --fault.
#pragma once

#include <cstddef>
#include <string>

namespace kt5241::sim {

enum class SerialFaultKind {
    Nak,      // select frames refused with NAK, text not executed
    Eot,      // select and poll frames answered with EOT (select text not executed)
    Silent,   // select and poll frames not answered at all (select text not executed)
    Junk,     // select and poll frames answered with junk bytes only
    Corrupt,  // answer blocks sent with a wrong block check character
    Partial,  // answer blocks cut off half way: no ETX, no block check
    Long,     // answer blocks padded to `length` text bytes, no ETX, no block check
    Late,     // the reply to select and poll frames goes out `delayMs` later
};

struct SerialFault {
    SerialFaultKind kind = SerialFaultKind::Nak;
    int count = 1;                        // frames (or blocks) it applies to; -1: until cleared
    int group = -1, user = -1;            // -1: any instrument on the line
    int delayMs = 1000;                   // Late
    std::string junk = std::string(1, '\0');  // Junk
    std::size_t length = 120;             // Long
};

// Parses "KIND [N|always] [at=G,U] [ms=MS] [bytes=HEX] [len=L]"; also with ':' for blanks.
bool parseSerialFault(const std::string &text, SerialFault &fault, std::string &error);

// The kind's word in that text ("nak", "late", ...).
const char *serialFaultName(SerialFaultKind kind);

// "G,U" with G and U 0..15.
bool parseSerialAddress(const std::string &text, int &group, int &user);
std::string serialAddressText(int group, int user);

}  // namespace kt5241::sim
