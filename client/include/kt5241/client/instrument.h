// One open instrument, reached through the driver's public C API over
// either link: the settings with their verdicts, the reads, the error queue
// and the status registers.
//
//   OpenOutcome o = Instrument::open(connection, reset);
//   if (!o.instrument) show(o.failure);          // with its diagnosis lines
//   SettingOutcome s = o.instrument->setValue(*chooseUnit(Dimension::Voltage, volts), true);
//   s.verdict        applied, applied_at_limit, refused, unknown, not_verified, failed
//   s.queue.errors   the instrument's own words about this setting
//   s.earlier        what the status held before it: never this setting's
//
// The verdict of a setting.  After a setting the client asks the instrument
// "*ESR?" (reading it clears it); bit 8 (device-dependent error) makes it
// ask "STAT:QUES:COND?", any error bit makes it read the error queue (which
// empties it, kQUEUE_BOUND entries at most).  A query, execution or command
// error refuses the setting; a device-dependent error alone with a limit in
// the condition is a limit reached: the level stands and the limit holds the
// output; without one it is a refusal.  Over GPIB the driver checks a value
// itself (310, 311, 312); the client then reads the queue for the words and
// judges a 310/311 with a command, execution or query error among them a
// refusal too.  A check that does not answer leaves the verdict unknown: the
// setting went out.
//
// Earlier errors.  The client knows, per instrument, whether anything since
// its last reading of the status could have left an event: an instrument
// just opened, a message sent without verification, any raw message, a
// failed call.  Before it judges a setting it then reads "*ESR?" (and, when
// that shows an error, the queue) first and reports what it found apart, in
// `earlier`.  That costs one exchange when nothing is found and none when
// the client knows the status is clean.
//
// Threads.  An Instrument is used by one thread at a time; callers that
// share one hold the gate of its line (gate.h) for each operation.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "kt5241/client/connection.h"
#include "kt5241/client/driver_api.h"
#include "kt5241/client/failure.h"
#include "kt5241/client/status_words.h"
#include "kt5241/client/units.h"

namespace kt5241::client {

#define KT5241_CLIENT_VERDICT_(name, json, words) name,
enum class Verdict { kt5241_CLIENT_VERDICTS(KT5241_CLIENT_VERDICT_) };
#undef KT5241_CLIENT_VERDICT_

const char *verdictName(Verdict verdict);   // "applied_at_limit"
const char *verdictWords(Verdict verdict);  // "the level stands, and a limit holds the output"

// Sees every driver call the client makes, around it: the tool shows a line
// while a GPIB call takes long.
class CallWatcher {
public:
    virtual ~CallWatcher() = default;
    // `what`: "to answer *ESR?"; `transfers`: the GPIB transfers the call
    // makes at most (writes and reads).
    virtual void begin(const Connection &connection, const std::string &what, int transfers) = 0;
    virtual void end() = 0;
};

// What the client knows of an instrument's status.
struct Knowledge {
    bool eventStatusUnknown = true;  // something since the last "*ESR?" may have left an event
    bool queuePending = false;       // an error was seen whose queue entries are not all read
    bool clean() const { return !eventStatusUnknown && !queuePending; }
};

struct QueueReading {
    std::vector<QueueEntry> errors;  // oldest first, without the final code 0
    bool complete = false;           // ended at code 0
    Failure failure;                 // a "SYST:ERR?" that failed
};

// What the status held before a setting.
struct EarlierErrors {
    bool asked = false;    // the client read the status first
    int eventStatus = -1;  // -1: not read
    QueueReading queue;
    bool any() const { return (eventStatus > 0 && (eventStatus & errorBits()) != 0) || !queue.errors.empty(); }
};

struct SettingOutcome {
    Verdict verdict = Verdict::FAILED;
    bool sent = false;  // the setting's call was made: something may have gone out
    // Who judged it: "client" (it asked the instrument), "driver" (a value
    // over GPIB, or after refused serial frames), "nobody".
    const char *judgedBy = "nobody";
    std::string function;  // the setting's driver call: "kt5241_set_volt_value"
    int driverStatus = 0;  // its status
    Failure failure;       // FAILED: the call that failed; UNKNOWN: the check's call
    int eventStatus = -1;  // the check's "*ESR?"; -1 not read by the client
    int condition = -1;    // "STAT:QUES:COND?", or what the driver's 310/311 tells; -1 not known
    QueueReading queue;    // the entries this setting left
    EarlierErrors earlier;

