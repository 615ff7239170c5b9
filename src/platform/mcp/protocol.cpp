/*
 * Decides which protocol revision a session speaks and whether it may batch; both answers rest on
 * one exact match against the supported list.
 */
#include "platform/mcp/protocol.h"

#include <algorithm>

namespace platform::mcp {

bool IsSupportedProtocolVersion(std::string_view version) {
  return std::find(kSupportedProtocolVersions.begin(), kSupportedProtocolVersions.end(), version) !=
         kSupportedProtocolVersions.end();
}

std::string NegotiateProtocolVersion(std::string_view requested) {
  return std::string(IsSupportedProtocolVersion(requested) ? requested : kLatestProtocolVersion);
}

// Without the support check, an unknown older date such as 2023-01-01 would pass the comparison.
bool AllowsBatching(std::string_view version) {
  // Revision names are dates, so they order as text.
  return IsSupportedProtocolVersion(version) && version <= std::string_view("2025-03-26");
}

}  // namespace platform::mcp
