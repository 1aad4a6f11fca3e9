// The control requests of the simulators (docs/simulator.md): one table of
// the verbs both links share, run on what a link offers through
// ControlTarget, and the words of one request.  Each link adds the verbs of
// its own (the serial line's faults, the GPIB bus's descriptors...).
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include "model/instrument.h"

namespace kt5241::sim {

class ControlRequest {
public:
    ControlRequest(const std::string &line, std::string &reply);

    std::size_t size() const { return words_.size(); }
    const std::string &word(std::size_t i) const { return words_[i]; }
    // The request after its first `words` words, trimmed.
    std::string rest(std::size_t words) const;
    std::string &reply() { return reply_; }
    // Refuses the request: the reply becomes "error: " + why; returns false.
    bool fail(const std::string &why);

private:
    const std::string &line_;
    std::vector<std::string> words_;
    std::string &reply_;
};

// What the shared verbs need of a link.  Called by runControl only.
class ControlTarget {
public:
    virtual ~ControlTarget() = default;

    virtual const char *help() const = 0;
    // How an instrument's address is written in a usage text: "G,U" or "PAD".
    virtual const char *addressForm() const = 0;
    // The instrument at the address `word`, or null.
    virtual std::shared_ptr<Instrument> instrumentAt(const std::string &word) = 0;
    // The addresses with an instrument, each as written in a request.
    virtual std::vector<std::string> addresses() = 0;
    virtual void setLoadOfAll(double ohms) = 0;
    // Keys of the link's own after the instrument's state ("" for none).
    virtual std::string linkState(const std::string & /*word*/) { return ""; }
    virtual void clearFaults() = 0;
    virtual bool setTrace(const std::string &target) = 0;
    // A verb of the link's own: `known` false when it has none of that name.
    virtual bool runLinkVerb(const std::string &verb, ControlRequest &request, bool &known) = 0;
};

// Runs one request; false when refused (the reply then starts with "error: ").
bool runControl(ControlTarget &target, const std::string &line, std::string &reply);

// A link's own verbs as a table of its member functions.
template <typename Link>
struct LinkVerb {
    const char *name;
    bool (Link::*run)(ControlRequest &request);
};

template <typename Link, std::size_t N>
bool runLinkVerb(Link &link, const LinkVerb<Link> (&verbs)[N], const std::string &verb, ControlRequest &request,
                 bool &known) {
    for (const LinkVerb<Link> &entry : verbs) {
        if (verb != entry.name) continue;
        known = true;
        return (link.*entry.run)(request);
    }
    known = false;
    return false;
}

}  // namespace kt5241::sim
