// The instrument's status registers and error queue entries in words, and
// the role each plays in the verdict of a setting (tables.h).
//
//   eventStatusWords(24)  -> {"device-dependent error", "execution error"}
//   conditionWords(2)     -> {"limit reached on current"}
//   parseQueueEntry("-222,\"Data out of range\"")  -> code -222, text "Data out of range"
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "kt5241/client/tables.h"

namespace kt5241::client {

enum class Role { None, Refusal, Device };

#define KT5241_CLIENT_BIT_(name, bit, words, ...) k##name = bit,
// The standard event status register's bits.
enum EventBit : int { kt5241_CLIENT_EVENT_BITS(KT5241_CLIENT_BIT_) };
// The questionable condition register's bits.
enum ConditionBit : int { kt5241_CLIENT_CONDITION_BITS(KT5241_CLIENT_BIT_) };
#undef KT5241_CLIENT_BIT_

#define KT5241_CLIENT_CONSTANT_(name, value, what) k##name = (value),
enum Constant : int { kt5241_CLIENT_CONSTANTS(KT5241_CLIENT_CONSTANT_) };
#undef KT5241_CLIENT_CONSTANT_

// The event status bits of a role: refusalBits() 4|16|32, deviceBits() 8.
int eventBitsOf(Role role);
// The bits that leave an entry in the error queue (every role but None).
int errorBits();

// The set bits in words, lowest first; bits without a meaning are named by
// their value ("bit 256").
std::vector<std::string> eventStatusWords(int bits);
std::vector<std::string> conditionWords(int bits);
// "voltage" or "current": the quantity whose limit the lowest set bit of a
// condition names; empty when none.
std::string limitQuantity(int condition);

// "device-dependent error, execution error"
std::string joinWords(const std::vector<std::string> &words);
// "24 (device-dependent error, execution error)", "0 (none)".
std::string bitsText(int bits, const std::vector<std::string> &words);

// One entry of the error queue.
struct QueueEntry {
    std::string entry;  // as answered: -222,"Data out of range"
    bool hasCode = false;
    long code = 0;
    std::string text;  // Data out of range
    bool cut = false;  // the answer was longer than the driver delivers

    bool isEmptyQueue() const { return hasCode && code == 0; }
};

QueueEntry parseQueueEntry(std::string_view entry);
// The role of an entry by its code's class.
Role roleOf(const QueueEntry &entry);
// The event status bit an entry of code `code` sets (-113: kCOMMAND_ERROR);
// 0 outside the four classes.
int eventBitOf(int code);
// The entries joined with "; " (-222,"Data out of range"; -113,"Undefined header").
std::string entriesText(const std::vector<QueueEntry> &entries);

}  // namespace kt5241::client
