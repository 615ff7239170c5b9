// Regular-expression rewriting for the readers of marked-up plain text (LaTeX,
// reStructuredText): substitutions over the whole text, and code blocks kept
// behind numbered placeholders while the other rewrites run.
#pragma once

#include <re2/re2.h>

#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace docreader {

// Thrown inside a reader when a rewrite would pass kMaxOutputBytes; the reader
// turns it into its error before returning.
struct RewriteTooLarge {};

// A pattern of fixed text, compiled byte-wise (Latin-1), so that input that is
// not valid UTF-8 is rewritten as it stands instead of being skipped. Every
// pattern here anchors on ASCII, so UTF-8 sequences are never split.
std::unique_ptr<RE2> Pattern(std::string_view pattern);

// A reader's set of patterns, compiled when the first document of its format is
// read: the registry builds every reader to list it, and a conversion should not
// pay for the patterns of formats it never reads (LaTeX's alone cost millions of
// instructions).
template <class Patterns>
const Patterns& CompiledOnFirstUse() {
  static const Patterns patterns;
  return patterns;
}

// The groups of one match: [0] is the whole match, [1]... the groups (empty
// when a group took no part).
using Groups = std::span<const std::string_view>;

// `text` with every non-overlapping match of `re`, left to right, replaced by
// what `replace` appends.
std::string ReplaceEach(std::string_view text, const RE2& re,
                        const std::function<void(std::string& out, Groups groups)>& replace);

// `text` with every match replaced by `replacement`, in which $1 ... $9 stand
// for the groups.
std::string ReplaceAll(std::string_view text, const RE2& re, std::string_view replacement);

// The first group of the first match, trimmed; empty without a match.
std::string FirstGroup(const RE2& re, std::string_view text);

// The placeholder of block `n`: prefix, n in decimal, ">>>".
std::string Placeholder(std::string_view prefix, std::size_t n);

// `text` with each placeholder of a stored block replaced by that block, as if
// block 0, then block 1, and so on, were put back one after the other: a
// placeholder of a later block inside a block put back is replaced too, one of
// an earlier block stays. One pass over the text, however many blocks.
std::string RestorePlaceholders(std::string_view text, std::string_view prefix,
                                const std::vector<std::string>& blocks);

// `text` with a line feed put before and after each placeholder of `prefix`
// that shares its line with other text, so that a block put back there starts
// and ends its lines whatever a rewrite joined to it.
std::string PlaceholdersOnOwnLines(std::string_view text, std::string_view prefix);

// The text split at line feeds (n line feeds give n + 1 lines), and joined back.
std::vector<std::string_view> SplitLines(std::string_view text);
std::string JoinLines(const std::vector<std::string>& lines);

// Throws RewriteTooLarge when a text of `size` bytes would pass the output bound.
void CheckRewriteSize(std::size_t size);

}  // namespace docreader
