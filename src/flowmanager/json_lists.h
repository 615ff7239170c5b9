// Internal: a list of records as a JSON array, each by its ToJson.
#pragma once

#include <vector>

#include "base/json.h"

namespace flowmanager {

template <typename T>
base::OrderedJson ListToJson(const std::vector<T>& list) {
  base::OrderedJson out = base::OrderedJson::array();
  for (const auto& item : list)
    out.push_back(ToJson(item));
  return out;
}

}  // namespace flowmanager
