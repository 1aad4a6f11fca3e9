/*
 * Puts register bits and error queue entries into words and sorts them by role. The tables are
 * expanded from macro lists and pair each event bit, condition bit and error class with its words,
 * role or quantity. parseQueueEntry splits a queue answer into code and text; roleOf and
 * eventBitOf then classify the code by the class range it falls in. The bit lists from
 * eventStatusWords and conditionWords can be handed to bitsText for display.
 */
#include "kt5241/client/status_words.h"

#include <cstdlib>

namespace kt5241::client {

namespace {

struct BitRow {
    int bit;
    const char *words;
    Role role;
};

// The row macros insert the role as it is written in the list, so a bare NONE, REFUSAL or DEVICE
// there resolves to these constants.
constexpr Role NONE = Role::None;
constexpr Role REFUSAL = Role::Refusal;
constexpr Role DEVICE = Role::Device;

#define KT5241_CLIENT_EVENT_ROW_(name, bit, words, role) {bit, words, role},
constexpr BitRow kEventRows[] = {kt5241_CLIENT_EVENT_BITS(KT5241_CLIENT_EVENT_ROW_)};
#undef KT5241_CLIENT_EVENT_ROW_

struct ConditionRow {
    int bit;
    const char *words;
    const char *quantity;
};
#define KT5241_CLIENT_CONDITION_ROW_(name, bit, words, quantity) {bit, words, quantity},
constexpr ConditionRow kConditionRows[] = {kt5241_CLIENT_CONDITION_BITS(KT5241_CLIENT_CONDITION_ROW_)};
#undef KT5241_CLIENT_CONDITION_ROW_

// The event status bit each class of SCPI's numbering sets, as IEEE 488.2
// pairs them.
constexpr int kCOMMAND_BIT = kCOMMAND_ERROR;
constexpr int kEXECUTION_BIT = kEXECUTION_ERROR;
constexpr int kDEVICE_SPECIFIC_BIT = kDEVICE_ERROR;
constexpr int kQUERY_BIT = kQUERY_ERROR;

// Both ends of the range belong to the class. Where ranges overlap, the earlier row wins in the
// lookups below.
struct ClassRow {
    long lowest, highest;
    Role role;
    int eventBit;
};
// The class name is pasted into a constant's name: COMMAND becomes kCOMMAND_BIT. A new class needs
// such a constant above or the table does not compile.
#define KT5241_CLIENT_CLASS_ROW_(name, lowest, highest, words, role) {lowest, highest, role, k##name##_BIT},
constexpr ClassRow kClassRows[] = {kt5241_CLIENT_ERROR_CLASSES(KT5241_CLIENT_CLASS_ROW_)};
#undef KT5241_CLIENT_CLASS_ROW_

// Goes from the lowest bit up, so 5 gives the words for 1 and then 4. A set bit without a row
// still shows, as "bit 64" for instance. Zero and negative values give an empty list.
template <class Row, std::size_t N>
std::vector<std::string> words(int bits, const Row (&rows)[N]) {
    std::vector<std::string> out;
    for (int bit = 1; bit > 0 && bit <= bits; bit <<= 1) {
        if ((bits & bit) == 0) continue;
        const char *name = nullptr;
        for (const Row &row : rows)
            if (row.bit == bit) name = row.words;
        out.push_back(name ? name : "bit " + std::to_string(bit));
    }
    return out;
}

}  // namespace

int eventBitsOf(Role role) {
    int bits = 0;
    for (const BitRow &row : kEventRows)
        if (row.role == role) bits |= row.bit;
    return bits;
}

int errorBits() { return eventBitsOf(Role::Refusal) | eventBitsOf(Role::Device); }

std::vector<std::string> eventStatusWords(int bits) { return words(bits, kEventRows); }
std::vector<std::string> conditionWords(int bits) { return words(bits, kConditionRows); }

// With several bits set the first matching row decides, so the table's order is a priority. The
// condition > 0 test keeps a negative "no reading" from matching bits.
std::string limitQuantity(int condition) {
    for (const ConditionRow &row : kConditionRows)
        if (condition > 0 && (condition & row.bit) != 0) return row.quantity;
    return "";
}

std::string joinWords(const std::vector<std::string> &list) {
    std::string text;
    for (std::size_t i = 0; i < list.size(); ++i) text += (i ? ", " : "") + list[i];
    return text;
}

// Gives "5 (first, second)", or "0 (none)" for an empty list.
std::string bitsText(int bits, const std::vector<std::string> &list) {
    return std::to_string(bits) + " (" + (list.empty() ? std::string("none") : joinWords(list)) + ")";
}

// The answer -222,"Data out of range" gives the code -222 and the text without its quotes. The
// full answer stays in `entry`, whatever could be read from it.
QueueEntry parseQueueEntry(std::string_view answer) {
    QueueEntry e;
    e.entry = std::string(answer);
    const char *start = e.entry.c_str();
    char *end = nullptr;
    const long code = std::strtol(start, &end, 10);
    // strtol leaves end at the start when there is no number; hasCode then stays false and roleOf
    // counts the entry as a device error.
    if (end == start) return e;
    e.hasCode = true;
    e.code = code;
    std::string rest(end);
    const std::size_t comma = rest.find(',');
    if (comma != std::string::npos) rest = rest.substr(comma + 1);
    while (!rest.empty() && rest.front() == ' ') rest.erase(0, 1);
    // The size test keeps a lone quote from serving as both the opening and the closing one, which
    // would make size - 2 wrap around.
    if (rest.size() >= 2 && rest.front() == '"' && rest.back() == '"') rest = rest.substr(1, rest.size() - 2);
    e.text = rest;
    return e;
}

// A code outside the listed classes counts as a device error and not as harmless; only code 0
// means no error.
Role roleOf(const QueueEntry &entry) {
    if (!entry.hasCode) return Role::Device;
    if (entry.code == 0) return Role::None;
    for (const ClassRow &row : kClassRows)
        if (entry.code >= row.lowest && entry.code <= row.highest) return row.role;
    return Role::Device;
}

// Zero means that no class claims the code, so there is no event bit to expect for it.
int eventBitOf(int code) {
    for (const ClassRow &row : kClassRows)
        if (code >= row.lowest && code <= row.highest) return row.eventBit;
    return 0;
}

std::string entriesText(const std::vector<QueueEntry> &entries) {
    std::string text;
    for (const QueueEntry &e : entries) text += (text.empty() ? "" : "; ") + e.entry;
    return text;
}

}  // namespace kt5241::client
