/*
 * Answers one line of control text on behalf of a ControlTarget. runControl splits the line
 * through ControlRequest, looks its first word up in the table of shared verbs and, if it is not
 * there, offers it to the target's runLinkVerb. A handler returns true with its result in the
 * reply, or false through fail, which replaces the reply with an error line. Handlers that work on
 * one instrument get it from the target by the request's second word.
 */
#include "common/control.h"

#include "common/control_text.h"
#include "common/words.h"

namespace kt5241::sim {

ControlRequest::ControlRequest(const std::string &line, std::string &reply)
    : line_(line), words_(splitWords(line)), reply_(reply) {
    // The list verb relies on this: it puts a space before an address only when the reply already
    // holds something.
    reply_.clear();
}

std::string ControlRequest::rest(std::size_t words) const { return restAfterWords(line_, words); }

bool ControlRequest::fail(const std::string &why) {
    reply_ = "error: " + why;
    return false;
}

namespace {

// The usage text of a verb on the target's addresses: "idn G,U TEXT".
std::string usage(ControlTarget &target, const char *verb, const char *arguments) {
    std::string text = std::string(verb) + " " + target.addressForm();
    if (*arguments) text += std::string(" ") + arguments;
    return text;
}

// Null also when the request names no address, so callers cover a missing and an unknown address
// with one test.
std::shared_ptr<Instrument> instrumentOf(ControlTarget &target, const ControlRequest &request) {
    return request.size() > 1 ? target.instrumentAt(request.word(1)) : nullptr;
}

bool help(ControlTarget &target, ControlRequest &request) {
    request.reply() = target.help();
    return true;
}

bool list(ControlTarget &target, ControlRequest &request) {
    for (const std::string &address : target.addresses())
        request.reply() += (request.reply().empty() ? "" : " ") + address;
    return true;
}

bool identity(ControlTarget &target, ControlRequest &request) {
    auto instrument = instrumentOf(target, request);
    // Three words are the least; the text may have more, since rest(2) takes what follows the
    // address.
    if (!instrument || request.size() < 3) return request.fail(usage(target, "idn", "TEXT"));
    instrument->setIdentity(request.rest(2));
    return true;
}

bool load(ControlTarget &target, ControlRequest &request) {
    double ohms = 0;
    if (request.size() != 3 || !toLoad(request.word(2), ohms))
        return request.fail(std::string("load ") + target.addressForm() + "|all OHMS|open");
    // Tested before the lookup because "all" stands in place of an address. The ohms are already
    // parsed, so a bad value changes no load.
    if (lowered(request.word(1)) == "all") {
        target.setLoadOfAll(ohms);
        return true;
    }
    auto instrument = instrumentOf(target, request);
    if (!instrument) return request.fail("load: no instrument at " + request.word(1));
    instrument->setLoad(ohms);
    return true;
}

bool state(ControlTarget &target, ControlRequest &request) {
    auto instrument = instrumentOf(target, request);
    if (!instrument) return request.fail(usage(target, "state", "") + ": no instrument there");
    // word(1) exists here, since instrumentOf gives null for a request of fewer than two words.
    request.reply() = stateText(*instrument) + target.linkState(request.word(1));
    return true;
}

bool log(ControlTarget &target, ControlRequest &request) {
    auto instrument = instrumentOf(target, request);
    if (!instrument) return request.fail(usage(target, "log", "") + ": no instrument there");
    request.reply() = logText(*instrument);
    return true;
}

bool clearLog(ControlTarget &target, ControlRequest &request) {
    auto instrument = instrumentOf(target, request);
    if (!instrument) return request.fail(usage(target, "clear-log", "") + ": no instrument there");
    instrument->clearLog();
    return true;
}

bool exec(ControlTarget &target, ControlRequest &request) {
    auto instrument = instrumentOf(target, request);
    if (!instrument) return request.fail(usage(target, "exec", "MESSAGE") + ": no instrument there");
    instrument->execute(request.rest(2));
    // Taken after the message has run, so that its output becomes the reply to this request.
    request.reply() = instrument->takeOutput();
    return true;
}

bool clearFaults(ControlTarget &target, ControlRequest &) {
    target.clearFaults();
    return true;
}

bool trace(ControlTarget &target, ControlRequest &request) {
    const std::string where = request.rest(1);
    if (!target.setTrace(where)) return request.fail("trace: cannot open " + where);
    return true;
}

// Names must be in lower case, because runControl compares them with the lowered verb.
struct SharedVerb {
    const char *name;
    bool (*run)(ControlTarget &target, ControlRequest &request);
};

// The verbs every link has, with the same words and replies.
constexpr SharedVerb kSharedVerbs[] = {
    {"help", help},   {"list", list}, {"idn", identity},         {"load", load},
    {"state", state}, {"log", log},   {"clear-log", clearLog},   {"exec", exec},
    {"clear-faults", clearFaults},    {"trace", trace},
};

}  // namespace

bool runControl(ControlTarget &target, const std::string &line, std::string &reply) {
    ControlRequest request(line, reply);
    if (request.size() == 0) return request.fail("empty request");
    const std::string verb = lowered(request.word(0));
    // Shared verbs come first, so a link cannot give one of them another meaning.
    for (const SharedVerb &entry : kSharedVerbs)
        if (verb == entry.name) return entry.run(target, request);
    // Tells a link verb that failed, whose own reply must stand, from one the link does not have.
    bool known = false;
    const bool done = target.runLinkVerb(verb, request, known);
    if (known) return done;
    return request.fail("unknown request '" + request.word(0) + "' (try help)");
}

}  // namespace kt5241::sim
