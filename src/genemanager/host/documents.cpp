/*
 * Connects the file functions with the document readers and keeps the outcome of a conversion for
 * the gene. NoteConversion stores the outcome in the document state reached through the call's
 * context, and the host function registered here reads it back, so both have to see the same
 * context state.
 */
#include "genemanager/host/documents.h"

#include <cctype>
#include <utility>

#include "auditmanager/auditmanager.h"
#include "genemanager/call_context.h"
#include "genemanager/call_states.h"
#include "genemanager/host/host_call.h"

namespace genemanager::host {

const MarkdownReader* LookupMarkdownReader(std::string_view ext) {
  return docreader::Lookup(ext);
}

std::string PathExtension(std::string_view path) {
  // Cutting the folders off first keeps their dots out: "a.b/file" gives "", and "in/Book.EPUB"
  // gives ".epub".
  const std::size_t slash = path.rfind('/');
  const std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  const std::size_t dot = name.rfind('.');
  if (dot == std::string_view::npos) return "";
  std::string ext(name.substr(dot));
  for (char& c : ext)
    c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return ext;
}

void NoteConversion(platform::wasm::HostCall& call, std::string error) {
  if (!error.empty()) {
    (void)auditmanager::LogEvent(
        "genemanager", "error", "document conversion failed",
        {"gene", GeneNameFromContext(call.context()).value_or(""), "error", error});
  }
  // Moved only now because the log event above copies the text. An empty error overwrites an
  // earlier failure.
  if (auto state = DocumentStateFromContext(call.context())) state->last_error = std::move(error);
}

void RegisterDocumentErrorFunc() {
  Put("markdownGetError", platform::wasm::HostFunc([](HostCall& call) -> std::uint32_t {
        return Contained<std::uint32_t>(
            0,
            [&] {
              auto state = DocumentStateFromContext(call.context());
              return ReturnText(call, state ? state->last_error : std::string());
            },
            [](const std::string&) {});
      }),
      "file", "r");
}

}  // namespace genemanager::host
