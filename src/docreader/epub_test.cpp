/*
 * Runs whole EPUB books through the reader and compares the complete Markdown, or the complete
 * error text, which comes back through the same Md call. Most books are built on the spot:
 * Container names the package document, Opf maps ids to hrefs and orders them in a spine, Page
 * wraps a body, and Zip packs the entries. Since the full string is compared, a change in blank
 * lines, rules or error wording fails a test. The oversized archive comes from a fixture instead,
 * and Understated patches its headers.
 */
#include <gtest/gtest.h>
#include <unistd.h>
#include <zip.h>

#include <cstdio>
#include <filesystem>
#include <utility>
#include <vector>

#include "docreader/testing/test_util.h"

namespace docreader {
namespace {

using testing::Entries;
using testing::Md;
using testing::Zip;

// The first rootfile has an empty full-path, so every book made with this also checks that the
// reader goes on to the next rootfile.
std::string Container(const std::string& opf) {
  return "<?xml version=\"1.0\"?><container version=\"1.0\" "
         "xmlns=\"urn:oasis:names:tc:opendocument:xmlns:container\"><rootfiles>"
         "<rootfile full-path=\"\" media-type=\"x\"/><rootfile full-path=\"" +
         opf + "\" media-type=\"application/oebps-package+xml\"/></rootfiles></container>";
}

// A package document: metadata elements as given, items id=href, the spine's idrefs.
std::string Opf(const std::string& metadata, const Entries& items,
                const std::vector<std::string>& spine) {
  std::string opf =
      "<?xml version=\"1.0\"?><opf:package xmlns:opf=\"http://www.idpf.org/2007/opf\" "
      "xmlns:dc=\"http://purl.org/dc/elements/1.1/\"><opf:metadata>" +
      metadata + "</opf:metadata><opf:manifest>";
  for (const auto& [id, href] : items) {
    opf +=
        "<opf:item id=\"" + id + "\" href=\"" + href + "\" media-type=\"application/xhtml+xml\"/>";
  }
  opf += "</opf:manifest><opf:spine>";
  // An idref needs no matching item; "missing" in the first test relies on that and must leave no
  // trace in the output.
  for (const std::string& idref : spine)
    opf += "<opf:itemref idref=\"" + idref + "\"/>";
  return opf + "</opf:spine></opf:package>";
}

// The head's title "t" appears in none of the expected texts, so only the body may reach the
// Markdown.
std::string Page(const std::string& body) {
  return "<?xml version=\"1.0\" encoding=\"utf-8\"?><html xmlns=\"http://www.w3.org/1999/xhtml\">"
         "<head><title>t</title></head><body>" +
         body + "</body></html>";
}

TEST(DocReaderEpub, ResolvesSpineDocumentsAgainstThePackageFolder) {
  // Hrefs are relative to OEBPS/, so "../images/x.xhtml" leads to images/x.xhtml. Letter case and
  // backslashes in entry names make no difference: c4 finds oebps/text/case.xhtml and c5 finds the
  // entry stored with backslashes. Percent signs are taken literally, so "Ch%203" does not find
  // "Ch 3.xhtml" and that page is left out.
  const std::string book = Zip({
      {"mimetype", "application/epub+zip"},
      {"META-INF/container.xml", Container("OEBPS/content.opf")},
      {"OEBPS/content.opf",
       Opf("<dc:title> </dc:title><dc:title>The &amp; Book</dc:title><dc:creator>Ann</dc:creator>"
           "<dc:creator>Bob</dc:creator><dc:language>de</dc:language>",
           {{"c1", "Text/ch1.xhtml"},
            {"c2", "../images/x.xhtml"},
            {"c3", "Text/Ch%203.xhtml"},
            {"c4", "Text/CASE.XHTML"},
            {"c5", "text/slash.xhtml"}},
           {"c1", "missing", "c2", "c3", "c4", "c5"})},
      {"OEBPS/Text/ch1.xhtml", Page("<h1>One</h1><p><s>kept</s> <a id=\"x\"/>text</p>")},
      {"images/x.xhtml", Page("<p>Two</p>")},
      {"OEBPS/Text/Ch 3.xhtml", Page("<p>never read</p>")},
      {"oebps/text/case.xhtml", Page("<p>Case</p>")},
      {"OEBPS\\Text\\slash.xhtml", Page("<p>Slash</p>")},
  });
  // The blank title gives way to the next one, and of the two creators only the first is shown.
  EXPECT_EQ(Md(".epub", book),
            "# The & Book\n\n*Ann*\n\nLanguage: de\n\n# One\n\nkept text\n\n---\n\nTwo\n\n---\n\n"
            "Case\n\n---\n\nSlash");
}

TEST(DocReaderEpub, RulesOnlyBetweenDocumentsThatGiveText) {
  const std::string no_meta = Zip({
      {"META-INF/container.xml", Container("content.opf")},
      {"content.opf",
       Opf("", {{"a", "a.html"}, {"b", "b.html"}, {"c", "c.html"}}, {"a", "b", "c"})},
      {"a.html", Page("<p>A</p>")},
      {"b.html", Page("<p>B</p>")},
      {"c.html", Page("<p>C</p>")},
  });
  EXPECT_EQ(Md(".epub", no_meta), "A\n\n---\n\nB\n\n---\n\nC");

  // A page with nothing but a picture still counts as content, so a rule follows it.
  const std::string first_empty = Zip({
      {"META-INF/container.xml", Container("content.opf")},
      {"content.opf",
       Opf("<dc:title>T</dc:title>", {{"a", "a.html"}, {"b", "b.html"}}, {"a", "b"})},
      {"a.html", Page("<img src=\"cover.jpg\"/>")},
      {"b.html", Page("<p>B</p>")},
  });
  EXPECT_EQ(Md(".epub", first_empty), "# T\n\n![](cover.jpg)\n\n---\n\nB");
  // Here the first page adds nothing, yet the rule is still expected: the title's two newlines
  // meet the rule's two, which gives four in a row.
  const std::string blank_first = Zip({
      {"META-INF/container.xml", Container("content.opf")},
      {"content.opf",
       Opf("<dc:title>T</dc:title>", {{"a", "a.html"}, {"b", "b.html"}}, {"a", "b"})},
      {"a.html", Page("<p> </p>")},
      {"b.html", Page("<p>B</p>")},
  });
  EXPECT_EQ(Md(".epub", blank_first), "# T\n\n\n\n---\n\nB");
}

TEST(DocReaderEpub, BrokenBooksNameWhatIsWrong) {
  const std::string opf = Opf("", {}, {});
  // The cases follow the order in which a book is opened: archive, container.xml, its root
  // element, its rootfile, then the package document. Each message names the step that failed.
  // Offset 21 is the last byte of the 22-byte input.
  const struct {
    std::string book;
    const char* want;
  } cases[] = {
      {"not a zip", "error: epub reader: opening zip: Not a zip archive"},
      {Zip({{"content.opf", opf}}),
       "error: epub reader: missing META-INF/container.xml: file \"META-INF/container.xml\" not "
       "found in ZIP"},
      {Zip({{"META-INF/container.xml", "<container><rootfiles>"}}),
       "error: epub reader: parsing container.xml: Start-end tags mismatch at offset 21"},
      {Zip({{"META-INF/container.xml", "<package/>"}}),
       "error: epub reader: parsing container.xml: expected element \"container\" but have "
       "\"package\""},
      {Zip({{"META-INF/container.xml", "<container><rootfiles/></container>"}}),
       "error: epub reader: no rootfile found in container.xml"},
      {Zip({{"META-INF/container.xml", Container("a/b.opf")}}),
       "error: epub reader: reading OPF a/b.opf: file \"a/b.opf\" not found in ZIP"},
      {Zip({{"META-INF/container.xml", Container("b.opf")}, {"b.opf", "<container/>"}}),
       "error: epub reader: parsing OPF: expected element \"package\" but have \"container\""},
  };
  for (const auto& c : cases)
    EXPECT_EQ(Md(".epub", c.book), c.want);
}

// The archive with the uncompressed size of entry `name` stated as 100 bytes.
std::string Understated(std::string zip, const std::string& name) {
  // Going through unsigned char keeps bytes from 0x80 up from being sign-extended, which would set
  // all the higher bits of the result.
  const auto u16 = [&](std::size_t at) {
    return static_cast<std::size_t>(static_cast<unsigned char>(zip[at])) |
           static_cast<std::size_t>(static_cast<unsigned char>(zip[at + 1])) << 8;
  };
  const auto put32 = [&](std::size_t at, std::uint32_t v) {
    for (int k = 0; k < 4; ++k)
      zip[at + k] = static_cast<char>(v >> (8 * k));
  };
  // Walks the central directory headers by their signature; stepping on by 4 keeps the search from
  // finding the same one again.
  for (std::size_t at = zip.find("PK\x01\x02"); at != std::string::npos;
       at = zip.find("PK\x01\x02", at + 4)) {
    // The name length comes from the header itself, so only an entry with exactly this name
    // matches, not one that merely begins with it.
    if (zip.compare(at + 46, u16(at + 28), name) != 0) continue;
    put32(at + 24, 100);
    // The local header's position is a 32-bit little-endian value read as two halves. The size is
    // stated there as well, so both copies are changed to agree.
    const std::size_t local = u16(at + 42) | u16(at + 44) << 16;
    put32(local + 22, 100);
  }
  return zip;
}

TEST(DocReaderEpub, AZipBombIsRefusedWhateverSizeItStates) {
  const std::string bomb = testing::ReadFixture("bomb.epub");
  const char* want =
      "error: epub reader: entry \"c.xhtml\" inflates past 64 MiB: archive bound exceeded";
  // Both archives must give the same error, so the bound has to hold for the bytes really inflated
  // and not only for the stated size.
  EXPECT_EQ(Md(".epub", bomb), want);
  EXPECT_EQ(Md(".epub", Understated(bomb, "c.xhtml")), want);
}

}  // namespace
}  // namespace docreader
