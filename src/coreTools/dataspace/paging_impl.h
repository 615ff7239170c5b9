// The item-type generic half of paging.h.
#pragma once

#include "coreTools/dataspace/args.h"

namespace dataspace {

namespace paging_detail {

std::string NewSnapshotId();
std::string NewExportId(const PageQuery& q, const std::string& hash, const std::string& snapshot);
// Used both to measure items and to write the answer, so the byte budget counts the text that is
// sent.
std::string JsonText(const base::OrderedJson& value);

}  // namespace paging_detail

// Returns the end index of the page, not a count. The size starts at 2 for the brackets and adds a
// comma before each later item: three items of 40 bytes with a budget of 90 reach 42, 83 and 124,
// so two are kept. The envelope around the array is not counted.
template <typename Item>
std::size_t ClampByMaxBytes(const std::vector<Item>& page, std::size_t from, std::size_t to,
                            std::int64_t max_bytes) {
  if (max_bytes <= 0 || from >= to) return to;
  std::int64_t size = 2;
  for (std::size_t i = from; i < to; ++i) {
    size += static_cast<std::int64_t>(paging_detail::JsonText(base::OrderedJson(page[i])).size());
    if (i > from) size += 1;
    // The first item is kept even when it is over budget; otherwise the next cursor would point at
    // the same item and the client would never advance.
    if (i > from && size > max_bytes) return i;
  }
  return to;
}

// Finds the start position, from an export session, else a cursor, else 0, and then cuts one page
// from there. An exportId wins over a cursor, and its stored list replaces `all`.
template <typename Item>
schemas::MCPToolResult AnswerPage(const PageQuery& q, std::vector<Item> all) {
  const PagingOptions& o = q.options;
  const std::string hash = BuildQueryHash(q.query);
  // Shared and const, so an export session can keep the list without a copy.
  auto list = std::make_shared<const std::vector<Item>>(std::move(all));
  std::int64_t position = 0;
  std::string snapshot;
  if (!o.export_id.empty()) {
    auto session = LookupExportSession(o.export_id);
    if (!session)
      return Failure("Invalid or expired exportId. Start a new export with data.export=true.");
    // The operation check also guards the cast below: the stored pointer has lost its type, so
    // each operation must always use the same Item.
    if (session->operation != q.operation || session->dataspace != q.dataspace) {
      return Failure("exportId does not match operation or dataspace.");
    }
    position = session->offset;
    snapshot = session->snapshot_id;
    list = std::static_pointer_cast<const std::vector<Item>>(session->items);
  } else if (!std::string_view(o.cursor).empty() &&
             o.cursor.find_first_not_of(" \t\r\n") != std::string::npos) {
    auto cursor = DecodePagingCursor(o.cursor);
    if (!cursor.ok()) return Failure("Invalid cursor. Restart with empty cursor.");
    // An offset holds only within the same sorted list. That list is rebuilt on each cursor call,
    // so changed files can shift it; an export session keeps its own.
    if (cursor->operation != q.operation || cursor->dataspace != q.dataspace ||
        cursor->query_hash != hash) {
      return Failure("Cursor does not match this request; restart with empty cursor.");
    }
    position = cursor->offset;
    snapshot = cursor->snapshot;
  } else {
    snapshot = o.snapshot_id;
  }
  if (snapshot.empty()) snapshot = paging_detail::NewSnapshotId();
  const auto total = static_cast<std::int64_t>(list->size());
  // Must come before the cast to an unsigned type. A position equal to the total is allowed and
  // gives an empty last page; a larger one can occur when the list has shrunk.
  if (position < 0 || position > total) {
    return Failure("Cursor position is out of range; restart with empty cursor.");
  }

  base::OrderedJson env = base::OrderedJson::object();
  std::vector<std::string> warnings = q.warnings;
  // Returns before any page is cut, so no export session is stored or moved on. The total covers
  // the whole list, wherever the position is.
  if (o.count_only) {
    env["hasMore"] = false;
    env["pageSize"] = 0;
    env["estimatedTotal"] = total;
    env["snapshotId"] = snapshot;
    if (!warnings.empty()) env["warnings"] = warnings;
    base::OrderedJson eq(q.query);
    eq["countOnly"] = true;
    env["effectiveQuery"] = eq;
    env["countOnly"] = true;
    if (!o.export_id.empty()) env["exportId"] = o.export_id;
    return TextResult(paging_detail::JsonText(env));
  }

  const auto from = static_cast<std::size_t>(position);
  // With 450 items and a limit of 200, position 400 ends at 450.
  std::size_t to = std::min(list->size(), from + static_cast<std::size_t>(o.limit));
  const std::size_t cut = ClampByMaxBytes(*list, from, to, o.max_bytes);
  if (cut < to) {
    warnings.push_back("Page truncated by data.maxBytes=" + std::to_string(o.max_bytes));
    to = cut;
  }
  const auto next = static_cast<std::int64_t>(to);
  std::string next_cursor;
  if (next < total) {
    next_cursor = EncodePagingCursor(
        {q.operation, q.dataspace, hash, next, snapshot, static_cast<std::int64_t>(time(nullptr))});
  }
  std::string export_id = o.export_id;
  // Storing again under the same id moves the session on: 450 items at a limit of 200 leave
  // offsets 200, 400 and 450 after three such calls.
  if (o.export_list) {
    if (export_id.empty()) export_id = paging_detail::NewExportId(q, hash, snapshot);
    auto session = std::make_shared<ExportSession>();
    session->id = export_id;
    session->operation = q.operation;
    session->dataspace = q.dataspace;
    session->query_hash = hash;
    session->snapshot_id = snapshot;
    session->offset = next;
    session->items = list;
    StoreExportSession(std::move(session));
  }

  // An empty page has no "items" key at all, so clients must not expect one.
  if (to > from) {
    base::OrderedJson items = base::OrderedJson::array();
    for (std::size_t i = from; i < to; ++i)
      items.push_back(base::OrderedJson((*list)[i]));
    env["items"] = std::move(items);
  }
  env["hasMore"] = next < total;
  if (!next_cursor.empty()) env["nextCursor"] = next_cursor;
  env["pageSize"] = to - from;
  env["estimatedTotal"] = total;
  env["snapshotId"] = snapshot;
  if (!warnings.empty()) env["warnings"] = warnings;
  base::OrderedJson eq(q.query);
  // Added to a copy after hashing, so the client sees these values but they do not bind the
  // cursor.
  eq["limit"] = o.limit;
  eq["maxBytes"] = o.max_bytes;
  env["effectiveQuery"] = eq;
  if (!export_id.empty()) env["exportId"] = export_id;
  return TextResult(paging_detail::JsonText(env));
}

}  // namespace dataspace
