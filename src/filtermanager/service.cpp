#include "filtermanager/service.h"

#include <algorithm>
#include <atomic>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>
#include <vector>

#include "filtermanager/custom_filters.h"
#include "filtermanager/large_text.h"

namespace filtermanager {

namespace {

struct filterTask {
  FilterType type;
  FilterPtr filter;
  FilterConfigPtr config;
};

using SpanLists = std::vector<std::vector<Span>>;

base::Result<SpanLists> runFiltersSequential(const std::vector<filterTask>& tasks,
                                             FilterContext& ctx, std::string_view text) {
  SpanLists found;
  found.reserve(tasks.size());
  for (const auto& task : tasks)
    found.push_back(TRY(task.filter->Detect(ctx, text)));
  return found;
}

base::Result<SpanLists> runFiltersParallel(const std::vector<filterTask>& tasks, FilterContext& ctx,
                                           std::string_view text) {
  std::mutex mu;
  SpanLists lists;  // in the order the results arrive
  std::optional<base::Error> first_error;
  std::atomic<std::size_t> next{0};
  const auto work = [&] {
    for (std::size_t i; (i = next.fetch_add(1)) < tasks.size();) {
      auto found = tasks[i].filter->Detect(ctx, text);
      std::lock_guard lock(mu);
      if (!found.ok()) {
        if (!first_error) first_error = std::move(found).error();
      } else {
        lists.push_back(std::move(found).value());
      }
    }
  };
  const std::size_t processors = std::max(1u, std::thread::hardware_concurrency());
  const std::size_t workers = std::min(tasks.size(), processors);
  {
    std::vector<std::jthread> threads;
    threads.reserve(workers);
    try {
      for (std::size_t i = 0; i < workers; ++i)
        threads.emplace_back(work);
    } catch (const std::system_error&) {
      // Out of threads: the ones that started drain the queue; with none, this one does.
      if (threads.empty()) work();
    }
  }
  if (first_error) return *std::move(first_error);
  return lists;
}

using Strategies = std::shared_ptr<const std::vector<FilterStrategy>>;

// The strategies of the configuration of the span's type; else, for the spans
// of dictionaries and identifiers, those of the first one whose classification
// or name equals the span's classification, or of the first one. The list is
// shared with its owner, not copied: a run asks once per span.
Strategies getStrategiesForSpan(const Policy& policy, const Span& span) {
  if (FilterConfigPtr config = policy.GetFilter(span.filter_type))
    return Strategies(config, &config->strategies);
  const auto choose = [&span](const auto& list) -> Strategies {
    for (const auto& entry : list)
      if (entry->classification == span.classification || entry->name == span.classification)
        return Strategies(entry, &entry->strategies);
    return Strategies(list.front(), &list.front()->strategies);
  };
  if (span.filter_type == kTypeCustomDictionary && !policy.custom_dictionaries.empty())
    return choose(policy.custom_dictionaries);
  if (span.filter_type == kTypeCustomIdentifier && !policy.custom_identifiers.empty())
    return choose(policy.custom_identifiers);
  return nullptr;
}

// Splices the replacements of the applied spans into the input. Applied spans
// overlap when disambiguation is off (and around empty spans); one that begins
// inside a replaced range and ends after it stretches that replacement to its
// own end, so none of its bytes stays in clear, and the redaction id of the
// replacement then stands for the whole covered text, so that undoing it
// restores the input.
// `out` is storage to build in; what it holds is dropped.
std::string buildFilteredText(FilterContext& ctx, std::string_view input,
                              const std::vector<Span>& spans, std::string out) {
  std::vector<const Span*> applied;
  for (const Span& s : spans)
    if (s.applied && s.start <= s.end && s.end <= input.size()) applied.push_back(&s);
  if (applied.empty()) {
    out.clear();
    ReserveLarge(out, input.size());
    out.assign(input);
    return out;
  }
  std::stable_sort(applied.begin(), applied.end(), [](const Span* a, const Span* b) {
    if (a->start != b->start) return a->start < b->start;
    return a->end > b->end;
  });
  // The exact size first: growing a text of megabytes copies it into fresh
  // memory, and fresh pages are what a long run spends most on here.
  std::size_t size = 0;
  std::size_t end = 0;
  for (const Span* s : applied) {
    if (s->start >= end) {
      size += (s->start - end) + s->replacement.size();
      end = s->end;
    } else if (s->end > end) {
      end = s->end;
    }
  }
  out.clear();
  ReserveLarge(out, size + (input.size() - end));
  end = 0;
  const Span* open = nullptr;  // the replacement that ends at `end`
  for (const Span* s : applied) {
    if (s->start >= end) {
      out.append(input.substr(end, s->start - end));
      out.append(s->replacement);
      end = s->end;
      open = s;
    } else if (s->end > end) {
      end = s->end;
      if (!open->redaction_id.empty())
        ctx.RecordRedaction(open->redaction_id,
                            std::string(input.substr(open->start, end - open->start)));
    }
  }
  out.append(input.substr(end));
  return out;
}

}  // namespace

FilterService::FilterService() {
  RegisterBuiltinFilters(registry);
}

base::Result<FilterResult> FilterService::FilterWithDocument(PolicyPtr policy,
                                                             std::string context_id,
                                                             std::string document_id,
                                                             std::string_view text) {
  FilterContext ctx(std::move(context_id), std::move(policy), std::move(document_id),
                    kServiceWindowSize);
  // The context ends with the run: its redaction map is moved into the
  // result, not copied.
  return Run(ctx, text, true);
}

base::Result<FilterResult> FilterService::FilterWithContext(FilterContext& ctx,
                                                            std::string_view text) {
  return Run(ctx, text, false);
}

base::Result<FilterResult> FilterService::Run(FilterContext& ctx, std::string_view text,
                                              bool take_map) {
  if (!ctx.policy) return base::Error("filter run without a policy");
  const Policy& policy = *ctx.policy;

  std::vector<filterTask> tasks;
  for (auto& [type, config] : policy.GetFilters()) {
    if (!config->enabled) continue;
    FilterPtr filter = registry.Get(type);
    if (!filter) continue;
    tasks.push_back({type, std::move(filter), config});
  }
  const bool parallel =
      parallel_threshold > 0 && tasks.size() >= static_cast<std::size_t>(parallel_threshold);
  FilterResult result;
  // A copy of a long text is mostly the faulting in of fresh pages, which
  // another thread can do while the detectors run; so is the storage of the
  // filtered text, which is about as long (a quarter more than the input
  // leaves room for replacements that are longer than what they replace).
  // Declared after the result and the storage, so that it is joined before
  // they go, on every return.
  std::string storage;
  std::optional<std::jthread> copy;
  if (parallel) {
    try {
      copy.emplace([&result, &storage, text] {
        ReserveLarge(result.original_text, text.size());
        result.original_text = text;
        ReserveLarge(storage, text.size() + text.size() / 4);
        storage.resize(storage.capacity());
      });
    } catch (const std::system_error&) {
      // No thread to spare: copied below.
    }
  }
  SpanLists lists;
  {
    const FilterContext::RunText shared_words(ctx, text);
    lists = TRY(parallel ? runFiltersParallel(tasks, ctx, text)
                         : runFiltersSequential(tasks, ctx, text));
    for (const auto& dictionary : policy.custom_dictionaries)
      lists.push_back(TRY(DictionaryFilter(dictionary).Filter(ctx, text)));
    for (const auto& identifier : policy.custom_identifiers) {
      const IdentifierFilter filter = TRY(IdentifierFilter::New(identifier));
      lists.push_back(TRY(filter.Filter(ctx, text)));
    }
  }

  std::vector<Span> spans = disambiguator.DisambiguateLists(ctx, std::move(lists));

  for (Span& span : spans) {
    static const auto kDefault = std::make_shared<const std::vector<FilterStrategy>>(
        std::vector<FilterStrategy>{DefaultStrategy()});
    Strategies strategies = getStrategiesForSpan(policy, span);
    if (!strategies || strategies->empty()) strategies = kDefault;
    for (const FilterStrategy& strategy : *strategies) {
      StrategyOutcome outcome = TRY(strategy_applier.ApplyStrategy(ctx, span, strategy));
      if (span.applied) {
        span.replacement = std::move(outcome.replacement);
        span.salt = std::move(outcome.salt);
        break;
      }
    }
    if (disambiguator.enabled) disambiguator.Cache().UpdateVector(ctx.context_id, span.filter_type);
  }

  if (copy) {
    copy->join();
  } else {
    ReserveLarge(result.original_text, text.size());
    result.original_text = text;
  }
  result.filtered_text = buildFilteredText(ctx, text, spans, std::move(storage));
  result.spans = std::move(spans);
  result.context = ctx.context_id;
  result.redaction_map = take_map ? ctx.TakeRedactionMap() : ctx.GetRedactionMap();
  return result;
}

}  // namespace filtermanager
