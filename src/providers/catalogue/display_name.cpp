/*
 * Turns a model id into a readable name by cutting it at hyphens and underscores, joining the
 * pieces with spaces and capitalising each piece in whole or at its first letter.
 */
#include <algorithm>
#include <array>
#include <string>
#include <string_view>

#include "providers/catalogue/catalogue.h"

namespace providers::catalogue {
namespace {

// Pieces that are abbreviations or acronyms in the services' own naming.
constexpr std::array<std::string_view, 46> kUpperWords = {
    "air", "all", "asr", "awq", "bge", "cli", "cwm", "dev", "dot", "en",  "exp", "ft",
    "gen", "glm", "gpt", "gte", "her", "hf",  "icl", "it",  "kat", "lfm", "max", "mlx",
    "nex", "nv",  "ocr", "oss", "phi", "pi",  "ppl", "pro", "pt",  "qa",  "qwq", "rnj",
    "rp",  "tdt", "trl", "tts", "ui",  "veo", "vl",  "xl",  "yi",  "zai",
};

char Upper(char c) {
  return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
}

}  // namespace

std::string DisplayName(std::string_view model_id) {
  std::string out;
  bool first = true;
  while (true) {
    const auto cut = model_id.find_first_of("-_");
    // Without a further separator `cut` is npos, and substr then takes all that is left as the
    // last piece.
    const std::string_view piece = model_id.substr(0, cut);
    if (!first) out += ' ';
    first = false;
    const auto start = out.size();
    out += piece;
    // The match is exact and on the whole piece: "gpt-4o_mini" becomes "GPT 4o Mini", since "4o"
    // is not listed and a digit passes through Upper unchanged.
    if (std::find(kUpperWords.begin(), kUpperWords.end(), piece) != kUpperWords.end()) {
      std::transform(out.begin() + static_cast<std::ptrdiff_t>(start), out.end(),
                     out.begin() + static_cast<std::ptrdiff_t>(start), Upper);
    } else if (!piece.empty()) {
      out[start] = Upper(out[start]);
    }
    if (cut == std::string_view::npos) break;
    model_id.remove_prefix(cut + 1);
  }
  return out;
}

}  // namespace providers::catalogue
