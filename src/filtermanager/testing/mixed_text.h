// The text of bench/filters and of the run digest test: the sentences of the
// labelled corpus between runs of plain prose, from a fixed seed, so that the
// test can digest exactly what the bench times; and the types the corpus labels.
#pragma once

#include <cstddef>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "base/json.h"

namespace filtermanager::testdata {

// The entity types the labelled corpus marks.
inline constexpr const char* kCorpusTypes[] = {"email",        "url",  "ipv4", "credit-card", "ssn",
                                               "phone-number", "date", "age",  "person-name"};

inline std::vector<std::string> CorpusSentences(const std::string& corpus_path) {
  std::ifstream in(corpus_path);
  std::vector<std::string> out;
  for (std::string line; std::getline(in, line);) {
    auto json = base::ParseJson(line);
    if (json.ok()) out.push_back((*json)["text"].get<std::string>());
  }
  return out;
}

// At least `size` bytes.
inline std::string MixedText(const std::string& corpus_path, std::size_t size) {
  const std::vector<std::string> words = {
      "the",  "report", "was",    "sent",  "to",  "our",   "office",  "on",  "time",
      "and",  "please", "call",   "about", "the", "card",  "payment", "she", "was",
      "born", "in",     "spring", "with",  "a",   "note,", "Monday",  "we",  "Berlin."};
  const std::vector<std::string> sentences = CorpusSentences(corpus_path);
  std::mt19937 rng(1);
  std::string text;
  while (text.size() < size) {
    for (int i = 0; i < 40; ++i)
      text += words[rng() % words.size()] + " ";
    if (!sentences.empty()) text += sentences[rng() % sentences.size()] + " ";
  }
  return text;
}

}  // namespace filtermanager::testdata
