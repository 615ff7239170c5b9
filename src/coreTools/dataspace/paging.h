// The paging protocol shared by the long listings: page size and byte budget, cursors
// bound to the query that issued them, count-only answers, and export sessions that keep
// a whole listing so a client can fetch it chunk by chunk from a stable list.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.h"
#include "base/result.h"
#include "schemas/responses.h"

namespace dataspace {

struct PagingOptions {
  std::int64_t limit = 200;
  std::string cursor;
  std::string sort_by;
  std::string sort_order;
  std::int64_t max_bytes = 0;
  bool count_only = false;
  bool export_list = false;
  std::string export_id;
  std::string snapshot_id;
};

PagingOptions ParsePagingOptions(const base::Json& data);

// SHA-256 of the query's compact JSON (keys sorted), base64url without padding.
std::string BuildQueryHash(const base::Json& query);

struct PagingCursor {
  std::string operation;
  std::string dataspace;
  std::string query_hash;
  std::int64_t offset = 0;
  std::string snapshot;
  std::int64_t issued_at = 0;
};

std::string EncodePagingCursor(const PagingCursor& cursor);
base::Result<PagingCursor> DecodePagingCursor(std::string_view text);

// An export session as kept on the shared cache; `items` points at a
// std::vector<Item> of the operation's item type, never changed once stored.
struct ExportSession {
  std::string id;
  std::string operation;
  std::string dataspace;
  std::string query_hash;
  std::string snapshot_id;
  std::int64_t offset = 0;
  std::int64_t created_at_ns = 0;
  std::shared_ptr<const void> items;
};

// Sessions live on the process's shared cache and go after 30 idle minutes.
std::shared_ptr<const ExportSession> LookupExportSession(const std::string& id);
void StoreExportSession(std::shared_ptr<const ExportSession> session);

// Everything one paged request brings besides its items.
struct PageQuery {
  std::string operation;
  std::string dataspace;  // the parameter exactly as received
  base::Json query;       // the operation's normalised filter and sort fields
  PagingOptions options;
  std::vector<std::string> warnings;  // the operation's own
};

// The leading items whose compact JSON array fits `max_bytes`; at least one.
template <typename Item>
std::size_t ClampByMaxBytes(const std::vector<Item>& page, std::size_t from, std::size_t to,
                            std::int64_t max_bytes);

// The paged envelope (or a paging failure) for the full sorted list `all`.
template <typename Item>
schemas::MCPToolResult AnswerPage(const PageQuery& q, std::vector<Item> all);

}  // namespace dataspace

#include "coreTools/dataspace/paging_impl.h"
