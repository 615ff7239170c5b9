// Privacy filters: find personal data in a text and replace it.
//
// A run takes a Policy (which detectors run, with which strategies), a text and
// a context and document id, and gives a FilterResult: the filtered text, the
// spans found and a redaction map from which FilterResult::Unredact puts the
// replaced values back. Positions are byte offsets into UTF-8 text.
#pragma once

#include "filtermanager/aho_corasick.h"       // AhoCorasick
#include "filtermanager/anonymizers.h"        // the fake-value generators
#include "filtermanager/context.h"            // FilterContext, AnonymizationCache, RedactionMap
#include "filtermanager/custom_filters.h"     // DictionaryFilter, IdentifierFilter
#include "filtermanager/custom_list.h"        // CustomListFilter
#include "filtermanager/disambiguator.h"      // SpanDisambiguator, DisambiguationCache
#include "filtermanager/entity_classifier.h"  // EntityClassifier
#include "filtermanager/filter.h"             // Filter, Anonymizer
#include "filtermanager/filter_result.h"      // FilterResult
#include "filtermanager/name_filter.h"        // NameFilter
#include "filtermanager/name_lists.h"         // name lists and resource files
#include "filtermanager/pattern_filters.h"    // the thirteen pattern detectors
#include "filtermanager/policy.h"             // Policy
#include "filtermanager/registry.h"           // FilterRegistry
#include "filtermanager/service.h"            // FilterService
#include "filtermanager/strategy.h"           // StrategyApplier
#include "filtermanager/types.h"              // FilterType, Span, FilterConfig, FilterStrategy, ...
#include "filtermanager/validators.h"         // the check-digit rules
#include "filtermanager/word_index.h"         // WordIndex, isWordBoundary
