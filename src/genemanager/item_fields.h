// Fields of gene items that registration derives rather than copies: resource
// URIs, the Base64 texts of flows, and the setting types a gene may declare.
#pragma once

#include <set>
#include <string>
#include <string_view>

#include "base/result.h"

namespace genemanager {

inline constexpr std::string_view kResourceURIPrefix = "orlune-resource:///";

// `name` as one URL path segment: ASCII letters and digits and - _ . ~ $ & + :
// = @ stay, every other byte (space, "/", ";", ",", "?", each byte of a
// non-ASCII character) becomes "%" and two upper-case hexadecimal digits.
std::string EscapePathSegment(std::string_view name);

// kResourceURIPrefix followed by the escaped name.
std::string ResourceURI(std::string_view name);

// A flow's name, description or definition as the gene hands it over: standard
// Base64 with padding. The decoded bytes are kept as they are.
base::Result<std::string> DecodeFlowText(std::string_view base64);

// A flow's version: the gene builder hands it over in Base64, hand-written genes as plain
// text ("1.2.0"). Decoded when it is Base64 of printable UTF-8, else kept as it is.
std::string DecodeFlowVersion(std::string_view text);

// "string", "text", "number", "boolean", "range" and "list", compared exactly.
const std::set<std::string, std::less<>>& GeneSettingTypes();

}  // namespace genemanager
