/*
 * Checks a data-space name and reports the first rule it breaks, quoting the name in the error.
 */
#include "genemanager/data_space.h"

#include <string>

#include "base/path.h"
#include "base/text.h"

namespace genemanager {

base::Status ValidateDataSpace(std::string_view name) {
  auto refuse = [name](std::string_view reason) {
    return base::Error("invalid data space " + base::Quote(name) + ": " + std::string(reason));
  };
  if (name.find_first_of("/\\") != std::string_view::npos)
    return refuse("must not contain a path separator");
  if (name.find("..") != std::string_view::npos) return refuse("must not contain \"..\"");
  for (const char c : name) {
    // Where char is signed, the bytes of "é" are negative and would pass for control characters
    // without this cast.
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte == 0x7f) return refuse("must not contain control characters");
  }
  if (base::CleanPath(name) == ".") return refuse("must not be empty");
  return base::Ok();
}

}  // namespace genemanager
