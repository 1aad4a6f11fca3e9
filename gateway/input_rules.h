// What the gateway does with the bytes a network client sends, before
// anything reaches the instrument's line: it cuts them into messages at the
// line feed (a carriage return right before it is dropped) and refuses, as
// an instrument would, a message that is too long for the driver or holds a
// byte that has no place in a SCPI message.  It also keeps each client's
// own error queue, which "SYST:ERR?" through the gateway reads first.
//
//   LineReader reader;
//   for (char byte : received)
//       if (std::optional<Line> line = reader.take(byte)) ...  // a message or a refusal
#pragma once

#include <cstddef>
#include <deque>
#include <optional>
#include <string>

namespace kt5241::gateway {

// The longest message the driver takes (kt5241_MAX_CMD).
constexpr std::size_t kMostMessageBytes = 100;
// The entries a client's error queue holds; one more replaces the last with
// -350,"Queue overflow", as the instrument's own queue does.
constexpr std::size_t kQueueEntries = 10;

// SCPI's entries for what the gateway refuses or could not do.
struct GatewayError {
    int code;
    std::string text;  // without quotes: Invalid character
    std::string entry() const;  // -101,"Invalid character"
};
GatewayError invalidCharacter();  // -101: NUL, a control byte, a byte outside ASCII
GatewayError tooMuchData();       // -223: longer than kMostMessageBytes
GatewayError queueOverflow();     // -350
// -300,"Device-specific error;<detail>": what the line did not do (no
// answer, not delivered, busy).  Quotes in `detail` become apostrophes.
GatewayError deviceSpecific(const std::string &detail);

// One line a client sent: a message to pass on, or the refusal of one.
struct Line {
    std::string message;                  // without its line end; empty for a refusal
    std::optional<GatewayError> refusal;  // set: nothing of this line goes to the instrument
};

class LineReader {
public:
    // The line the byte ends, if it ends one.  An empty message (a lone line
    // end) ends none: an instrument ignores it, and so does the gateway.
    std::optional<Line> take(char byte);
    // Whether part of a line is waiting for its line feed.
    bool midLine() const { return midLine_; }

private:
    std::string text_;
    std::optional<GatewayError> refusal_;
    bool carriageReturn_ = false;  // the last byte was a CR, which only a LF may follow
    bool midLine_ = false;
};

// The kinds of message the gateway looks at itself; anything else passes
// through untouched.  Each stands alone in its message (no ';'), in any case,
// with or without the leading colon and in short or long form.
bool isQuery(const std::string &message);       // holds a '?': the instrument answers it
bool isErrorQuery(const std::string &message);  // SYST:ERR? (SYSTem:ERRor[:NEXT]?)
bool isEventStatusQuery(const std::string &message);  // *ESR?
bool isClearStatus(const std::string &message);       // *CLS

// A client's own errors: its refused lines and the exchanges the line did
// not make for it, in SCPI's numbering, with the event status bits they set
// (IEEE 488.2: a command error 32, an execution error 16, a
// device-specific one 8, a query error 4).
class ClientErrors {
public:
    void add(const GatewayError &error);
    bool empty() const { return entries_.empty(); }
    std::size_t size() const { return entries_.size(); }
    // The oldest entry, removed; nullopt when empty.
    std::optional<std::string> next();
    // The instrument's "*ESR?" answer with this client's bits added (and
    // then cleared); an answer that is no number is left alone.
    std::string eventStatus(const std::string &answer);
    void clear();  // *CLS

private:
    std::deque<GatewayError> entries_;
    int eventBits_ = 0;
};

}  // namespace kt5241::gateway
