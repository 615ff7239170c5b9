// Protocol revisions this library speaks and the rules that differ between them.
#pragma once

#include <array>
#include <string>
#include <string_view>

namespace platform::mcp {

inline constexpr std::string_view kLatestProtocolVersion = "2025-11-25";
// Newest first.
inline constexpr std::array<std::string_view, 5> kSupportedProtocolVersions = {
    "2025-11-25", "2025-06-18", "2025-03-26", "2024-11-05", "2024-10-07"};
// What an HTTP request without an MCP-Protocol-Version header is taken to speak.
inline constexpr std::string_view kDefaultHttpProtocolVersion = "2025-03-26";

bool IsSupportedProtocolVersion(std::string_view version);
// The version a server answers an initialize with: the client's when supported, else the latest.
std::string NegotiateProtocolVersion(std::string_view requested);
// JSON-RPC batches belong to 2025-03-26 and the revisions before it; later ones removed them.
bool AllowsBatching(std::string_view version);

}  // namespace platform::mcp
