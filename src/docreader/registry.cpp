#include <cerrno>
#include <fstream>
#include <mutex>
#include <shared_mutex>
#include <system_error>
#include <unordered_map>

#include "base/text.h"
#include "docreader/docreader.h"
#include "docreader/input.h"
#include "docreader/readers.h"

namespace docreader {
namespace {

std::string Lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

struct Registry {
  std::shared_mutex lock;
  std::unordered_map<std::string, const Reader*> readers;

  void Add(const Reader& reader) {
    const ReaderInfo info = reader.Info();
    std::unique_lock hold(lock);
    for (const std::string& ext : info.extensions)
      readers[Lower(ext)] = &reader;
  }
};

// Built on first use, so no caller can see the registry before the built-in
// readers are in it, whatever the order of static initialisation.
Registry& TheRegistry() {
  static Registry* registry = [] {
    auto* r = new Registry();  // never destroyed: readers may run during exit
    for (const Reader* reader : BuiltinReaders())
      r->Add(*reader);
    return r;
  }();
  return *registry;
}

// From the last "." after the last "/", dot included; empty without one.
std::string_view PathExtension(std::string_view path) {
  const std::size_t slash = path.rfind('/');
  const std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  const std::size_t dot = name.rfind('.');
  return dot == std::string_view::npos ? std::string_view() : name.substr(dot);
}

}  // namespace

void Register(const Reader& reader) {
  TheRegistry().Add(reader);
}

const Reader* Lookup(std::string_view ext) {
  if (ext.empty()) return nullptr;
  std::string key = ext.front() == '.' ? Lower(ext) : "." + Lower(ext);
  Registry& registry = TheRegistry();
  std::shared_lock hold(registry.lock);
  auto it = registry.readers.find(key);
  return it == registry.readers.end() ? nullptr : it->second;
}

base::Result<std::string> Reader::ReadToMarkdown(const base::ContextPtr& ctx,
                                                 std::istream& in) const {
  if (auto err = ctx->Err()) return *err;
  auto markdown = ReadToMarkdown(in);
  if (auto err = ctx->Err()) return *err;
  return markdown;
}

base::Result<std::string> Convert(const base::ContextPtr& ctx, const std::string& path) {
  const std::string ext = Lower(PathExtension(path));
  const Reader* reader = Lookup(ext);
  if (reader == nullptr) {
    return base::Error("docreader: no reader registered for extension " + base::Quote(ext));
  }
  std::ifstream file(path, std::ios::binary);
  if (!file.is_open()) {
    const int err = errno;
    return base::Error::Wrap(
        "docreader: opening " + path,
        base::Error("open " + path + ": " + std::generic_category().message(err)));
  }
  // Every reader takes its whole input first, within this same bound.
  auto content = ReadInput(file);
  if (!content.ok()) return base::Error::Wrap("docreader: reading " + path, content.error());
  return ConvertWithin(ctx, *reader, std::move(content).value());
}

}  // namespace docreader
