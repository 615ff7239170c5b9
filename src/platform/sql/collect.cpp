#include "platform/sql/collect.h"

namespace platform::sql::detail {

std::size_t CellBytes(const Value& v) {
  if (const auto* s = std::get_if<std::string>(&v)) return s->size();
  if (const auto* b = std::get_if<Blob>(&v)) return b->bytes.size();
  return 8;
}

base::Status Collector::Add(std::vector<Value> row) {
  if (rows_.rows.size() >= limits_.max_rows) {
    return base::Error("query result too large: more than " + std::to_string(limits_.max_rows) +
                       " rows");
  }
  for (const Value& v : row)
    bytes_ += CellBytes(v);
  if (bytes_ > limits_.max_bytes) {
    return base::Error("query result too large: more than " + std::to_string(limits_.max_bytes) +
                       " bytes");
  }
  rows_.rows.push_back(std::move(row));
  return base::Ok();
}

}  // namespace platform::sql::detail
