// A setting's verdict as the tool reports it: a line for people and the
// "verification" member of its JSON object.  Applied (or not verified):
// the command succeeds.  Applied at a limit: the level stands and a limit
// holds the output, said in words and in JSON; the command fails (exit
// status 1), since the output is not what was asked.  Refused: the
// instrument's own words.  Unknown: the setting went out and the check did
// not answer.  Earlier errors are a note apart, never the setting's.
#pragma once

#include <kt5241/client/instrument.h>

#include <string>

#include "output.h"

namespace kt5241::tool {

struct SettingWords {
    std::string done;  // "output voltage set to 1.5 V"
    std::string sent;  // "output voltage 1.5 V sent (not verified)"
    std::string what;  // what stands at a limit: "the level", "the configuration"
};

// Fills `report` (json and text) when the command succeeds, else `failure`
// and `partial` (with the report's members); true when it succeeds.
bool reportSetting(const client::SettingOutcome &outcome, const SettingWords &words, Report &report,
                   Failure &failure, Json &partial);

}  // namespace kt5241::tool
