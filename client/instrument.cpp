/*
 * Runs the exchanges with one instrument through a table of driver functions and works out from
 * their status codes, the event status and the error queue what became of each. Opening yields a
 * handle, and handles of the same link and id share one Knowledge record, which tells whether
 * errors may still be waiting unread. A verified setting first reads away such leftovers, then
 * goes out, then is judged, so that errors found afterwards belong to it. Settings meet in
 * apply(), and driver calls on an open handle pass through call(), which marks the status unknown
 * after a failure. The mutexes guard the records and are not held during a driver call.
 */
#include "kt5241/client/instrument.h"

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <mutex>
#include <utility>

#include "kt5241/client/diagnosis.h"
#include "kt5241/client/status_text.h"

namespace kt5241::client {

namespace {

using Clock = std::chrono::steady_clock;

// kt5241_ERR_ANSWER_CUT: an answer longer than the driver delivers, whose
// start it delivered.  Drivers that do not list it return 0 with the start.
constexpr int kAnswerCut = 239;
// What the driver delivers of an answer at most, without the zero.
constexpr std::size_t kGpibAnswerBytes = kt5241_MAX_CMD - 1;
// Two bytes fewer than over GPIB: 97 where GPIB delivers 99.
constexpr std::size_t kSerialAnswerBytes = kt5241_MAX_CMD - 3;

struct VerdictRow {
    const char *name;
    const char *words;
};
// Each row of the list gives a name, a JSON word and words for people; the JSON word is dropped
// here. verdictName() and verdictWords() index the table with the enumerator's value and no bounds
// check, so the rows must stand in the order of Verdict, counted from 0.
#define KT5241_CLIENT_VERDICT_ROW_(name, json, words) {json, words},
constexpr VerdictRow kVerdicts[] = {kt5241_CLIENT_VERDICTS(KT5241_CLIENT_VERDICT_ROW_)};
#undef KT5241_CLIENT_VERDICT_ROW_

// Takes off line ends at the back, however many there are: "1.5\r\n" gives "1.5". Blanks and line
// ends further inside stay. The text must end in a zero, which is why callers pass buffers that
// start out all zero and are one byte longer than kt5241_MAX_CMD.
std::string trimAnswer(const char *answer) {
    std::string text(answer);
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
    return text;
}

// The statuses that are a judgement on a value rather than a failed call. apply() asks this for
// value settings alone and must do so before it treats a non-zero status as a failure.
bool isDriverVerdict(int status) {
    return status == kt5241_ERR_VOLTAGE || status == kt5241_ERR_CURRENT || status == kt5241_ERR_EXECUTION;
}

// Whether the text the driver delivered is the whole answer.  Over GPIB the
// instrument's line end comes with it, so 99 bytes without one were cut.
Completeness completenessOf(Link link, int status, const char *raw) {
    // The explicit status decides first; the length is evidence only where the driver did not
    // report a cut.
    if (status == kAnswerCut) return Completeness::Cut;
    const std::size_t length = std::strlen(raw);
    // The length test comes first and also keeps raw[length - 1] from being read for an empty
    // answer.
    if (link == Link::Gpib)
        return length >= kGpibAnswerBytes && raw[length - 1] != '\n' ? Completeness::Cut : Completeness::Whole;
    // Without a line end to look for, a full buffer is the one sign of a cut, and an answer of
    // exactly that length looks the same, hence MaybeCut. A driver that lists status 239 would
    // have returned it, so there a full buffer with another status counts as whole.
    if (!isListedStatus(kAnswerCut) && length >= kSerialAnswerBytes) return Completeness::MaybeCut;
    return Completeness::Whole;
}

// The whole number of a status query's answer (NR1, or a whole NR2/NR3).
bool registerValue(const std::string &text, int &value) {
    // strtod takes the number forms alike, so "32", "32.0" and "+3.2E1" all give 32, while "4.5"
    // fails the floor test below. `value` is left as it was when the text is refused.
    const char *start = text.c_str();
    char *end = nullptr;
    const double number = std::strtod(start, &end);
    while (end && (*end == ' ' || *end == '\t')) ++end;
    // end == start catches an empty or non-numeric text, *end anything but blanks after the
    // number. The range is tested in negated form so that NaN, which fails every comparison, is
    // refused too, and it keeps the conversion to int within bounds.
    if (end == start || *end != '\0' || !(number >= 0.0 && number <= 65535.0) || number != std::floor(number))
        return false;
    value = static_cast<int>(number);
    return true;
}

}  // namespace

const char *verdictName(Verdict verdict) { return kVerdicts[static_cast<int>(verdict)].name; }
const char *verdictWords(Verdict verdict) { return kVerdicts[static_cast<int>(verdict)].words; }

// The queue's entries say most, so the event status speaks only when they give no text. The
// condition is added in parentheses to whichever is there. Testing for values above 0 leaves out
// both an empty register and the -1 that stands for a condition not known.
std::string SettingOutcome::instrumentWords() const {
    std::string text = entriesText(queue.errors);
    if (text.empty() && eventStatus > 0) text = "event status " + bitsText(eventStatus, eventStatusWords(eventStatus));
    if (condition > 0)
        text += (text.empty() ? "" : " ") + std::string("(") + joinWords(conditionWords(condition)) + ")";
    return text;
}

// ---- what the handles of one instrument share -------------------------------

struct Instrument::Shared {
    // Guards `knowledge`, and is held just long enough to copy or change it. Code that runs under
    // it must not take it again, since std::mutex is not recursive.
    std::mutex mutex;
    Knowledge knowledge;
    Link link;
};

namespace {

struct Registry {
    std::mutex mutex;
    // Keyed by link and id together, so a serial and a GPIB instrument with the same id stay
    // apart. The weak pointers leave ownership with the handles: when the last one lets go the
    // state is gone, but its key stays, so a reader must test for expiry.
    std::map<std::pair<Link, int>, std::weak_ptr<Instrument::Shared>> entries;
};

// A local static is built on first use, and the language makes that safe when several threads come
// at once.
Registry &registry() {
    static Registry instance;
    return instance;
}

// The state of instrument `id`, shared with the other handles of it; an
// opening starts it afresh: whatever was before is unknown.
std::shared_ptr<Instrument::Shared> sharedFor(Link link, int id) {
    Registry &r = registry();
    // Held from the lookup to the insertion, so that two handles opened at once for the same id
    // end up with one record. The record's own mutex is taken inside this one; code that needs
    // both must keep that order or risk a deadlock.
    std::lock_guard<std::mutex> lock(r.mutex);
    std::shared_ptr<Instrument::Shared> shared = r.entries[{link, id}].lock();
    if (!shared) {
        shared = std::make_shared<Instrument::Shared>();
        r.entries[{link, id}] = shared;
    }
    std::lock_guard<std::mutex> stateLock(shared->mutex);
    // This also reaches handles that already share the record: they too must read the status again
    // before their next verified setting.
    shared->knowledge = Knowledge{};
    shared->link = link;
    return shared;
}

}  // namespace

// Counts instruments, not handles: two handles with the same serial id share one entry and count
// once. A closed handle has dropped its share and no longer keeps an entry alive.
int openSerialInstruments() {
    Registry &r = registry();
    std::lock_guard<std::mutex> lock(r.mutex);
    int count = 0;
    for (const auto &[key, entry] : r.entries)
        if (key.first == Link::Serial && !entry.expired()) ++count;
    return count;
}

// ---- opening and closing ----------------------------------------------------

OpenOutcome Instrument::open(const Connection &c, const OpenOptions &options) {
    const DriverApi &api = options.driver ? *options.driver : linkedDriver();
    char identification[kt5241_MAX_CMD + 1] = {};
    int id = 0;
    const int reset = options.reset ? 1 : 0;
    const bool gpib = c.link == Link::Gpib;
    OpenOutcome out;
    const Clock::time_point start = Clock::now();
    // No handle exists yet, so the watcher is told here directly instead of through call(). The
    // last argument is the number of transfers it is to expect: 2 for the query and its answer, 4
    // with a reset.
    if (options.watcher) options.watcher->begin(c, "to answer *IDN?", reset ? 4 : 2);
    const int status = gpib ? api.initGpib(c.gpibAddress, reset, identification, &id)
                            : api.initSerial(c.comPort, c.baud, c.timeout, c.blockCheck ? 1 : 0, c.group, c.user,
                                             identification, reset, &id);
    if (options.watcher) options.watcher->end();
    out.seconds = std::chrono::duration<double>(Clock::now() - start).count();
    if (status != 0) {
        out.failure = Failure(gpib ? "kt5241_init_gpib" : "kt5241_init_serial", status);
        if (!options.diagnose) return out;
        BlockCheckProbe probe;
        // The probe opens a serial link of its own, so it is offered only while no serial
        // instrument is registered as open. Otherwise, and over GPIB, diagnoseOpening() gets an
        // empty function and has to do without a trial.
        if (!gpib && openSerialInstruments() == 0) {
            probe = [&api](const Connection &other) {
                char text[kt5241_MAX_CMD + 1] = {};
                int probed = 0;
                ProbeResult result;
                const Clock::time_point begun = Clock::now();
                // The reset argument is 0 whatever the caller's options say: a trial opening asks
                // for the identification but no reset.
                result.status = api.initSerial(other.comPort, other.baud, other.timeout, other.blockCheck ? 1 : 0,
                                               other.group, other.user, text, 0, &probed);
                result.seconds = std::chrono::duration<double>(Clock::now() - begun).count();
                if (result.status != 0) return result;
                // A successful trial gives its id back at once, so the diagnosis leaves no
                // instrument open behind it.
                api.close(probed);
                result.opened = true;
                result.identification = trimAnswer(text);
                return result;
            };
        }
        out.failure.diagnosis = diagnoseOpening(FailedOpening{c, status, out.seconds}, probe);
        return out;
    }
    // The constructor enters the shared record, so a failed opening leaves the registry and the
    // Knowledge of other handles untouched.
    out.instrument.reset(new Instrument(c, api, options.watcher, id, trimAnswer(identification)));
    return out;
}

Instrument::Instrument(const Connection &connection, const DriverApi &driver, CallWatcher *watcher, int id,
                       std::string identification)
    : connection_(connection),
      driver_(driver),
      watcher_(watcher),
      id_(id),
      identification_(std::move(identification)),
      shared_(sharedFor(connection.link, id)) {}

// A failure to close is lost here; a caller who wants to know of it calls close() first, after
// which this does nothing.
Instrument::~Instrument() { close(); }

Failure Instrument::close() {
    // An id of 0 marks a closed handle, which makes a second close a success without a driver
    // call.
    if (id_ == 0) return {};
    const int id = id_;
    // Cleared before the driver is called, so closing is tried once even when it fails. The lambda
    // below therefore needs the copy.
    id_ = 0;
    Failure failure;
    const int status = call("to close", 1, [&] { return driver_.close(id); });
    if (status != 0) failure = Failure("kt5241_close", status);
    // Released last, because a failed close still marks the shared status unknown through call().
    // After this, learn() does nothing and knowledge() returns a default record.
    shared_.reset();
    return failure;
}

// Returns a copy taken under the lock, so it does not follow later changes; readEarlier() asks
// again after it has noted an event status.
Knowledge Instrument::knowledge() const {
    if (!shared_) return {};
    std::lock_guard<std::mutex> lock(shared_->mutex);
    return shared_->knowledge;
}

// Runs `invoke` between the watcher's begin and end and hands its status back unchanged. A cut
// answer is exempt from the marking because the instrument did answer. `transfers` and `what` are
// for the watcher and do not affect the call.
template <class Call>
int Instrument::call(const std::string &what, int transfers, Call &&invoke) {
    if (watcher_) watcher_->begin(connection_, what, transfers);
    const int status = invoke();
    if (watcher_) watcher_->end();
    // Whatever a failed call sent may have left an event.
    if (status != 0 && status != kAnswerCut) markUnknown();
    return status;
}

// `change` runs with the record locked, so it must not call learn(), knowledge() or anything that
// uses them.
template <class Change>
void Instrument::learn(Change change) {
    if (!shared_) return;  // closed
    std::lock_guard<std::mutex> lock(shared_->mutex);
    change(shared_->knowledge);
}

// The cautious state: the next verified setting has to ask *ESR? before it is sent.
void Instrument::markUnknown() {
    learn([](Knowledge &k) { k.eventStatusUnknown = true; });
}

// Reading *ESR? clears the register, so its content is known from here on and error bits must be
// remembered now: they mean entries waiting in the queue. Without error bits queuePending stays as
// it was, since older entries may still be there.
void Instrument::noteEventStatus(int eventStatus) {
    learn([eventStatus](Knowledge &k) {
        k.eventStatusUnknown = false;
        if ((eventStatus & errorBits()) != 0) k.queuePending = true;
    });
}

// An end that was seen clears the mark; entries without an end, or a failed read, set it. When
// nothing was asked, as with a bound of 0, neither case holds and the mark stays.
void Instrument::noteQueue(const QueueReading &queue) {
    learn([&queue](Knowledge &k) {
        if (queue.complete) k.queuePending = false;
        else if (!queue.errors.empty() || queue.failure.failed()) k.queuePending = true;
    });
}

// ---- reads ------------------------------------------------------------------

bool Instrument::readRegister(const char *query, int &value, Failure &failure) {
    char answer[kt5241_MAX_CMD + 1] = {};
    const int status =
        call(std::string("to answer ") + query, 2, [&] { return driver_.receiveScpi(id_, query, answer); });
    if (status != 0) {
        failure = Failure("kt5241_receive_scpi", status);
        failure.message = std::string("asking ") + query;
        return false;
    }
    const std::string text = trimAnswer(answer);
    if (!registerValue(text, value)) {
        // The query went out all the same, and for *ESR? that has cleared the register. What it
        // held cannot be told from this answer, so the status counts as unknown.
        markUnknown();
        failure =
            Failure::withMessage(std::string("the answer to ") + query + " is not a register value: '" + text + "'");
        return false;
    }
    return true;
}

// Each SYST:ERR? takes the oldest entry off the queue, so an entry not passed on is lost. That is
// why a cut answer is still parsed and returned, with its flag set, instead of being reported as a
// failure.
Failure Instrument::readErrorEntry(QueueEntry &entry) {
    char text[kt5241_MAX_CMD + 1] = {};
    const int status = call("to answer SYST:ERR?", 2, [&] { return driver_.systemError(id_, text); });
    if (status != 0 && status != kAnswerCut) return Failure("kt5241_system_error", status);
    entry = parseQueueEntry(trimAnswer(text));
    entry.cut = completenessOf(connection_.link, status, text) == Completeness::Cut;
    const bool empty = entry.isEmptyQueue();
    // One entry read says nothing about the next, so the queue stays pending until the answer that
    // says it is empty.
    learn([empty](Knowledge &k) { k.queuePending = !empty; });
    return {};
}

// `complete` is set only by the empty-queue answer, which itself takes one turn of the loop. Three
// waiting entries therefore need a bound of at least 4; with 3 all of them are returned, but the
// queue still counts as pending. Entries read before a failure are kept.
QueueReading Instrument::readErrorQueue(int most) {
    QueueReading queue;
    for (int n = 0; n < most; ++n) {
        QueueEntry entry;
        queue.failure = readErrorEntry(entry);
        if (queue.failure.failed()) break;
        if (entry.isEmptyQueue()) {
            queue.complete = true;
            break;
        }
        queue.errors.push_back(entry);
        if (!entry.hasCode) break;  // not a queue entry: asking again would not help
    }
    noteQueue(queue);
    return queue;
}

// Stops at the first register that cannot be read and leaves what follows at its defaults. A
// register's failure lands in registers.failure, one from the queue in queue.failure, so a caller
// has to look at both. With mostEntries at 0 the queue is left alone.
StatusReading Instrument::readStatus(int mostEntries) {
    StatusReading s;
    int value = 0;
    if (!readRegister("*ESR?", value, s.registers.failure)) return s;
    s.registers.eventStatus = value;
    // Noted before the next query: if that one fails, the bits just cleared from the register are
    // still remembered as a pending queue.
    noteEventStatus(value);
    if (!readRegister("STAT:QUES:COND?", value, s.registers.failure)) return s;
    s.registers.condition = value;
    if (mostEntries > 0) s.queue = readErrorQueue(mostEntries);
    return s;
}

// On failure the caller's variable keeps its old value.
Failure Instrument::readEventStatus(int &eventStatus) {
    Failure failure;
    if (readRegister("*ESR?", eventStatus, failure)) noteEventStatus(eventStatus);
    return failure;
}

// Reading a condition register does not clear it, so unlike readEventStatus() a successful read
// has nothing to note.
Failure Instrument::readCondition(int &condition) {
    Failure failure;
    readRegister("STAT:QUES:COND?", condition, failure);
    return failure;
}

Failure Instrument::readVoltage(double &volts) {
    const int status = call("to answer SOUR:VOLT?", 2, [&] { return driver_.getVoltValue(id_, &volts); });
    return status == 0 ? Failure{} : Failure("kt5241_get_volt_value", status);
}

Failure Instrument::readCurrentmA(double &milliamperes) {
    const int status = call("to answer SOUR:CURR?", 2, [&] { return driver_.getCurrValue(id_, &milliamperes); });
    return status == 0 ? Failure{} : Failure("kt5241_get_curr_value", status);
}

// The driver writes straight into the members of `c`, so after a failure they are not to be relied
// on.
Failure Instrument::readVoltageConfig(VoltageConfig &c) {
    const int status = call("to answer the configuration queries", 8,
                            [&] { return driver_.getVoltConfig(id_, &c.range, &c.currentLimitmA, &c.sense); });
    return status == 0 ? Failure{} : Failure("kt5241_get_volt_config", status);
}

Failure Instrument::readCurrentConfig(CurrentConfig &c) {
    const int status = call("to answer the configuration queries", 6,
                            [&] { return driver_.getCurrConfig(id_, &c.range, &c.voltageLimitV); });
    return status == 0 ? Failure{} : Failure("kt5241_get_curr_config", status);
}

QueryOutcome Instrument::query(const std::string &message) {
    QueryOutcome out;
    // Set before the call, so that the limit is there for a failed query too.
    out.deliveredAtMost = gpib() ? kGpibAnswerBytes : kSerialAnswerBytes;
    char answer[kt5241_MAX_CMD + 1] = {};
    const int status =
        call("to answer " + message, 2, [&] { return driver_.receiveScpi(id_, message.c_str(), answer); });
    markUnknown();  // the client does not know what a message of the caller's does
    if (status != 0 && status != kAnswerCut) {
        out.failure = Failure("kt5241_receive_scpi", status);
        return out;
    }
    out.answer = trimAnswer(answer);
    out.completeness = completenessOf(connection_.link, status, answer);
    return out;
}

Failure Instrument::goToLocal() {
    const int status = call("to go to local", 1, [&] { return driver_.localGpib(id_); });
    return status == 0 ? Failure{} : Failure("kt5241_local_gpib", status);
}

// ---- settings ---------------------------------------------------------------

struct Instrument::SettingCall {
    const char *function;
    std::string what;
    int transfers;
    bool value;  // a value setting, which the driver checks itself over GPIB
    // apply() runs this before it returns and does not keep it, which is what lets setValue(),
    // send() and ask() capture their arguments by reference.
    std::function<int()> invoke;
};

// Clears the ground before a setting: true means no older error is waiting that could be taken for
// the new setting's. Anything less returns false with the reason in `failure`, and apply() then
// sends nothing. The event status is read before the queue because its error bits can show that
// the queue has to be read.
bool Instrument::readEarlier(EarlierErrors &earlier, Failure &failure) {
    const Knowledge known = knowledge();
    if (known.clean()) return true;
    earlier.asked = true;
    if (known.eventStatusUnknown) {
        int value = 0;
        if (!readRegister("*ESR?", value, failure)) {
            // readRegister() has usually put in its own words, so the text becomes "asking *ESR?;
            // the status could not be read before the setting, which was not sent".
            failure.message += failure.message.empty() ? "" : "; ";
            failure.message += "the status could not be read before the setting, which was not sent";
            return false;
        }
        earlier.eventStatus = value;
        noteEventStatus(value);
    }
    // Asked afresh rather than from `known`, since noteEventStatus() may just have set the mark.
    if (!knowledge().queuePending) return true;
    earlier.queue = readErrorQueue(kQUEUE_BOUND);
    if (earlier.queue.failure.failed()) {
        failure = earlier.queue.failure;
        failure.message = "reading the earlier errors failed; the setting was not sent";
        return false;
    }
    // Entries left behind would turn up in check() as if this setting had caused them.
    if (!earlier.queue.complete) {
        failure = Failure::withMessage("the error queue did not come to its end (" +
                                       std::to_string(earlier.queue.errors.size()) +
                                       " earlier entries read); the setting was not sent");
        return false;
    }
    return true;
}

// Judges a setting from the instrument's own registers; its result means something only if
// readEarlier() succeeded first. Without error bits one query settles it. Otherwise a refusal
// outweighs everything, then comes an unreadable condition, and only then the choice between a
// limit and a refusal.
void Instrument::check(SettingOutcome &out) {
    out.judgedBy = "client";
    int eventStatus = 0;
    Failure failure;
    if (!readRegister("*ESR?", eventStatus, failure)) {
        out.verdict = Verdict::UNKNOWN;
        out.failure = failure;
        return;
    }
    out.eventStatus = eventStatus;
    noteEventStatus(eventStatus);
    if ((eventStatus & errorBits()) == 0) {
        out.verdict = Verdict::APPLIED;
        return;
    }
    // The condition decides between a limit and a refusal only when nothing
    // else refused the setting.
    const bool refused = (eventStatus & eventBitsOf(Role::Refusal)) != 0;
    // Stays true when the condition is not asked for, so that the verdict below falls to UNKNOWN
    // only after a query that failed.
    bool conditionKnown = true;
    if (!refused && (eventStatus & eventBitsOf(Role::Device)) != 0) {
        int condition = 0;
        conditionKnown = readRegister("STAT:QUES:COND?", condition, failure);
        if (conditionKnown) out.condition = condition;
        else out.failure = failure;
    }
    // Read even when the condition could not be, so that the entries are reported with this
    // setting and do not wait for the next one.
    out.queue = readErrorQueue(kQUEUE_BOUND);
    if (refused) out.verdict = Verdict::REFUSED;
    else if (!conditionKnown) out.verdict = Verdict::UNKNOWN;
    else out.verdict = out.limit().empty() ? Verdict::REFUSED : Verdict::APPLIED_AT_LIMIT;
}

// 310, 311 or 312 from the driver's own check, which read (and cleared) the
// event status: the queue says why, and a refusal among its entries
// outweighs a limit as the register's bits would.
void Instrument::judgeDriverVerdict(SettingOutcome &out, bool verify) {
    const int status = out.driverStatus;
    out.judgedBy = "driver";
    // Derived from the status, not read from the instrument. A refusal names no limit, so its
    // condition stays -1, not known.
    out.condition = status == kt5241_ERR_VOLTAGE ? kVOLTAGE_LIMIT : status == kt5241_ERR_CURRENT ? kCURRENT_LIMIT : -1;
    out.verdict = status == kt5241_ERR_EXECUTION ? Verdict::REFUSED : Verdict::APPLIED_AT_LIMIT;
    // Without verification the entries stay in the instrument; the mark makes the next verified
    // setting read them as earlier errors.
    if (!verify) {
        learn([](Knowledge &k) { k.queuePending = true; });
        return;
    }
    // The status was known before (read first), and the driver's check
    // read it since: whatever it held is in the queue now.
    learn([](Knowledge &k) { k.eventStatusUnknown = false; });
    out.queue = readErrorQueue(kQUEUE_BOUND);
    // A kt5241_ERR_VOLTAGE that began as APPLIED_AT_LIMIT thus ends as REFUSED when one entry is a
    // refusal. A queue that cannot be read leaves the driver's verdict standing, with the failure
    // in out.queue.
    for (const QueueEntry &entry : out.queue.errors)
        if (roleOf(entry) == Role::Refusal) out.verdict = Verdict::REFUSED;
}

// The common path of all settings: read earlier errors, send, then judge by whichever source
// applies. Value settings over GPIB are judged by the driver's status; other settings that
// returned 0 are checked here if `verify` is set.
SettingOutcome Instrument::apply(const SettingCall &setting, bool verify) {
    SettingOutcome out;
    out.function = setting.function;
    if (verify && !readEarlier(out.earlier, out.failure)) return out;
    // Set before the call, so it stays true when the call fails: the instrument may have received
    // some of it.
    out.sent = true;
    out.driverStatus = call(setting.what, setting.transfers, setting.invoke);
    const int status = out.driverStatus;
    // call() has already marked the status unknown for these non-zero codes; judgeDriverVerdict()
    // takes that back when verifying.
    if (setting.value && isDriverVerdict(status)) {
        judgeDriverVerdict(out, verify);
        return out;
    }
    if (status != 0) {
        out.failure = Failure(setting.function, status);
        // Over GPIB a value's write went through when the driver's check
        // could not read its answer.
        out.verdict = setting.value && gpib() && status == kt5241_ERR_READ ? Verdict::UNKNOWN : Verdict::FAILED;
        return out;
    }
    // This holds without `verify` as well, because the driver's check has been made either way.
    if (setting.value && gpib()) {
        // The driver read "*ESR?" and found no device-dependent error; the
        // messages it makes of a value are well formed, so no other bit can
        // come from them.
        out.judgedBy = "driver";
        out.verdict = Verdict::APPLIED;
        return out;
    }
    // Nobody has looked at the result, so the next verified setting must read the status first.
    if (!verify) {
        out.verdict = Verdict::NOT_VERIFIED;
        markUnknown();
        return out;
    }
    check(out);
    return out;
}

SettingOutcome Instrument::setValue(const DriverValue &value, bool verify) {
    const bool voltage = value.dimension == Dimension::Voltage;
    SettingCall setting{voltage ? "kt5241_set_volt_value" : "kt5241_set_curr_value",
                        "to take the value and answer the status queries", 5, true, [this, &value, voltage] {
                            return voltage ? driver_.setVoltValue(id_, value.number, value.unit.index)
                                           : driver_.setCurrValue(id_, value.number, value.unit.index);
                        }};
    return apply(setting, verify);
}

namespace {

// Builds an outcome for a value that never reached apply(): `sent` is not set and no driver status
// is recorded.
SettingOutcome noUnitCarries(const char *function, double number, const char *unit) {
    SettingOutcome out;
    out.function = function;
    out.failure = Failure::withMessage(shortestDouble(number) + " " + unit + " has more digits than the driver sends " +
                                       "(six decimals of any of its units); nothing was sent");
    return out;
}

}  // namespace

SettingOutcome Instrument::setVoltage(double volts, bool verify) {
    const std::optional<Decimal> si = Decimal::fromDouble(volts);
    // NaN and the infinities have no decimal and end in the same refusal as 1e-13 V, which is
    // below the finest step, 1e-12 V (six decimals of a microvolt).
    const std::optional<DriverValue> value = si ? chooseUnitOfDouble(Dimension::Voltage, *si, 0) : std::nullopt;
    if (!value) return noUnitCarries("kt5241_set_volt_value", volts, "V");
    return setValue(*value, verify);
}

SettingOutcome Instrument::setCurrentmA(double milliamperes, bool verify) {
    const std::optional<Decimal> milli = Decimal::fromDouble(milliamperes);
    // Moving the decimal exponent is exact, where multiplying the double by 0.001 could add binary
    // noise. 0.25 mA becomes 0.00025 A, and the preferred power -3 brings it back to 0.25 in mA,
    // sent as 0.250000.
    const std::optional<DriverValue> value =
        milli ? chooseUnitOfDouble(Dimension::Current, milli->scaled(-3), -3) : std::nullopt;
    if (!value) return noUnitCarries("kt5241_set_curr_value", milliamperes, "mA");
    return setValue(*value, verify);
}

SettingOutcome Instrument::configureVoltage(const VoltageConfig &c, bool verify) {
    // A configuration is not a value setting, so a status of 0 says only that it was taken; over
    // both links the verdict comes from check().
    return apply({"kt5241_set_volt_config", "to take the configuration", 3, false,
                  [this, c] { return driver_.setVoltConfig(id_, c.range, c.currentLimitmA, c.sense); }},
                 verify);
}

SettingOutcome Instrument::configureCurrent(const CurrentConfig &c, bool verify) {
    return apply({"kt5241_set_curr_config", "to take the configuration", 2, false,
                  [this, c] { return driver_.setCurrConfig(id_, c.range, c.voltageLimitV); }},
                 verify);
}

SettingOutcome Instrument::lockKeys(bool locked, bool verify) {
    return apply({"kt5241_system_keyboard", "to take SYST:KLOC", 1, false,
                  [this, locked] { return driver_.systemKeyboard(id_, locked ? 1 : 0); }},
                 verify);
}

SettingOutcome Instrument::send(const std::string &message, bool verify) {
    return apply({"kt5241_send_scpi", "to take " + message, 1, false,
                  [this, &message] { return driver_.sendScpi(id_, message.c_str()); }},
                 verify);
}

// Keeps two results apart: the outcome says how the instrument judged the message, `answer` what
// came back. An answer can fail to arrive while the verdict is still known.
SettingOutcome Instrument::ask(const std::string &message, bool verify, QueryOutcome &answer) {
    answer = QueryOutcome{};
    answer.deliveredAtMost = gpib() ? kGpibAnswerBytes : kSerialAnswerBytes;
    char text[kt5241_MAX_CMD + 1] = {};
    int status = 0;
    SettingOutcome out = apply({"kt5241_receive_scpi", "to answer " + message, 2, false,
                                [&] {
                                    // The real status is kept outside because apply() would end
                                    // with FAILED on a non-zero one and skip the check. call()
                                    // sees 0 as well, so it does not mark the status unknown
                                    // itself.
                                    status = driver_.receiveScpi(id_, message.c_str(), text);
                                    return 0;  // judged by the check that follows, whatever came back
                                }},
                               verify);
    // The earlier errors stood in the way; `answer` stays empty apart from its limit, and the
    // reason is in out.failure.
    if (!out.sent) return out;
    if (status != 0 && status != kAnswerCut) {
        answer.failure = Failure("kt5241_receive_scpi", status);
        if (!verify) markUnknown();
        return out;
    }
    answer.answer = trimAnswer(text);
    answer.completeness = completenessOf(connection_.link, status, text);
    return out;
}

}  // namespace kt5241::client
