// The first-name and surname lists of the name detectors and the fake-name
// generators: a file in a resource folder on disk when there is one, else the
// small lists built into the program, else a built-in pair.
#pragma once

#include <filesystem>
#include <map>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/result.h"
#include "filtermanager/embedded_lists.h"

namespace filtermanager {

// Lists read from one resource folder. A list once read is kept for the life
// of the object; a list that could not be read is tried again on the next call.
class NameLists {
 public:
  explicit NameLists(std::filesystem::path folder) : folder_(std::move(folder)) {}
  NameLists(const NameLists&) = delete;
  NameLists& operator=(const NameLists&) = delete;

  // The process-wide lists, read from "./resources" of the working directory.
  static NameLists& Default();

  // The trimmed lines of the file `name` in the folder, without empty lines
  // and "#" comments. Fails when the file cannot be opened or read, or holds a
  // line longer than 64 KiB.
  base::Result<std::vector<std::string>> LoadResourceFile(const std::string& name);
  // The lines of LoadResourceFile, lower-cased.
  base::Result<NameSet> LoadResourceSet(const std::string& name);

  // Capitalised names ("Élodie"), never empty.
  std::vector<std::string> GetFirstNames();
  std::vector<std::string> GetSurnames();
  // Lower-case names, never empty; a new set on every call.
  NameSet GetFirstNameSet();
  NameSet GetSurnameSet();

 private:
  std::vector<std::string> Names(const std::string& file, bool first_names);
  NameSet NameSetOf(const std::string& file, bool first_names);

  const std::filesystem::path folder_;
  std::shared_mutex mu_;
  std::map<std::string, std::vector<std::string>, std::less<>> cache_;
};

// The lists of NameLists::Default().
std::vector<std::string> GetFirstNames();
std::vector<std::string> GetSurnames();
NameSet GetFirstNameSet();
NameSet GetSurnameSet();

// The names of a list text, lower-cased and capitalised (same entries, same order).
std::pair<std::vector<std::string>, std::vector<std::string>> parseEmbeddedNames(
    std::string_view text);

// The first character upper-cased and the rest lower-cased.
std::string Capitalize(std::string_view name);

}  // namespace filtermanager
