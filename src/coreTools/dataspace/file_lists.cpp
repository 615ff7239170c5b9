/*
 * Reads the path lists that clients send in several shapes: a JSON array, a text holding one, or a
 * comma-separated text. Both public readers first tell an absent value (an error) from a blank
 * text (an empty list), then try the text as JSON, and last cut it at commas.
 */
#include "coreTools/dataspace/file_lists.h"

#include "base/utf8.h"

namespace dataspace {
namespace {

std::vector<std::string> SplitCommas(std::string_view text) {
  std::vector<std::string> out;
  while (true) {
    const std::size_t comma = text.find(',');
    // Without a comma substr takes the whole rest. Blank pieces are dropped, so "a, ,b," gives a
    // and b; a path that contains a comma has to be sent in an array.
    const std::string_view piece = base::TrimSpace(text.substr(0, comma));
    if (!piece.empty()) out.emplace_back(piece);
    if (comma == std::string_view::npos) return out;
    text.remove_prefix(comma + 1);
  }
}

base::Result<std::vector<TransferFileEntry>> TransferArray(const base::Json& array) {
  std::vector<TransferFileEntry> out;
  for (const base::Json& e : array) {
    if (e.is_string()) {
      out.push_back({e.get<std::string>(), ""});
    } else if (e.is_object()) {
      // Absent and non-text values both read as empty, so {"src":7} is refused for lacking src,
      // while a dst of 7 means the same as src.
      auto text = [&e](const char* key) {
        const base::Json* v = base::FindKey(e, key);
        return v != nullptr && v->is_string() ? v->get<std::string>() : std::string();
      };
      TransferFileEntry entry{text("src"), text("dst")};
      if (entry.src.empty()) return base::Error(R"(each file object must have a "src" field)");
      out.push_back(std::move(entry));
    } else {
      return base::Error(R"(files array entries must be strings or {"src":...,"dst":...} objects)");
    }
  }
  return out;
}

}  // namespace

base::Result<std::vector<std::string>> ParseFilesField(const base::Json* value) {
  if (value == nullptr || value->is_null()) return base::Error("missing files");
  if (value->is_array()) {
    std::vector<std::string> out;
    for (const base::Json& e : *value) {
      if (!e.is_string()) return base::Error("files must contain only strings");
      out.push_back(e.get<std::string>());
    }
    return out;
  }
  if (!value->is_string()) return base::Error("unsupported files format");
  const std::string_view text = base::TrimSpace(value->get_ref<const std::string&>());
  if (text.empty()) return std::vector<std::string>();
  if (auto parsed = base::ParseJson(text); parsed.ok() && parsed->is_array()) {
    std::vector<std::string> out;
    // Once one element is not text, no more are read, and the whole text is cut at commas instead.
    bool all_text = true;
    for (const base::Json& e : *parsed) {
      if (!e.is_string()) all_text = false;
      if (all_text) out.push_back(e.get<std::string>());
    }
    if (all_text) return out;
  }
  return SplitCommas(text);
}

base::Result<std::vector<TransferFileEntry>> ParseTransferFilesField(const base::Json* value) {
  if (value == nullptr || value->is_null()) return base::Error("missing files");
  if (value->is_array()) return TransferArray(*value);
  if (!value->is_string()) return base::Error("unsupported files format");
  const std::string_view text = base::TrimSpace(value->get_ref<const std::string&>());
  if (text.empty()) return std::vector<TransferFileEntry>();
  // Unlike in ParseFilesField, a bad element in such an array is an error and does not lead to the
  // comma split.
  if (auto parsed = base::ParseJson(text); parsed.ok() && parsed->is_array()) {
    return TransferArray(*parsed);
  }
  std::vector<TransferFileEntry> out;
  for (std::string& piece : SplitCommas(text))
    out.push_back({std::move(piece), ""});
  return out;
}

}  // namespace dataspace