    bool executed() const { return verdict == Verdict::APPLIED || verdict == Verdict::APPLIED_AT_LIMIT; }
    // APPLIED, or NOT_VERIFIED: nothing says it went wrong.
    bool asAsked() const { return verdict == Verdict::APPLIED || verdict == Verdict::NOT_VERIFIED; }
    // "current" or "voltage" for APPLIED_AT_LIMIT.
    std::string limit() const { return limitQuantity(condition); }
    // The instrument's account of it: its queue entries joined, else the
    // event status in words; with the condition's words for a limit.
    std::string instrumentWords() const;
};

// The answer to a raw query.
enum class Completeness { Whole, Cut, MaybeCut };

struct QueryOutcome {
    Failure failure;  // status 0 when answered
    std::string answer;  // without the line end; the start of it when cut
    Completeness completeness = Completeness::Whole;
    // How many bytes the driver delivers at most on this link.
    std::size_t deliveredAtMost = 0;
    bool whole() const { return !failure.failed() && completeness == Completeness::Whole; }
};

struct Registers {
    int eventStatus = -1;  // -1: not read
    int condition = -1;
    Failure failure;  // the first query that failed
};

struct StatusReading {
    Registers registers;
    QueueReading queue;
    Failure failure() const { return registers.failure.failed() ? registers.failure : queue.failure; }
};

struct VoltageConfig {
    int range = -99;
    double currentLimitmA = 0.0;
    int sense = -99;
};

struct CurrentConfig {
    int range = -99;
    double voltageLimitV = 0.0;
};

class Instrument;

struct OpenOptions {
    bool reset = false;
    const DriverApi *driver = nullptr;  // nullptr: the linked driver
    CallWatcher *watcher = nullptr;
    // Look into a failure (GPIB library, device, holders, the other block
    // check setting) and put the lines into failure.diagnosis.
    bool diagnose = true;
};

struct OpenOutcome {
    std::unique_ptr<Instrument> instrument;  // nullptr when it failed
    Failure failure;
    double seconds = 0.0;  // how long the initialisation took
};

class Instrument {
public:
    static OpenOutcome open(const Connection &connection, const OpenOptions &options = {});
    ~Instrument();  // closes it when still open
    Instrument(const Instrument &) = delete;
    Instrument &operator=(const Instrument &) = delete;

    // kt5241_close; the instrument is closed afterwards either way.
    Failure close();
    bool isOpen() const { return id_ != 0; }

    const Connection &connection() const { return connection_; }
    int id() const { return id_; }
    const std::string &identification() const { return identification_; }
    bool gpib() const { return connection_.link == Link::Gpib; }
    Knowledge knowledge() const;

    // ---- settings: each with its verdict ------------------------------------
    // `verify` false: nothing is asked of the instrument (over GPIB the
    // driver still checks a value), and the status is no longer known clean.
    SettingOutcome setValue(const DriverValue &value, bool verify);
    // The value in V (or mA) in the unit that carries it exactly; FAILED,
    // nothing sent, when none does.
    SettingOutcome setVoltage(double volts, bool verify);
    SettingOutcome setCurrentmA(double milliamperes, bool verify);
    SettingOutcome configureVoltage(const VoltageConfig &config, bool verify);
    SettingOutcome configureCurrent(const CurrentConfig &config, bool verify);
    SettingOutcome lockKeys(bool locked, bool verify);
    SettingOutcome send(const std::string &message, bool verify);
    // A query of the caller's judged as a setting is: earlier errors read
    // first, then the query, then "*ESR?" and what follows from it, also
    // when the query got no answer (a query the instrument did not
    // understand leaves an error and no answer).  The answer, or the
    // query's failure, goes to `answer`.
    SettingOutcome ask(const std::string &message, bool verify, QueryOutcome &answer);

    // ---- reads ----------------------------------------------------------------
    Failure readVoltage(double &volts);
    Failure readCurrentmA(double &milliamperes);
    // Each output is written as soon as the driver decoded it.
    Failure readVoltageConfig(VoltageConfig &config);
    Failure readCurrentConfig(CurrentConfig &config);
    QueryOutcome query(const std::string &message);
    // One entry of the error queue (cut when longer than the driver delivers).
    Failure readErrorEntry(QueueEntry &entry);
    // "SYST:ERR?" until code 0, at most `most` entries; an answer that is no
    // queue entry ends it too (kept, complete false).
    QueueReading readErrorQueue(int most = kQUEUE_BOUND);
    // "*ESR?", "STAT:QUES:COND?", then the queue (`mostEntries` 0: not read).
    StatusReading readStatus(int mostEntries = kQUEUE_BOUND);
    // Each register alone: "*ESR?" (reading it clears it; the client notes
    // what it held, so that its errors are still found in the queue), and
    // "STAT:QUES:COND?", which leaves the event status as it was (a poll of
    // the condition costs a setting no extra exchange).
    Failure readEventStatus(int &eventStatus);
    Failure readCondition(int &condition);
    Failure goToLocal();

    struct Shared;  // what every handle of one instrument in this process shares

private:
    Instrument(const Connection &connection, const DriverApi &driver, CallWatcher *watcher, int id,
               std::string identification);

    template <class Call>
    int call(const std::string &what, int transfers, Call &&invoke);
    template <class Change>
    void learn(Change change);

    struct SettingCall;
    SettingOutcome apply(const SettingCall &setting, bool verify);
    bool readEarlier(EarlierErrors &earlier, Failure &failure);
    void check(SettingOutcome &outcome);
    void judgeDriverVerdict(SettingOutcome &outcome, bool verify);
    bool readRegister(const char *query, int &value, Failure &failure);
    void noteEventStatus(int eventStatus);
    void noteQueue(const QueueReading &queue);
    void markUnknown();

    Connection connection_;
    const DriverApi &driver_;
    CallWatcher *watcher_;
    int id_;
    std::string identification_;
    std::shared_ptr<Shared> shared_;
};

// The serial instruments this process has open through the client.
int openSerialInstruments();

}  // namespace kt5241::client
