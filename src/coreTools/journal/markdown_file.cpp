/*
 * Turns the text of a journal into sections and back, one line at a time. Parse splits the text,
 * takes off front matter and starts a new section at each heading; Render writes the front matter
 * and then the sections. Lines are classified by their trimmed text but stored untrimmed, so body
 * lines survive a round trip with their indentation. Parse adds to the sections the model already
 * has, so a model meant for one file has to start empty.
 */
#include "coreTools/journal/markdown_file.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>

#include "base/utf8.h"

namespace journal {
namespace {

std::string_view Trim(std::string_view s) {
  return base::TrimSpace(s);
}

// A final line break starts no extra line: "a\n" gives one line, "a\n\n" gives two, and empty
// content none. A "\r" is taken off only before a line break, so one at the very end of the
// content stays.
std::vector<std::string> SplitLines(const std::string& content) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (start < content.size()) {
    auto end = content.find('\n', start);
    if (end == std::string::npos) end = content.size();
    std::string line = content.substr(start, end - start);
    if (!line.empty() && line.back() == '\r' && end < content.size()) line.pop_back();
    lines.push_back(std::move(line));
    start = end + 1;
  }
  return lines;
}

// The words of a trimmed heading after its first blank; the whole text when it has none
// and `whole_without_blank`, else empty.
std::string HeadingText(std::string_view trimmed, bool whole_without_blank) {
  const auto blank = trimmed.find(' ');
  if (blank == std::string_view::npos) return whole_without_blank ? std::string(trimmed) : "";
  return std::string(Trim(trimmed.substr(blank + 1)));
}

// One scalar in the form (quoting, escapes) that yaml-cpp writes it.
std::string ScalarText(const YAML::Node& node) {
  YAML::Emitter out;
  out << node;
  return out.c_str();
}

// Sorting makes the output independent of the order in the file. A key that does not convert to a
// string throws, which Render turns into an error.
std::vector<std::string> SortedKeys(const YAML::Node& map) {
  std::vector<std::string> keys;
  for (const auto& kv : map)
    keys.push_back(kv.first.as<std::string>());
  std::sort(keys.begin(), keys.end());
  return keys;
}

// Empty mappings and sequences count as inline, because block style would print nothing for them
// and they would read back as null.
bool Inline(const YAML::Node& node) {
  return !(node.IsMap() || node.IsSequence()) || node.size() == 0;
}

std::string InlineText(const YAML::Node& node) {
  if (node.IsMap()) return "{}";
  if (node.IsSequence()) return "[]";
  if (node.IsNull()) return "null";
  return ScalarText(node);
}

// Block style, mapping keys sorted, four blanks of indentation per level.
void EmitBlock(std::string& out, const YAML::Node& node, int indent) {
  const std::string pad(static_cast<std::size_t>(indent), ' ');
  if (node.IsMap()) {
    for (const auto& key : SortedKeys(node)) {
      const YAML::Node value = node[key];
      out += pad + ScalarText(YAML::Node(key)) + ":";
      if (Inline(value)) {
        out += " " + InlineText(value) + "\n";
      } else {
        out += "\n";
        EmitBlock(out, value, indent + 4);
      }
    }
  } else if (node.IsSequence()) {
    for (const auto& item : node) {
      if (Inline(item)) {
        out += pad + "- " + InlineText(item) + "\n";
      } else {
        // The item's own block, its first line after the dash.
        std::string inner;
        EmitBlock(inner, item, indent + 4);
        // The inner block is indented by indent + 4, and the dash with its blank takes the place
        // of indent + 2 of that. At indent 0, "    a: 1" loses two blanks and becomes "-   a: 1",
        // so a second key behind four blanks still lines up with the first.
        out += pad + "- " + inner.substr(static_cast<std::size_t>(indent) + 2);
      }
    }
  } else {
    out += pad + InlineText(node) + "\n";
  }
}

}  // namespace

std::string GetLineType(std::string_view line) {
  const std::string_view t = Trim(line);
  // Tested before "- ", which would match a checkbox too. Trimming has removed blanks at the end,
  // so "- [ ]" without words is five bytes long and falls through to "- ".
  if (t.size() >= 6 && t.starts_with("- [") && t[4] == ']' && t[5] == ' ') return "- [%] ";
  if (t.starts_with("```")) return "```";
  if (t.starts_with("![")) return "![";
  if (t.starts_with("- ")) return "- ";
  if (t.starts_with("> ")) return "> ";
  if (t.starts_with("| ")) return "| ";
  std::size_t digits = 0;
  while (digits < t.size() && std::isdigit(static_cast<unsigned char>(t[digits])))
    ++digits;
  // No blank is needed after the dot, so "3.14" counts as a numbered line too.
  if (digits > 0 && digits < t.size() && t[digits] == '.') return "%. ";
  return "";
}

