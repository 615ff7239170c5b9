// Reversible redaction for the Expression block: the privacy filters'
// detectors and the person's word lists replace personal data by tokens, and
// the message's redaction map keeps what each token stands for. Ids continue
// after those the map already holds, so a later call never takes an id over
// and restoring a token always gives back its own text.
#pragma once

#include <filesystem>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "filtermanager/context.h"
#include "filtermanager/registry.h"
#include "filtermanager/types.h"
#include "platform/expr/expr.h"

namespace flowmanager::blocks {

// The message key of the redaction map: redaction id to the text it replaced.
// Blocks that make a new message carry it over.
inline constexpr std::string_view kRedactionMapKey = "redactionMap";

// The detectors a call without a usable choice runs.
const std::vector<std::string>& DefaultRedactionTypes();

struct Redaction {
  std::string text;
  filtermanager::RedactionMap added;  // the ids of this call and their texts
};

// Redacts `text` under the filter choices of a "redact" call: a detector's
// name, or a map from label to a word list's path under `reference_folder`.
// `known` is the redaction map the message already carries. A detector that
// fails, or a word list that cannot be read, fails the call: personal data
// never passes unredacted.
// `adjust`, when set, may change the call's detectors before the run.
base::Result<Redaction> Redact(
    std::string_view text, std::span<const platform::expr::Value> choices,
    const filtermanager::RedactionMap& known, const std::filesystem::path& reference_folder,
    const std::function<void(filtermanager::FilterRegistry&)>& adjust = {});

// Replaces the spans of word lists in `text` by tokens and records them in
// `map`. Ids continue after those of `map` and `known`, letter case aside, as
// tokens are written in capitals; spans are numbered from the end of the text.
// A span that reaches into a token already in the text is dropped, and of spans
// that overlap the longer stays.
std::string ApplyCustomSpansToText(std::string text, std::vector<filtermanager::Span> spans,
                                   filtermanager::RedactionMap& map,
                                   const filtermanager::RedactionMap& known);

}  // namespace flowmanager::blocks
