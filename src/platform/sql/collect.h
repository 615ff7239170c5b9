// Gathers a query's rows within its Limits; shared by the drivers.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "platform/sql/sql.h"

namespace platform::sql::detail {

class Collector {
 public:
  explicit Collector(const Limits& limits) : limits_(limits) {}

  // Fails, keeping nothing more, once the rows or their bytes pass the limits.
  base::Status Add(std::vector<Value> row);
  // Fails as Add would for a row of `bytes`, for a driver that can tell a
  // row's size before it copies the row.
  base::Status Fits(std::size_t bytes) const;
  Rows& rows() { return rows_; }

 private:
  Limits limits_;
  std::size_t bytes_ = 0;
  Rows rows_;
};

// What a cell costs against Limits::max_bytes.
std::size_t CellBytes(const Value& v);

}  // namespace platform::sql::detail
