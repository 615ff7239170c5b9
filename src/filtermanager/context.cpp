/*
 * Keeps the shared state of a filter run: fake values handed out, redaction ids and texts, ignore
 * sets and the word index. Each group has its own mutex, and no method here holds two at once, so
 * there is no lock order to keep. Results leave as copies or shared pointers, which stay usable
 * after the lock is released. A RunText must be alive for WordsOf to share an index.
 */
#include "filtermanager/context.h"

#include <algorithm>
#include <utility>

#include "platform/unicode/unicode.h"

namespace filtermanager {

namespace {

std::optional<std::string> Lookup(const std::map<std::string, std::string>& table,
                                  const std::string& key) {
  const auto it = table.find(key);
  if (it == table.end()) return std::nullopt;
  return it->second;
}

// The tables are keyed by true value, so finding a fake one means walking the whole table, and the
// cost grows with the number of entries.
bool HoldsValue(const std::map<std::string, std::string>& table, const std::string& value) {
  for (const auto& [key, fake] : table)
    if (fake == value) return true;
  return false;
}

}  // namespace

std::optional<std::string> AnonymizationCache::GetContextReplacement(
    const std::string& context_id, const std::string& value) const {
  std::shared_lock lock(mu_);
  return Lookup(context_, context_id + ":" + value);
}

std::optional<std::string> AnonymizationCache::GetDocumentReplacement(
    const std::string& document_id, const std::string& value) const {
  std::shared_lock lock(mu_);
  return Lookup(document_, document_id + ":" + value);
}

void AnonymizationCache::SetContextReplacement(const std::string& context_id,
                                               const std::string& value, std::string fake) {
  std::unique_lock lock(mu_);
  context_[context_id + ":" + value] = std::move(fake);
}

void AnonymizationCache::SetDocumentReplacement(const std::string& document_id,
                                                const std::string& value, std::string fake) {
  std::unique_lock lock(mu_);
  document_[document_id + ":" + value] = std::move(fake);
}

bool AnonymizationCache::ContainsReplacement(const std::string& text) const {
  std::shared_lock lock(mu_);
  return HoldsValue(context_, text) || HoldsValue(document_, text);
}

// A type not seen before starts at 0 and is incremented before use, so its first id ends in "-1".
std::string FilterContext::NextRedactionID(const FilterType& type) {
  std::lock_guard lock(counters_mu_);
  return type + "-" + std::to_string(++counters_[type]);
}

// The counter is never lowered. With n = 7, a counter at 3 gives "-8" next, and one at 9 still
// gives "-10".
void FilterContext::ContinueRedactionIDsAfter(const FilterType& type, int n) {
  std::lock_guard lock(counters_mu_);
  int& counter = counters_[type];
  counter = std::max(counter, n);
}

void FilterContext::RecordRedaction(const std::string& id, std::string text) {
  std::lock_guard lock(redactions_mu_);
  redactions_[id] = std::move(text);
}

RedactionMap FilterContext::GetRedactionMap() const {
  std::lock_guard lock(redactions_mu_);
  return redactions_;
}

// Taking and emptying happen under one lock, so a redaction recorded meanwhile lands either in the
// returned map or in the new one. The counters are not reset, so later ids do not repeat the taken
// ones.
RedactionMap FilterContext::TakeRedactionMap() {
  std::lock_guard lock(redactions_mu_);
  return std::exchange(redactions_, {});
}

std::shared_ptr<const IgnoreSet> FilterContext::GetIgnoredSet(
    const FilterType& type, const std::vector<std::string>& ignored) {
  {
    std::shared_lock lock(ignored_mu_);
    const auto it = ignored_.find(type);
    if (it != ignored_.end()) return it->second;
  }
  // Built without holding the lock, so other types' lookups need not wait. The values are
  // lower-cased, and a caller must fold its text the same way before looking it up.
  auto set = std::make_shared<IgnoreSet>();
  for (const auto& value : ignored)
    set->insert(platform::unicode::ToLower(value));
  if (policy)
    for (const auto& value : policy->global_ignored)
      set->insert(platform::unicode::ToLower(value));
  std::unique_lock lock(ignored_mu_);
  // Two threads that missed together both built a set; the one stored last stays.
  ignored_[type] = set;
  return set;
}

std::shared_ptr<const WordIndex> FilterContext::WordsOf(std::string_view text) {
  // This local pointer keeps the entry alive even if the RunText ends while the index is being
  // built.
  std::shared_ptr<SharedWords> shared;
  {
    std::lock_guard lock(words_mu_);
    // The same view, not equal contents: the run's text is alive while it is set.
    if (words_ && words_->text.data() == text.data() && words_->text.size() == text.size())
      shared = words_;
  }
  if (!shared) return std::make_shared<const WordIndex>(WordIndex::NewWordIndex(text));
  // Runs outside words_mu_, so only threads that need this same index wait for it. Should the
  // build throw, the flag stays unset and the next caller tries again.
  std::call_once(shared->once, [&] {
    shared->index = std::make_shared<const WordIndex>(WordIndex::NewWordIndex(text));
  });
  return shared->index;
}

FilterContext::RunText::RunText(FilterContext& ctx, std::string_view text) : ctx_(ctx) {
  auto shared = std::make_shared<SharedWords>();
  shared->text = text;
  std::lock_guard lock(ctx_.words_mu_);
  ctx_.words_ = std::move(shared);
}

// Without this reset, a later text placed at the same address with the same length would pass the
// view comparison in WordsOf and get the old index. It clears whatever is current, so a RunText
// nested in another also ends the sharing of the outer one.
FilterContext::RunText::~RunText() {
  std::lock_guard lock(ctx_.words_mu_);
  ctx_.words_.reset();
}

}  // namespace filtermanager
