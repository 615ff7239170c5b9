/*
 * Derives item fields from the raw names and texts of a gene. Names are escaped byte by byte and
 * put behind the resource prefix, while flow texts go through one Base64 decoder. The version
 * decoder builds on that one but falls back to its input where the other returns an error.
 */
#include "genemanager/item_fields.h"

#include "base/utf8.h"
#include "schemas/base64.h"

namespace genemanager {
namespace {

bool StaysInSegment(unsigned char c) {
  if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) return true;
  return std::string_view("-_.~$&+:=@").find(static_cast<char>(c)) != std::string_view::npos;
}

}  // namespace

std::string EscapePathSegment(std::string_view name) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(name.size());
  for (const char ch : name) {
    // Bytes from 0x80 up may be negative as char, which would make the kHex index below negative.
    const auto c = static_cast<unsigned char>(ch);
    if (StaysInSegment(c)) {
      out.push_back(ch);
    } else {
      out.push_back('%');
      // High half first: "/" is 0x2F and becomes "%2F".
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 0xF]);
    }
  }
  return out;
}

std::string ResourceURI(std::string_view name) {
  return std::string(kResourceURIPrefix) + EscapePathSegment(name);
}

base::Result<std::string> DecodeFlowText(std::string_view base64) {
  schemas::Bytes bytes = TRY(schemas::DecodeBase64(base64));
  return std::string(bytes.begin(), bytes.end());
}

std::string DecodeFlowVersion(std::string_view text) {
  auto plain = DecodeFlowText(text);
  if (!plain.ok() || plain->empty() || !base::IsValidUtf8(*plain)) return std::string(text);
  // One unprintable code point anywhere rejects the decoded text as a whole.
  for (std::string_view rest = *plain; !rest.empty();) {
    const auto [cp, size] = base::DecodeUtf8(rest);
    if (!base::IsPrintable(cp)) return std::string(text);
    rest.remove_prefix(size);
  }
  return std::move(plain).value();
}

const std::set<std::string, std::less<>>& GeneSettingTypes() {
  static const std::set<std::string, std::less<>> types = {"string",  "text",  "number",
                                                           "boolean", "range", "list"};
  return types;
}

}  // namespace genemanager
