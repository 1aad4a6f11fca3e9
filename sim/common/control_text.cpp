/*
 * Renders an instrument as text for the control requests, either as one line of settings and
 * counters or as its message log. Both functions take the instrument as const and build a new
 * string.
 */
#include "common/control_text.h"

#include "common/trace.h"
#include "common/words.h"

namespace kt5241::sim {

std::string stateText(const Instrument &instrument) {
    // Taken once, so all values but the output size come from the same snapshot.
    InstrumentState s = instrument.state();
    std::string text;
    // The blank goes before each pair except the first, so the line has none at its end.
    auto add = [&text](const char *key, const std::string &value) {
        if (!text.empty()) text += ' ';
        text += key;
        text += '=';
        text += value;
    };
    add("mode", s.mode == OutputMode::Voltage ? "voltage" : "current");
    add("volt", formatNr3(s.voltage));
    add("curr", formatNr3(s.current));
    // An auto-selected range shows as "auto:" followed by the number, a fixed one as the bare
    // number.
    add("volt-range", (s.voltageAutoRange ? "auto:" : "") + formatNr3(s.voltageRange));
    add("curr-range", (s.currentAutoRange ? "auto:" : "") + formatNr3(s.currentRange));
    add("curr-prot1", formatNr3(s.currentLimit1));
    add("curr-prot2", formatNr3(s.currentLimit2));
    add("volt-prot1", formatNr3(s.voltageLimit1));
    add("volt-prot2", formatNr3(s.voltageLimit2));
    add("sense", s.externalSense ? "EXT" : "INT");
    add("klock", s.keysLocked ? "1" : "0");
    add("remote", s.remote ? "1" : "0");
    add("esr", std::to_string(s.eventStatus));
    add("cond", std::to_string(s.questionableCondition));
    add("errors", std::to_string(s.errors.size()));
    add("load", loadText(s.load));
    add("clears", std::to_string(s.deviceClears));
    add("output", std::to_string(instrument.peekOutput().size()));
    return text;
}

std::string logText(const Instrument &instrument) {
    std::string text;
    for (const std::string &message : instrument.log()) {
        text += message;
        // The last message gets its newline too; an empty log gives an empty string.
        text += '\n';
    }
    return text;
}

}  // namespace kt5241::sim
