#include <memory>
#include <sstream>

#include "base/outliving_work.h"
#include "docreader/docreader.h"

namespace docreader {

base::Result<std::string> ConvertWithin(const base::ContextPtr& ctx, const Reader& reader,
                                        std::string content, base::MemoryLease held) {
  if (auto err = ctx->Err()) return *err;
  // Readers live as long as the program, so a thread left running may keep its one.
  return base::RunOutliving<std::string>(
      ctx, [ctx, &reader, content = std::move(content), held = std::move(held)]() mutable {
        std::istringstream in(std::move(content));
        auto markdown = reader.ReadToMarkdown(ctx, in);
        held.Release();
        return markdown;
      });
}

}  // namespace docreader
