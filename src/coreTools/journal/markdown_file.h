// One journal file: optional YAML front matter and a body of sections (a heading with
// the lines below it). A line-oriented reading, not a Markdown parser: every line whose
// trimmed text begins with "#" is a heading.
#pragma once

#include <yaml-cpp/yaml.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"

namespace journal {

// The kind of a body line: "- [%] ", "```", "![", "- ", "> ", "| ", "%. " or "".
std::string GetLineType(std::string_view line);
// The heading marker ("#", "##", ...) of a heading line; "" for any other line.
std::string GetSectionType(std::string_view line);

struct Line {
  std::string text;  // as read or given, untrimmed; what is written back
  std::string line_type;
};

struct Section {
  // A section of the heading line `text`, without lines.
  static Section Heading(std::string text);

  std::string section_type;  // "" for the lines before the first heading
  std::string text;          // the heading's words
  std::vector<Line> lines;
  std::string original_text;  // the heading line as read or given; what is written back

  void AddLine(std::string text);
  // Before the line at `index`; the number of lines appends.
  void AddLineAtIndex(std::string text, std::size_t index);
  // Whether a write puts it into the file: a level-one heading always, any other only with a
  // line that holds more than blanks.
  bool Written() const;
  // Appends what a write puts into the file for it.
  void RenderTo(std::string& out) const;
};

// Sections in the order a reader sees them, held elsewhere.
using SectionView = std::vector<const Section*>;
SectionView ViewOf(const std::vector<Section>& sections);

struct MarkdownFile {
  std::string path;
  std::string title;  // the first level-one heading; never written
  std::optional<YAML::Node> front_matter;
  std::vector<Section> sections;

  // Appends the file's content to the model; fails only when the file cannot be read.
  base::Status Read();
  // Appends a file's content, as Read does with what it reads.
  void Parse(const std::string& content);
  // Writes the whole model to the file named by the last element of `path` (or of
  // `path` of the model) in the configured journal folder. The file is replaced
  // atomically: a failure leaves the old content whole.
  base::Status Write(std::optional<std::string> path = std::nullopt) const;
  // The model's file content, as Write stores it.
  base::Result<std::string> Render() const;
  void AddSection(std::string text);
};

// The file that Write stores the model of `path` in: its last element in the configured
// journal folder.
std::string WriteTarget(std::string_view path);
// Replaces `target` with `content` atomically: a temporary file beside it, synced, renamed
// over it, and the folder synced.
base::Status ReplaceFile(const std::string& target, const std::string& content);

// Copies the bytes and permission bits of `from` to `to`, synced to the disk.
base::Status CopyFile(const std::string& from, const std::string& to);

}  // namespace journal
