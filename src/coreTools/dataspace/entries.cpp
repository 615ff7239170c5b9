/*
 * Writes listing records as JSON objects with a fixed key order, and formats byte counts as short
 * texts.
 */
#include "coreTools/dataspace/entries.h"

#include <cstdio>

namespace dataspace {

void to_json(base::OrderedJson& j, const FileEntry& e) {
  j = base::OrderedJson{
      {"path", e.path}, {"size", e.size}, {"sizeHuman", e.size_human}, {"modified", e.modified}};
}

void to_json(base::OrderedJson& j, const GenericListEntry& e) {
  j = base::OrderedJson::object();
  j["path"] = e.path;
  j["type"] = e.type;
  // A size of 0 is left out, so an empty file has no "size" key.
  if (e.size != 0) j["size"] = e.size;
  if (!e.size_human.empty()) j["sizeHuman"] = e.size_human;
  j["modified"] = e.modified;
}

std::string HumanReadableSize(std::int64_t bytes) {
  if (bytes < 1024) return std::to_string(bytes) + " B";
  std::int64_t q = bytes / 1024;
  int unit = 0;
  double divisor = 1024;
  // 1048575 bytes give q = 1023, stay in KB and print as "1024.0 KB".
  while (q >= 1024) {
    q /= 1024;
    ++unit;
    divisor *= 1024;
  }
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.1f %cB", static_cast<double>(bytes) / divisor, "KMGTPE"[unit]);
  return buf;
}

}  // namespace dataspace
