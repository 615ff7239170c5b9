// EPUB books as Markdown: a header from the metadata, then every document of
// the reading order converted from XHTML, each after a horizontal rule.
#include <map>
#include <pugixml.hpp>
#include <vector>

#include "base/text.h"
#include "base/utf8.h"
#include "docreader/input.h"
#include "docreader/readers.h"
#include "docreader/xml_walk.h"
#include "docreader/zip_archive.h"

namespace docreader {
namespace {

// The returned node belongs to `doc`, so the caller must keep `doc` alive as long as it uses the
// node. `bytes` may go earlier, as load_buffer parses a copy. The root is compared by local name,
// so a namespace prefix on it does not matter.
base::Result<pugi::xml_node> ParseRoot(pugi::xml_document& doc, std::string_view bytes,
                                       std::string_view root_name) {
  const pugi::xml_parse_result parsed = doc.load_buffer(bytes.data(), bytes.size());
  if (!parsed) {
    return base::Error(std::string(parsed.description()) + " at offset " +
                       std::to_string(parsed.offset));
  }
  pugi::xml_node root = doc.document_element();
  if (LocalName(root.name()) != root_name) {
    return base::Error("expected element " + base::Quote(root_name) + " but have " +
                       base::Quote(LocalName(root.name())));
  }
  return root;
}

base::Result<std::string> FindOPFPath(ZipArchive& zip) {
  auto container = zip.ReadFile("META-INF/container.xml");
  if (!container.ok()) {
    // An archive bound that was exceeded is passed on as it is, since calling the file missing
    // would mislead.
    if (container.error().Is(kZipBoundExceeded)) return std::move(container).error();
    return base::Error::Wrap("missing META-INF/container.xml", std::move(container).error());
  }
  pugi::xml_document doc;
  const pugi::xml_node root =
      TRY_WRAP("parsing container.xml", ParseRoot(doc, *container, "container"));
  for (pugi::xml_node rootfiles : ChildrenNamed(root, "rootfiles")) {
    for (pugi::xml_node rootfile : ChildrenNamed(rootfiles, "rootfile")) {
      std::string path = AttributeNamed(rootfile, "full-path");
      // The first non-empty path wins; later root files are not looked at.
      if (!path.empty()) return path;
    }
  }
  return base::Error("no rootfile found in container.xml");
}

// Slash-separated path clean-up: empty and "." elements go, ".." removes the
// element before it (and stays at the front of a relative path).
std::string CleanPath(std::string_view path) {
  const bool rooted = path.starts_with('/');
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  // The "<=" gives the piece after the last slash its turn, even an empty one; `start` then
  // becomes size + 1 and ends the loop. For example "OEBPS/../text/./a.xhtml" becomes
  // "text/a.xhtml".
  while (start <= path.size()) {
    std::size_t end = path.find('/', start);
    if (end == std::string_view::npos) end = path.size();
    const std::string_view part = path.substr(start, end - start);
    if (part == "..") {
      // A kept ".." must not be removed by the next one: "../../a" stays as it is, while "/../a"
      // becomes "/a" because nothing lies above the root.
      if (!parts.empty() && parts.back() != "..") {
        parts.pop_back();
      } else if (!rooted) {
        parts.push_back(part);
      }
    } else if (!part.empty() && part != ".") {
      parts.push_back(part);
    }
    start = end + 1;
  }
  std::string out = rooted ? "/" : "";
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (i > 0) out += '/';
    out += parts[i];
  }
  return out.empty() ? "." : out;
}

// Fields holding only white space are passed over in favour of a later one of the same name; an
// empty result means there was none.
std::string FirstNonBlank(pugi::xml_node metadata, std::string_view name) {
  for (pugi::xml_node field : ChildrenNamed(metadata, name)) {
    const std::string text = OwnText(field);
    const std::string_view value = base::TrimSpace(text);
    if (!value.empty()) return std::string(value);
  }
  return "";
}

class EpubBookReader final : public Reader {
 public:
  ReaderInfo Info() const override {
    return {{".epub"},
            {"application/epub+zip"},
            "EPUB",
            "Converts EPUB e-books to Markdown. Extracts text from all spine items in reading "
            "order."};
  }

