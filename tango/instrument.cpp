/*
 * Puts the instrument client behind an interface that reports failures as DriverError. Each
 * operation on the instrument goes through opened(), which throws while no client is held. Reads
 * pass their result to require(), which throws on failure; settings go out verified and pass their
 * outcome to settle(), which either returns an Applied or throws. Currents cross this layer in
 * amperes and are converted to the client's milliamperes in decimal, while the limits inside the
 * configurations are already in milliamperes and volts. query() sorts out its failures itself,
 * because a missing answer need not mean a broken link.
 */
#include "instrument.h"

#define KT5241_NO_CONTROL_CHARACTER_NAMES
#include <kt5241.h>
#include <kt5241/client/instrument.h>
#include <kt5241/client/vocabulary.h>

namespace kt5241::tango_server {

namespace {

using client::SettingOutcome;
using client::Verdict;

// Settings always go out verified.
constexpr bool kVerify = true;

// The fields of both links are copied whichever one is chosen; a link other than Gpib becomes
// Serial.
client::Connection connectionOf(const Settings &settings) {
    client::Connection c;
    c.link = settings.link == Link::Gpib ? client::Link::Gpib : client::Link::Serial;
    c.gpibAddress = settings.gpibAddress;
    c.comPort = settings.line.comPort;
    c.baud = settings.line.baudRate;
    c.timeout = settings.line.timeoutSeconds;
    c.blockCheck = settings.line.blockCheck;
    c.group = settings.groupAddress;
    c.user = settings.userAddress;
    return c;
}

std::vector<std::string> entryTexts(const std::vector<client::QueueEntry> &entries) {
    std::vector<std::string> texts;
    texts.reserve(entries.size());
    for (const client::QueueEntry &entry : entries) texts.push_back(entry.entry);
    return texts;
}

// When errors are known only from the event status and the queue gave no entry, the status bits in
// words stand in, so an earlier error does not vanish from the report.
std::vector<std::string> earlierTexts(const client::EarlierErrors &earlier) {
    if (!earlier.any()) return {};
    std::vector<std::string> texts = entryTexts(earlier.queue.errors);
    if (texts.empty())
        texts.push_back("event status " +
                        client::bitsText(earlier.eventStatus, client::eventStatusWords(earlier.eventStatus)));
    return texts;
}

// A failed step of the client: the driver call with its status, or, when no
// call failed, the client's account under `reason`.
DriverError failureError(const client::Failure &failure, const std::string &call, const std::string &message,
                         const char *reason) {
    // For a failed call the client's own message becomes a note beside the status; without one it
    // is the main text, and the call argument only names the operation. The reason argument is
    // used in that second case alone.
    DriverError error = failure.byCall() ? DriverError(failure.function, failure.status, message)
                                         : DriverError::withoutCall(reason, call, failure.message);
    if (failure.byCall()) error.withNote(failure.message);
    error.withDiagnosis(failure.diagnosis);
    return error;
}

// The message is the SCPI text that describe() quotes after the call; reads through a dedicated
// driver function leave it empty.
void require(const client::Failure &failure, const char *call, const std::string &message = {}) {
    if (failure.failed()) throw failureError(failure, call, message, "KT5241_BAD_ANSWER");
}

// The code a verdict is reported with: the driver's, where its own check
// judged the setting, else the one it gives the same verdict (310 or 311
// at the limit the condition names, 312 for a refusal).
int verdictStatus(const SettingOutcome &outcome) {
    if (std::string(outcome.judgedBy) == "driver") return outcome.driverStatus;
    if (outcome.verdict != Verdict::APPLIED_AT_LIMIT) return kt5241_ERR_EXECUTION;
    // The voltage bit is tested first, so a condition with both limits set is reported as 310.
    // Without that bit the result is 311.
    return (outcome.condition & client::kVOLTAGE_LIMIT) != 0 ? kt5241_ERR_VOLTAGE : kt5241_ERR_CURRENT;
}

DriverError judged(const SettingOutcome &outcome, const std::string &message) {
    const int status = verdictStatus(outcome);
    DriverError error(outcome.function, status, message);
    // Where the driver did not judge, the call itself returned 0 and the event status led to the
    // verdict, so the text must not claim that the call returned the code.
    if (std::string(outcome.judgedBy) != "driver") error.foundByCheck(outcome.eventStatus);
    else if (outcome.verdict == Verdict::REFUSED && status != kt5241_ERR_EXECUTION)
        error.withNote("the instrument refused it: a command, execution or query error among its errors outweighs "
                       "the limit");
    error.withInstrumentErrors(entryTexts(outcome.queue.errors));
    // A queue that could not be read is only noted: the verdict stands, and the entries read
    // before the failure are kept.
    if (outcome.queue.failure.failed())
        error.withNote("reading its error queue failed: " + client::describe(outcome.queue.failure));
    return error;
}

// The client's verdict, as the device reports it.
Applied settle(const SettingOutcome &outcome, const std::string &message = {}) {
    // Collected before the switch because each outcome, good or bad, carries the earlier errors
    // apart from its own.
    std::vector<std::string> earlier = earlierTexts(outcome.earlier);
    switch (outcome.verdict) {
        case Verdict::APPLIED:
        case Verdict::NOT_VERIFIED:
            // A setting without a verdict is returned like an applied one, with no error in the
            // result.
            return Applied{std::nullopt, std::move(earlier)};
        case Verdict::APPLIED_AT_LIMIT:
            // Returned rather than thrown, since the setting is in force and the limit is only
            // reported with it. The earlier errors are copied, not moved, because the error and
            // the Applied both need them.
            return Applied{judged(outcome, message).withEarlierErrors(earlier), earlier};
        case Verdict::REFUSED:
            // The setter returns a reference to the temporary, and throw copies that object before
            // the temporary ends.
            throw judged(outcome, message).withEarlierErrors(std::move(earlier));
        case Verdict::UNKNOWN:
            // The setting may or may not be in force here, so a caller must not take this
            // exception as proof that the old value still stands.
            throw failureError(outcome.failure, outcome.function, message, "KT5241_UNKNOWN")
                .withNote(outcome.function + " went out, but the check did not answer: whether the instrument "
                                             "executed it is unknown")
                .withEarlierErrors(std::move(earlier));
        case Verdict::FAILED:
        // Shares the FAILED branch so that a verdict not listed above is thrown and never passes
        // for an applied setting.
        default:
            throw failureError(outcome.failure, outcome.function, message, "KT5241_NOT_SENT")
                .withEarlierErrors(std::move(earlier));
    }
}

// The text the client reads a limit from: the shortest decimal of the
// double a Tango client wrote.
std::string quantityText(double value, const char *unit) { return client::shortestDouble(value) + unit; }

// Any range: the bound a range lowers is left to the driver's argument
// test, whose code Tango clients know.
constexpr int kAnyRange = 0;

}  // namespace

Instrument::Instrument() = default;
Instrument::~Instrument() { close(); }

client::Instrument &Instrument::opened() {
    // Tests only whether a client is held. The status is one that linkFailed() counts, so using a
    // closed instrument is reported as a link failure.
    if (!instrument_) throw DriverError("kt5241_init_gpib", kt5241_ERR_NOT_OPEN);
    return *instrument_;
}

void Instrument::open(const Settings &settings, bool reset) {
    // The old client is released before the new one opens, so two are never held by this object.
    // If the opening fails, instrument_ stays empty and the object is closed, not back on its
    // former connection.
    close();
    client::OpenOptions options;
    options.reset = reset;
    client::OpenOutcome outcome = client::Instrument::open(connectionOf(settings), options);
    if (!outcome.instrument)
        throw failureError(outcome.failure, settings.link == Link::Gpib ? "kt5241_init_gpib" : "kt5241_init_serial",
                           {}, "KT5241_NOT_OPEN");
    instrument_ = std::move(outcome.instrument);
}

// Does nothing when no client is held, so open() and the destructor can call it without a test.
void Instrument::close() noexcept { instrument_.reset(); }

bool Instrument::isOpen() const { return instrument_ && instrument_->isOpen(); }

const std::string &Instrument::identification() const {
    // Static, so the reference returned while closed stays valid after the call.
    static const std::string kNone;
    return instrument_ ? instrument_->identification() : kNone;
}

double Instrument::voltage() {
    double volts = 0.0;
    require(opened().readVoltage(volts), "kt5241_get_volt_value");
    return volts;
}

Applied Instrument::setVoltage(double volts) { return settle(opened().setVoltage(volts, kVerify)); }

double Instrument::current() {
    double milliamperes = 0.0;
    require(opened().readCurrentmA(milliamperes), "kt5241_get_curr_value");
    const std::optional<client::Decimal> exact = client::Decimal::fromDouble(milliamperes);
    // Shifting the decimal point turns 12.3 mA into 0.0123 A, the double nearest to that decimal;
    // a binary division could land on a neighbour. The division serves only where no decimal form
    // is given.
    return exact ? exact->scaled(-3).toDouble() : milliamperes / 1000.0;
}

Applied Instrument::setCurrent(double amperes) {
    // The mA the client takes are the nearest double to the exact decimal;
    // it goes out in the unit that carries it exactly (mA or uA).
    const std::optional<client::Decimal> exact = client::Decimal::fromDouble(amperes);
    // The reverse shift of current(): 0.0123 A becomes 12.3 mA, without the stray digits a binary
    // product can add and the instrument would be sent.
    const double milliamperes = exact ? exact->scaled(3).toDouble() : amperes * 1000.0;
    return settle(opened().setCurrentmA(milliamperes, kVerify));
}

VoltageConfig Instrument::voltageConfig() {
    client::VoltageConfig c;
    require(opened().readVoltageConfig(c), "kt5241_get_volt_config");
    return VoltageConfig{c.range, c.currentLimitmA, c.sense};
}

// The limit is taken in milliamperes as it stands; a caller holding amperes converts it with
// currentLimitmA() first.
Applied Instrument::setVoltageConfig(const VoltageConfig &config) {
    client::VoltageConfig c;
    c.range = config.range;
    c.currentLimitmA = config.currentLimitmA;
    c.sense = config.sense;
    return settle(opened().configureVoltage(c, kVerify));
}

CurrentConfig Instrument::currentConfig() {
    client::CurrentConfig c;
    require(opened().readCurrentConfig(c), "kt5241_get_curr_config");
    return CurrentConfig{c.range, c.voltageLimitV};
}

Applied Instrument::setCurrentConfig(const CurrentConfig &config) {
    client::CurrentConfig c;
    c.range = config.range;
    c.voltageLimitV = config.voltageLimitV;
    return settle(opened().configureCurrent(c, kVerify));
}

double Instrument::currentLimitmA(double amperes) {
    std::string error;
    // 0.1 A goes in as the text "0.1A". That is 100 mA, above the 20 mA the 100 V range allows,
    // but with kAnyRange it is not refused on that ground here.
    const std::optional<double> limit = client::currentLimitmA(quantityText(amperes, "A"), kAnyRange, error);
    // The conversion does not go through opened(), so it works while closed, and a refusal leaves
    // the instrument untouched.
    if (!limit) throw DriverError::withoutCall("KT5241_NOT_SENT", "kt5241_set_volt_config", error + "; nothing was sent");
    return *limit;
}

double Instrument::voltageLimitV(double volts) {
    std::string error;
    // Volts keep their unit, so this is a test more than a conversion. The lower bound of the 100
    // mA range, 20 V, is likewise not applied here.
    const std::optional<double> limit = client::voltageLimitV(quantityText(volts, "V"), kAnyRange, error);
    if (!limit) throw DriverError::withoutCall("KT5241_NOT_SENT", "kt5241_set_curr_config", error + "; nothing was sent");
    return *limit;
}

int Instrument::eventStatus() {
    int bits = 0;
    // Reading *ESR? clears the register in the instrument, so bits returned here will not be found
    // by a later read.
    require(opened().readEventStatus(bits), "kt5241_receive_scpi", "*ESR?");
    return bits;
}

int Instrument::questionableCondition() {
    int bits = 0;
    // Unlike the event status, a condition register shows the present state and reading does not
    // clear it.
    require(opened().readCondition(bits), "kt5241_receive_scpi", "STAT:QUES:COND?");
    return bits;
}

void Instrument::local() { require(opened().goToLocal(), "kt5241_local_gpib"); }

Applied Instrument::lockKeys(bool locked) { return settle(opened().lockKeys(locked, kVerify)); }

// The text is handed to settle() as well, so that a failure quotes the message that caused it.
Applied Instrument::send(const std::string &message) { return settle(opened().send(message, kVerify), message); }

std::string Instrument::query(const std::string &message) {
    client::Instrument &source = opened();
    // Taken before the query goes out: only the state before it tells whether errors found
    // afterwards could be older.
    const bool knownClean = source.knowledge().clean();
    const client::QueryOutcome answer = source.query(message);
    if (!answer.failure.failed()) {
        if (answer.completeness != client::Completeness::Cut) return answer.answer;
        // A cut answer is thrown rather than returned, so a caller cannot mistake its beginning
        // for the whole; the part received survives in the note.
        throw DriverError("kt5241_receive_scpi", kt5241_ERR_ANSWER_CUT, message)
            .withNote("the instrument sent more than the " + std::to_string(answer.deliveredAtMost) +
                      " bytes the driver delivers; it began: " + answer.answer);
    }
    DriverError error("kt5241_receive_scpi", answer.failure.status, message);
    // Only a failed read or a missing end of transmission leaves open whether the link or the
    // message is at fault. Other statuses are thrown at once, without more traffic.
    if (answer.failure.status != kt5241_ERR_READ && answer.failure.status != kt5241_ERR_EOT) throw error;
    // A message that is no query, or one the instrument refused, has no
    // answer either; whether the link works, the event status tells.
    int events = 0;
    // No answer to the status query either: the error goes out unmarked, and linkFailed() stays
    // true for it.
    if (source.readEventStatus(events).failed()) throw error;
    error.answeredAfterwards(events);
    // The link works and the instrument reports no error, as after a message that asks nothing;
    // the error queue is then left unread.
    if ((events & client::errorBits()) == 0) throw error;
    error.withInstrumentErrors(entryTexts(source.readErrorQueue().errors));
    // A query is not judged as a setting, so nothing was read before it.
    if (!knownClean)
        error.withNote("the instrument's status was not known clean before the query: its errors may include "
                       "earlier ones");
    throw error;
}

std::vector<std::string> Instrument::readErrors() {
    const client::QueueReading queue = opened().readErrorQueue();
    // A failure partway throws, and the entries read until then are not returned. SYST:ERR?
    // removes each entry it reads, so the next call does not bring them back.
    require(queue.failure, "kt5241_system_error", "SYST:ERR?");
    return entryTexts(queue.errors);
}

}  // namespace kt5241::tango_server
