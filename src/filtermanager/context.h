// The state of one filter run: shared by every detector and strategy of the
// run, from several threads at once when detectors run in parallel.
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <unordered_set>
#include <vector>

#include "filtermanager/policy.h"
#include "filtermanager/word_index.h"

namespace filtermanager {

// Redaction id ("email-1") to the text it replaced.
using RedactionMap = std::map<std::string, std::string>;
using IgnoreSet = std::unordered_set<std::string>;

// Fake values already handed out, so that one true value gets one fake value
// per context and per document.
class AnonymizationCache {
 public:
  std::optional<std::string> GetContextReplacement(const std::string& context_id,
                                                   const std::string& value) const;
  std::optional<std::string> GetDocumentReplacement(const std::string& document_id,
                                                    const std::string& value) const;
  void SetContextReplacement(const std::string& context_id, const std::string& value,
                             std::string fake);
  void SetDocumentReplacement(const std::string& document_id, const std::string& value,
                              std::string fake);
  // Whether `text` is a fake value of either table.
  bool ContainsReplacement(const std::string& text) const;

 private:
  mutable std::shared_mutex mu_;
  std::map<std::string, std::string> context_;   // "<context id>:<true value>"
  std::map<std::string, std::string> document_;  // "<document id>:<true value>"
};

class FilterContext {
 public:
  FilterContext(std::string context_id, PolicyPtr policy, std::string document_id = {},
                int window_size = 0)
      : context_id(std::move(context_id)),
        policy(std::move(policy)),
        document_id(std::move(document_id)),
        window_size(window_size) {}
  FilterContext(const FilterContext&) = delete;
  FilterContext& operator=(const FilterContext&) = delete;

  const std::string context_id;
  const PolicyPtr policy;
  const std::string document_id;
  AnonymizationCache anonymization_cache;
  int window_size = 0;  // words on each side in Span::window; 0 or less: none

  // "<type>-<n>", n counting from 1 per type in this context.
  std::string NextRedactionID(const FilterType& type);
  // Makes the next id of `type` at least n + 1, so a run that extends a map of
  // earlier runs never hands out one of their ids again.
  void ContinueRedactionIDsAfter(const FilterType& type, int n);
  void RecordRedaction(const std::string& id, std::string text);
  RedactionMap GetRedactionMap() const;
  // The map, leaving the context's empty.
  RedactionMap TakeRedactionMap();

  // The lower-cased values a detector of `type` must not report: `ignored`
  // followed by the policy's global list. Built by the first call for a type;
  // later calls for it get that set, whatever list they pass.
  std::shared_ptr<const IgnoreSet> GetIgnoredSet(const FilterType& type,
                                                 const std::vector<std::string>& ignored);

  // The word index of `text`, built once for all detectors of a run when
  // `text` is the one the run works on (see RunText), else built afresh.
  std::shared_ptr<const WordIndex> WordsOf(std::string_view text);

  // While it lives, `text` is the text of the run and its word index is shared.
  class RunText {
   public:
    RunText(FilterContext& ctx, std::string_view text);
    ~RunText();
    RunText(const RunText&) = delete;
    RunText& operator=(const RunText&) = delete;

   private:
    FilterContext& ctx_;
  };

 private:
  struct SharedWords {
    std::string_view text;
    std::once_flag once;
    std::shared_ptr<const WordIndex> index;
  };
  std::mutex words_mu_;
  std::shared_ptr<SharedWords> words_;

  mutable std::shared_mutex ignored_mu_;
  std::map<FilterType, std::shared_ptr<const IgnoreSet>> ignored_;
  std::mutex counters_mu_;
  std::map<FilterType, int> counters_;
  mutable std::mutex redactions_mu_;
  RedactionMap redactions_;
};

}  // namespace filtermanager