std::string GetSectionType(std::string_view line) {
  const std::string_view t = Trim(line);
  if (t.empty() || t.front() != '#') return "";
  return std::string(t.substr(0, t.find(' ')));
}

void Section::AddLine(std::string text) {
  std::string type = GetLineType(text);
  lines.push_back({std::move(text), std::move(type)});
}

void Section::AddLineAtIndex(std::string text, std::size_t index) {
  std::string type = GetLineType(text);
  // An index past the end is cut to the number of lines and so appends.
  lines.insert(lines.begin() + static_cast<std::ptrdiff_t>(std::min(index, lines.size())),
               Line{std::move(text), std::move(type)});
}

Section Section::Heading(std::string text) {
  Section s;
  s.section_type = GetSectionType(text);
  s.text = HeadingText(Trim(text), true);
  s.original_text = std::move(text);
  return s;
}

void MarkdownFile::AddSection(std::string text) {
  sections.push_back(Section::Heading(std::move(text)));
}

SectionView ViewOf(const std::vector<Section>& sections) {
  SectionView view;
  view.reserve(sections.size());
  // The view points into the vector, so adding or removing sections there can leave it dangling.
  for (const Section& s : sections)
    view.push_back(&s);
  return view;
}

base::Status MarkdownFile::Read() {
  std::ifstream in(path, std::ios::binary);
  if (!in) return base::Error("open " + path + ": " + std::strerror(errno));
  std::ostringstream buffer;
  buffer << in.rdbuf();
  Parse(buffer.str());
  return base::Ok();
}

void MarkdownFile::Parse(const std::string& content) {
  const std::vector<std::string> lines = SplitLines(content);

  // Front matter: only a closed block that parses as a mapping; anything else stays in
  // the body, so that a write never loses its text.
  std::size_t body = 0;
  if (!lines.empty() && lines[0] == "---") {
    const auto close = std::find(lines.begin() + 1, lines.end(), "---");
    if (close != lines.end()) {
      std::string yaml;
      for (auto it = lines.begin() + 1; it != close; ++it)
        yaml += *it + "\n";
      try {
        YAML::Node node = YAML::Load(yaml);
        // An empty block loads as null; turned into an empty mapping it is kept and written as
        // "{}".
        if (node.IsNull()) node = YAML::Node(YAML::NodeType::Map);
        if (node.IsMap()) {
          front_matter = node;
          body = static_cast<std::size_t>(close - lines.begin()) + 1;
        }
      } catch (const YAML::Exception&) {
      }
    }
  }
  // Render puts one empty line after front matter; dropping one here keeps repeated round trips
  // from adding more.
  if (body < lines.size() && lines[body].empty()) ++body;

  Section current;
  // Drops a section with neither heading nor lines, which is what current is when the body begins
  // with a heading. A heading without lines is kept in the model, and Written decides about it
  // later.
  auto flush = [&] {
    if (!current.section_type.empty() || !current.lines.empty()) {
      sections.push_back(std::move(current));
    }
    current = Section{};
  };
  for (std::size_t i = body; i < lines.size(); ++i) {
    const std::string& line = lines[i];
    const std::string_view trimmed = Trim(line);
    if (trimmed.starts_with("#")) {
      flush();
      current.section_type = GetSectionType(line);
      current.text = HeadingText(trimmed, false);
      current.original_text = line;
      // A level-one heading without words leaves title empty, and the next one then supplies it.
      if (current.section_type == "#" && title.empty()) title = current.text;
    } else {
      current.AddLine(line);
    }
  }
  // The last section has no heading after it to flush it.
  flush();
}

base::Result<std::string> MarkdownFile::Render() const {
  std::string out;
  if (front_matter) {
    try {
      std::string yaml;
      if (Inline(*front_matter)) {
        yaml = InlineText(*front_matter) + "\n";
      } else {
        EmitBlock(yaml, *front_matter, 0);
      }
      out += "---\n" + yaml + "---\n\n";
    } catch (const YAML::Exception& e) {
      return base::Error(std::string("yaml: ") + e.what());
    }
  }
  for (const Section& s : sections)
    s.RenderTo(out);
  return out;
}

bool Section::Written() const {
  return section_type == "#" || std::any_of(lines.begin(), lines.end(),
                                            [](const Line& l) { return !Trim(l.text).empty(); });
}

void Section::RenderTo(std::string& out) const {
  if (!Written()) return;
  if (!section_type.empty()) out.append(original_text).push_back('\n');
  for (const Line& l : lines)
    out.append(l.text).push_back('\n');
}

}  // namespace journal
