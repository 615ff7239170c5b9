// Rough byte counts of what a run keeps, for its memory account: the bulk of
// texts, bytes and collections, and a fixed share per record. Allocator-exact
// figures would cost far more than a bound of many MiB needs.
#pragma once

#include <cstdint>
#include <vector>

#include "flowmanager/message.h"
#include "flowmanager/value.h"
#include "schemas/chat.h"

namespace flowmanager {

std::uint64_t Footprint(const Value& value);
std::uint64_t Footprint(const schemas::ContentPart& part);
std::uint64_t Footprint(const std::vector<schemas::ChatMessage>& messages);
std::uint64_t Footprint(const TraceEvent& event);
// The message's payload, labels, store and extractions, its trace, and the
// same of its history entries without their traces and histories: those share
// most of their events and entries with the message's own, and the retention
// rules keep them to a few turns.
std::uint64_t Footprint(FlowMessageType& message);

}  // namespace flowmanager
