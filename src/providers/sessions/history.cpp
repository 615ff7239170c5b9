/*
 * Shapes a conversation into the list of messages a turn sends. The public functions work on their
 * own copy of the list and hand it to in-place helpers. Cutting and summarising both end in
 * RepairFrom, unless they return early, because a cut can separate a tool call from its answer.
 * Offsets come from AfterSystem, so a leading system message stays out of the counting and the
 * repair. ShapeHistory chains the steps, and their order matters: summarise, cut, repair, then
 * strip media.
 */
#include "providers/sessions/history.h"

#include <algorithm>
#include <iterator>
#include <set>

namespace sessions {
namespace {

using schemas::ChatMessage;

bool HasMedia(const ChatMessage& m) {
  return std::any_of(m.content_parts.begin(), m.content_parts.end(), [](const auto& part) {
    return part.type == schemas::ContentTypeImage || part.type == schemas::ContentTypeAudio;
  });
}

bool IsUser(const ChatMessage& m) {
  return m.role == "user";
}

// Answers may not travel without their call, nor calls without their answers:
// services refuse both. Repairs m[from..] in place (a turn shapes its own
// snapshot, so nothing is copied): the window starts at the first user
// message; results of calls outside it, second results of a call, calls that
// nobody answered and unanswered calls at the end go.
void RepairFrom(Messages& m, std::size_t from) {
  const auto tail = [&m, from] { return m.begin() + static_cast<std::ptrdiff_t>(from); };
  m.erase(tail(), std::find_if(tail(), m.end(), IsUser));
  if (m.size() == from) return;

  // Ids are gathered over the whole window before anything is dropped, so keep can judge a call by
  // an answer that comes after it.
  std::set<std::string> announced;
  std::set<std::string> answered;
  for (auto it = tail(); it != m.end(); ++it) {
    for (const auto& call : it->tool_calls) {
      if (!call.id.empty()) announced.insert(call.id);
    }
    if (!it->tool_call_id.empty()) answered.insert(it->tool_call_id);
  }

  std::set<std::string> seen;
  auto keep = [&](const ChatMessage& msg) {
    if (!msg.tool_call_id.empty()) {
      // An id enters seen just when its call is in the window, so the first answer wins: in "A1[a]
      // T1(a) T2(a)" T2 goes.
      if (!announced.contains(msg.tool_call_id) || !seen.insert(msg.tool_call_id).second) {
        return false;
      }
    }
    // One answered call is enough to keep the message here; its unanswered calls are trimmed
    // further down.
    return msg.tool_calls.empty() ||
           std::any_of(msg.tool_calls.begin(), msg.tool_calls.end(), [&answered](const auto& call) {
             return !call.id.empty() && answered.contains(call.id);
           });
  };
  // Compacts in place: kept is the next free slot, and the check against i avoids moving a message
  // onto itself.
  std::size_t kept = from;
  for (std::size_t i = from; i < m.size(); ++i) {
    if (!keep(m[i])) continue;
    if (kept != i) m[kept] = std::move(m[i]);
    ++kept;
  }
  m.resize(kept);

  // Works backwards until the end is sound. Each pass either stops or removes at least one
  // message, so the loop ends. With "U1 A1[a,b] T1(a)" the run is T1, b is missing, and A1 goes
  // together with T1, leaving U1.
  while (m.size() > from) {
    const auto& last = m.back();
    if (!last.tool_calls.empty()) {
      m.pop_back();
      continue;
    }
    if (last.role != "tool") break;
    auto run_start = m.end();
    while (run_start != tail() && std::prev(run_start)->role == "tool")
      --run_start;
    // When no calling message stands right before the run, the run alone is erased and the next
    // pass looks at the new last message.
    if (run_start != tail() && !std::prev(run_start)->tool_calls.empty()) {
      std::set<std::string> run_ids;
      for (auto it = run_start; it != m.end(); ++it)
        run_ids.insert(it->tool_call_id);
      const auto& calls = std::prev(run_start)->tool_calls;
      if (std::all_of(calls.begin(), calls.end(), [&run_ids](const auto& call) {
            return call.id.empty() || run_ids.contains(call.id);
          })) {
        break;
      }
      --run_start;
    }
    m.erase(run_start, m.end());
  }
  // The first user message may itself have been dropped above, if it carried unanswered calls, so
  // the start is sought again.
  m.erase(tail(), std::find_if(tail(), m.end(), IsUser));

  // A kept message may still carry calls whose answers are not in what is
  // sent; those calls go (the text stays), and a message left with nothing
  // goes with them.
  std::set<std::string> sent_answers;
  // Collected afresh, since answered may still name answers that the loop above removed.
  for (auto it = tail(); it != m.end(); ++it) {
    if (!it->tool_call_id.empty()) sent_answers.insert(it->tool_call_id);
  }
  for (auto it = tail(); it != m.end(); ++it) {
    std::erase_if(it->tool_calls, [&sent_answers](const auto& call) {
      return call.id.empty() || !sent_answers.contains(call.id);
    });
  }
  m.erase(std::remove_if(tail(), m.end(),
                         [](const ChatMessage& msg) {
                           return msg.role == "assistant" && msg.tool_calls.empty() &&
                                  msg.content.empty() && msg.content_parts.empty() &&
                                  !msg.function_call;
                         }),
          m.end());
}

// Where the messages after a leading system message start.
std::size_t AfterSystem(const Messages& m) {
  return !m.empty() && m.front().role == "system" ? 1 : 0;
}

void KeepLast(Messages& m, int n) {
  const std::size_t from = AfterSystem(m);
  const std::size_t others = m.size() - from;
  if (n <= 0 || others == 0) {
    m.resize(from);
    return;
  }
  // The min keeps the unsigned subtraction from wrapping: 5 others with n = 2 drop 3, with n = 9
  // drop 0. The test for n <= 0 above must come before the cast, which would turn a negative n
  // into a huge count.
  const std::size_t drop = others - std::min(others, static_cast<std::size_t>(n));
  m.erase(m.begin() + static_cast<std::ptrdiff_t>(from),
          m.begin() + static_cast<std::ptrdiff_t>(from + drop));
  RepairFrom(m, from);
}

// May insert a message at the front, which shifts every index and invalidates iterators into m.
void AddSummary(Messages& m, const std::string& summary) {
  if (AfterSystem(m) == 0) m.insert(m.begin(), ChatMessage{.role = "system"});
  ChatMessage& system = m.front();
  const std::string text = "Summary of the earlier conversation:\n" + summary;
  // A system message made of parts gets the summary as a further part, and its content string is
  // left as it is.
  if (!system.content_parts.empty()) {
    system.content_parts.push_back(schemas::NewTextPart(text));
  } else {
    system.content += system.content.empty() ? text : "\n\n" + text;
  }
}

void Summarize(Messages& m, int n, const Summarizer& summarizer) {
  if (m.empty() || n <= 0 || !summarizer) return;
  const std::size_t from = AfterSystem(m);
  const std::size_t others = m.size() - from;
  const auto count = static_cast<std::size_t>(n);
  if (others < count) return;
  if (others > count) {
    const auto first = m.begin() + static_cast<std::ptrdiff_t>(from);
    const auto last = m.end() - static_cast<std::ptrdiff_t>(count);
    // The older messages leave the window anyway, so they are moved, not copied.
    const Messages older(std::make_move_iterator(first), std::make_move_iterator(last));
    m.erase(first, last);
    const std::string summary = summarizer(older);
    if (!summary.empty()) AddSummary(m, summary);
  }
  // The offset is computed again because AddSummary may have put in a system message. With the old
  // value 0, the repair would start at that message and erase it as standing before the first user
  // message.
  RepairFrom(m, AfterSystem(m));
}

void Normalize(Messages& m) {
  if (!m.empty()) RepairFrom(m, AfterSystem(m));
}

void StripMedia(Messages& m) {
  const auto latest = std::find_if(m.rbegin(), m.rend(),
                                   [](const auto& msg) { return IsUser(msg) && HasMedia(msg); });
  // Runs from the message just older than the latest one with media back to the start; without
  // such a message it does nothing.
  for (auto it = latest == m.rend() ? m.rend() : std::next(latest); it != m.rend(); ++it) {
    if (!IsUser(*it)) continue;
    std::erase_if(it->content_parts, [](const auto& part) {
      return part.type == schemas::ContentTypeImage || part.type == schemas::ContentTypeAudio;
    });
  }
}

}  // namespace

Messages KeepSystemPlusLastN(const Messages& messages, int n) {
  Messages m = messages;
  KeepLast(m, n);
  return m;
}

Messages SummarizeWhenLonger(const Messages& messages, int n, const Summarizer& summarizer) {
  Messages m = messages;
  Summarize(m, n, summarizer);
  return m;
}

Messages NormalizeForProvider(const Messages& messages) {
  Messages m = messages;
  Normalize(m);
  return m;
}

Messages StripMediaFromOlderMessages(const Messages& messages) {
  Messages m = messages;
  StripMedia(m);
  return m;
}

Messages ShapeHistory(Messages messages, const HistoryPolicy& policy) {
  if (policy.summarizer && policy.summarize_n && *policy.summarize_n > 0) {
    Summarize(messages, *policy.summarize_n, policy.summarizer);
  }
  // A negative count falls through to the default cap, while 0 is a real count and leaves just the
  // system message.
  if (policy.keep_last_n && *policy.keep_last_n >= 0) {
    KeepLast(messages, *policy.keep_last_n);
  } else if (messages.size() > static_cast<std::size_t>(kDefaultHistoryCap)) {
    KeepLast(messages, kDefaultHistoryCap);
  }
  // Needed even after the steps above, as a short history may have passed through them uncut and
  // unrepaired. Media comes last so that the latest user message with media is chosen among those
  // actually sent.
  Normalize(messages);
  StripMedia(messages);
  return messages;
}

}  // namespace sessions
