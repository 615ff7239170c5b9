// Documents of many formats as Markdown, chosen by file extension.
//
// Every reader reads its whole input into memory and bounds what a file can
// make it do (input and output size, archive entries, nesting depth, pages), so
// a hostile file ends in an error rather than a crash, a hang or a memory blow-up.
#pragma once

#include <cstddef>
#include <istream>
#include <string>
#include <string_view>
#include <vector>

#include "base/context.h"
#include "base/memory_budget.h"
#include "base/result.h"

namespace docreader {

// Largest input a reader takes: documents with pictures (PDF, EPUB) run large.
inline constexpr std::size_t kMaxInputBytes = 256u << 20;
// Largest Markdown a reader hands back; it is copied into a gene's memory.
inline constexpr std::size_t kMaxOutputBytes = 64u << 20;

struct ReaderInfo {
  std::vector<std::string> extensions;  // each with its leading "." and in lower case
  std::vector<std::string> mime_types;
  std::string display_name;
  std::string description;
};

// A document format. Readers keep no state between calls, so one instance
// serves any number of conversions at once.
class Reader {
 public:
  virtual ~Reader() = default;
  virtual ReaderInfo Info() const = 0;
  // The whole stream as Markdown text (UTF-8), trimmed of surrounding white space.
  virtual base::Result<std::string> ReadToMarkdown(std::istream& in) const = 0;
  // The same, stopping with the context's error once `ctx` has ended. A reader
  // whose work can run long on a hostile file checks it as it goes; the others
  // are checked before and after.
  virtual base::Result<std::string> ReadToMarkdown(const base::ContextPtr& ctx,
                                                   std::istream& in) const;
};

// Stores `reader` under each of its extensions, lower-cased; a later
// registration of an extension replaces the earlier one. The reader must live
// as long as the program.
void Register(const Reader& reader);

// The reader for an extension ("pdf", ".pdf" and ".PDF" are one), or null.
const Reader* Lookup(std::string_view ext);

// The file at `path` as Markdown, with the reader its extension names. Ends
// with the context's error as soon as `ctx` ends (see ConvertWithin).
base::Result<std::string> Convert(const base::ContextPtr& ctx, const std::string& path);

// `content` as Markdown with `reader`, for the work of a call that may be
// cancelled: when `ctx` ends first, the error comes back at once and the
// reader, left to finish on a thread of its own, stops at its next check.
// That thread counts against the bound of work that may outlive its call
// (base/outliving_work.h); while the bound is taken, the conversion waits for
// a place or for `ctx` to end. `held`, the memory counted for the conversion,
// is kept until the reader ends, after the call if need be.
base::Result<std::string> ConvertWithin(const base::ContextPtr& ctx, const Reader& reader,
                                        std::string content, base::MemoryLease held = {});

// HTML text to Markdown with the base conversion only (no tables, no
// strike-through), as the e-book reader applies it to each of its documents.
base::Result<std::string> ConvertHTML(std::string_view html);

}  // namespace docreader