  base::Result<std::string> ReadToMarkdown(std::istream& in) const override {
    const std::string data = TRY_WRAP("epub reader: reading input", ReadInput(in));
    return base::Wrap("epub reader", Convert(data));
  }

 private:
  // Follows the package's chain of references: the container names the OPF file, its manifest maps
  // ids to file names, and its spine lists those ids in reading order. Failures up to the parsed
  // OPF end the conversion, whereas a single unusable chapter is left out.
  static base::Result<std::string> Convert(std::string_view data) {
    auto zip = TRY_WRAP("opening zip", ZipArchive::Open(data));
    const std::string opf_path = TRY(FindOPFPath(*zip));
    const std::size_t slash = opf_path.rfind('/');
    // Manifest paths are relative to the OPF file's folder: "OEBPS/content.opf" gives "OEBPS". A
    // file at the top gives ".", which CleanPath later removes.
    const std::string base = slash == std::string::npos ? "." : opf_path.substr(0, slash);

    auto opf = zip->ReadFile(opf_path);
    if (!opf.ok()) {
      if (opf.error().Is(kZipBoundExceeded)) return std::move(opf).error();
      return base::Error::Wrap("reading OPF " + opf_path, std::move(opf).error());
    }
    pugi::xml_document doc;
    const pugi::xml_node package = TRY_WRAP("parsing OPF", ParseRoot(doc, *opf, "package"));

    std::map<std::string, std::string, std::less<>> manifest;
    for (pugi::xml_node list : ChildrenNamed(package, "manifest")) {
      for (pugi::xml_node item : ChildrenNamed(list, "item")) {
        // When an id occurs twice, the later entry replaces the earlier.
        manifest[AttributeNamed(item, "id")] = AttributeNamed(item, "href");
      }
    }

    std::string out;
    for (pugi::xml_node metadata : ChildrenNamed(package, "metadata")) {
      // Only the first metadata element's values head the book.
      if (const std::string title = FirstNonBlank(metadata, "title"); !title.empty()) {
        out += "# " + title + "\n\n";
      }
      if (const std::string creator = FirstNonBlank(metadata, "creator"); !creator.empty()) {
        out += "*" + creator + "*\n\n";
      }
      if (const std::string language = FirstNonBlank(metadata, "language"); !language.empty()) {
        out += "Language: " + language + "\n\n";
      }
      break;
    }

    std::size_t position = 0;
    for (pugi::xml_node spine : ChildrenNamed(package, "spine")) {
      for (pugi::xml_node ref : ChildrenNamed(spine, "itemref")) {
        // Counted before any skip, so `index` is the place in the spine, not the number of
        // chapters written.
        const std::size_t index = position++;
        auto item = manifest.find(AttributeNamed(ref, "idref"));
        if (item == manifest.end()) continue;
        auto html = zip->ReadFile(CleanPath(base + "/" + item->second));
        if (!html.ok()) {
          // Exceeding an archive bound ends the whole book; any other read error costs only this
          // chapter.
          if (html.error().Is(kZipBoundExceeded)) return std::move(html).error();
          continue;
        }
        auto markdown = ConvertHTML(*html);
        if (!markdown.ok()) continue;
        const std::string_view text = base::TrimSpace(*markdown);
        if (text.empty()) continue;
        // The first spine entry follows the header without a rule. If that entry was skipped, the
        // second one does get a rule after the header, but none when nothing has been written yet.
        if (index > 0 && !out.empty()) out += "\n\n---\n\n";
        out += text;
        // Checked after each chapter, so `out` passes the bound by no more than one chapter and
        // its rule before the loop stops.
        if (out.size() > kMaxOutputBytes) return OutputTooLarge();
      }
    }
    // Also drops the blank line a header leaves when no chapter follows it.
    return std::string(base::TrimSpace(out));
  }
};

}  // namespace

const Reader& EpubReader() {
  // Built on the first call and kept until the program exits, as Register requires of a reader.
  static const EpubBookReader reader;
  return reader;
}

}  // namespace docreader
