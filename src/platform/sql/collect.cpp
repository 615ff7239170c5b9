/*
 * Charges each row against a row count and a byte budget before storing it, so a refused row
 * changes nothing and the earlier rows stay.
 */
#include "platform/sql/collect.h"

namespace platform::sql::detail {

std::size_t CellBytes(const Value& v) {
  if (const auto* s = std::get_if<std::string>(&v)) return s->size();
  if (const auto* b = std::get_if<Blob>(&v)) return b->bytes.size();
  return 8;
}

base::Status Collector::Fits(std::size_t bytes) const {
  if (rows_.rows.size() >= limits_.max_rows) {
    return base::Error("query result too large: more than " + std::to_string(limits_.max_rows) +
                       " rows");
  }
  // Subtracting avoids a sum that could overflow: with a limit of 100 and 90 used, a row of 10
  // fits and one of 11 does not. The first test ensures `bytes` can be subtracted.
  if (bytes > limits_.max_bytes || bytes_ > limits_.max_bytes - bytes) {
    return base::Error("query result too large: more than " + std::to_string(limits_.max_bytes) +
                       " bytes");
  }
  return base::Ok();
}

base::Status Collector::Add(std::vector<Value> row) {
  std::size_t bytes = 0;
  for (const Value& v : row)
    bytes += CellBytes(v);
  TRY(Fits(bytes));
  bytes_ += bytes;
  rows_.rows.push_back(std::move(row));
  return base::Ok();
}

}  // namespace platform::sql::detail
