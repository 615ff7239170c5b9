/*
 * Answers the help operation from one embedded text. The text is cut into topics at its "###
 * OPERATION: " and "### META: " heading lines, and the resulting map serves both the lookup of one
 * topic and the index of all of them. The map is built on the first request and kept for the life
 * of the process.
 */
#include "base/text.h"
#include "base/utf8.h"
#include "coreTools/resources/resources.h"

namespace resources {

// A const at namespace scope has internal linkage by default; this declaration gives the text
// external linkage, so other translation units can refer to it.
extern const char* const kResourcesHelpText;
const char* const kResourcesHelpText = R"(### OPERATION: help
Usage: operation="help", parameter="<operation name>"
Returns the detailed documentation of that operation. With an empty parameter it
returns the summary of all help topics.

### OPERATION: list
Usage: operation="list" (no parameter, no data)
Lists all resources from two sources: the gene resources of the installed genes and
the files of the shared reference folder.
Each item has:
  "uri": the resource URI, e.g. "resource://gene/notes" or "resource://reference/docs/guide.md"
  "source": "gene" or "reference"
  "name": a human-readable name
  "mimeType": the MIME type (left out when unknown)
The answer is a JSON array.
Tasks:
  [ ] Call list
  [ ] Review the URIs
  [ ] Use read for what is needed

### OPERATION: read
Usage: operation="read", parameter="<resource URI>", e.g. "resource://gene/notes" or
"resource://reference/docs/guide.md"
data (optional JSON object of texts): {"chunk_offset":"0","chunk_size":"0"}
  chunk_offset: the byte offset to start from (default "0")
  chunk_size: the number of bytes to return, "0" for the whole resource (default "0")
With both 0 or omitted the whole resource comes in one answer.
The answer is a JSON object:
  {"uri":"resource://reference/docs/guide.md","mimeType":"text/markdown","content":"...",
   "totalSize":2048,"chunkOffset":0,"chunkSize":1024}
totalSize tells whether more chunks remain. For gene resources the content is whatever
the gene's resource handler returns.
Tasks:
  [ ] Call read with the URI
  [ ] Page through large resources with chunk_offset and chunk_size
  [ ] Verify the content

### META: resource-uris
Resource URIs have two forms:
  resource://gene/<resource name>: the URL-encoded name that a gene registered
  resource://reference/<relative path>: a slash-separated path relative to the reference
  folder; it must neither contain ".." nor leave that folder
)";

// Walks the text line by line and collects lines into body until the next heading closes the
// topic. Lines before the first heading are dropped, and a repeated name keeps the later body.
std::map<std::string, std::string> ParseHelpTopics(std::string_view text) {
  std::map<std::string, std::string> topics;
  std::string name;
  std::string body;
  auto finish = [&] {
    if (!name.empty()) topics[name] = std::string(base::TrimSpace(body));
  };
  std::size_t start = 0;
  for (;;) {
    const auto end = text.find('\n', start);
    const auto line = text.substr(start, end == std::string_view::npos ? end : end - start);
    if (line.starts_with("### OPERATION: ") || line.starts_with("### META: ")) {
      finish();
      // The name is what follows the first colon: "### OPERATION: read" gives "read".
      name = std::string(base::TrimSpace(line.substr(line.find(':') + 1)));
      body.clear();
    } else if (!name.empty()) {
      body.append(line).append("\n");
    }
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  // The last topic has no heading after it, so it must be closed here or it would be lost.
  finish();
  return topics;
}

schemas::MCPToolResult HelpResources(std::string_view topic) {
  static const auto topics = ParseHelpTopics(kResourcesHelpText);
  static const char* const kOperations[] = {"help", "list", "read"};
  if (!topic.empty()) {
    if (auto it = topics.find(std::string(topic)); it != topics.end()) return Plain(it->second);
    // An unknown topic still gets a text result, not a failure. The lookup is case-sensitive, so
    // "READ" ends here.
    return Plain("No help available for " + base::Quote(topic) +
                 ". Use help with no parameter to see all topics.");
  }
  std::string text = "Available help topics (use help <topic> for details):\n\nOperations:\n";
  for (const char* op : kOperations) {
    if (topics.contains(op)) text += std::string("  ") + op + "\n";
  }
  text += "\nMeta topics:\n";
  // Whatever is not in kOperations is listed as a meta topic, so a new operation needs its name
  // there as well as its section in the text.
  for (const auto& [name, body] : topics) {
    if (std::find(std::begin(kOperations), std::end(kOperations), name) == std::end(kOperations))
      text += "  " + name + "\n";
  }
  return Plain(text);
}

}  // namespace resources
