// The offered items of a server, paged by opaque cursors, and the matching of URIs
// against resource templates. Not thread-safe: the server holds its own lock.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <regex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "base/json.h"
#include "base/result.h"

namespace platform::mcp {

// Cursors name the position after the last item a page gave, not an index, so that items
// added or removed between two pages neither repeat nor vanish from the rest.
std::string EncodeCursor(std::uint64_t position);
std::optional<std::uint64_t> DecodeCursor(std::string_view cursor);

template <typename Entry>
class Catalog {
 public:
  struct Page {
    std::vector<Entry> items;
    // Empty on the last page.
    std::string next_cursor;
  };

  // Adds an entry, or replaces the one of that key in its place.
  void Put(const std::string& key, Entry entry) {
    if (auto it = by_key_.find(key); it != by_key_.end()) {
      order_[it->second].second = std::move(entry);
      return;
    }
    const std::uint64_t position = ++last_position_;
    by_key_.emplace(key, position);
    order_.emplace(position, std::pair{key, std::move(entry)});
  }

  bool Remove(const std::string& key) {
    auto it = by_key_.find(key);
    if (it == by_key_.end()) return false;
    order_.erase(it->second);
    by_key_.erase(it);
    return true;
  }

  const Entry* Find(const std::string& key) const {
    auto it = by_key_.find(key);
    return it == by_key_.end() ? nullptr : &order_.at(it->second).second;
  }

  base::Result<Page> List(std::string_view cursor, std::size_t page_size) const {
    std::uint64_t after = 0;
    if (!cursor.empty()) {
      auto decoded = DecodeCursor(cursor);
      if (!decoded) return base::Error("Invalid cursor");
      after = *decoded;
    }
    Page page;
    auto it = order_.upper_bound(after);
    for (; it != order_.end() && page.items.size() < page_size; ++it) {
      page.items.push_back(it->second.second);
    }
    if (it != order_.end() && !page.items.empty())
      page.next_cursor = EncodeCursor(std::prev(it)->first);
    return page;
  }

  std::vector<Entry> All() const {
    std::vector<Entry> out;
    for (const auto& [position, item] : order_)
      out.push_back(item.second);
    return out;
  }

  std::size_t size() const { return order_.size(); }

 private:
  std::uint64_t last_position_ = 0;
  std::unordered_map<std::string, std::uint64_t> by_key_;
  std::map<std::uint64_t, std::pair<std::string, Entry>> order_;
};

// A resource template's URI pattern: "{name}" matches one path segment (percent-decoded),
// "{+name}" any text, "{/name}" a "/" and a segment, "{#name}" a "#" and any text.
class UriTemplate {
 public:
  static base::Result<UriTemplate> Parse(const std::string& text);
  // The matched variables as an object of texts; none when the URI does not match.
  std::optional<base::Json> Match(const std::string& uri) const;

 private:
  std::regex pattern_;
  std::vector<std::pair<std::string, bool>> variables_;  // name, decode
};

}  // namespace platform::mcp
