/*
 * Serves scripted replies over local HTTP and records what arrives. Handle runs for each request:
 * it records it, calls the hook, picks the next reply and either sends it whole or hands it to a
 * stream thread that RunStream drives step by step. Those threads sleep on one condition variable,
 * woken by a delay running out, a gate release, a closed client or the destructor. The mutex in
 * State guards the script, the records and the stream list, so code that may call back into the
 * server or wait for a stream thread must take care not to hold it needlessly.
 */
#include "providers/testing/fake_server.h"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <condition_variable>
#include <cstdint>
#include <list>
#include <map>
#include <mutex>
#include <set>
#include <stop_token>
#include <thread>

#include "base/text.h"
#include "platform/http/server.h"
#include "schemas/base64.h"

namespace providers::testing {

namespace http = platform::http;

namespace {

// Raw bytes replace the whole event. Otherwise data "a\nb" becomes two data lines, and the blank
// line added at the end closes the event. Data that is set but empty still gives one data line,
// while unset data gives none.
std::string EventText(const StreamStep& step) {
  if (!step.raw.empty()) return step.raw;
  std::string out;
  if (!step.event.empty()) out += "event: " + step.event + "\n";
  if (!step.id.empty()) out += "id: " + step.id + "\n";
  if (step.data) {
    std::string_view data = *step.data;
    for (;;) {
      const std::size_t nl = data.find('\n');
      out += "data: ";
      out += data.substr(0, nl);
      out += '\n';
      if (nl == std::string_view::npos) break;
      data.remove_prefix(nl + 1);
    }
  }
  return out + "\n";
}

constexpr std::string_view kCount = "{{n}}";

std::string Counted(std::string text, int n) {
  const std::string count = std::to_string(n);
  // The search resumes behind the inserted number, so text already written is not scanned again.
  for (std::size_t at = text.find(kCount); at != std::string::npos;
       at = text.find(kCount, at + count.size()))
    text.replace(at, kCount.size(), count);
  return text;
}

}  // namespace

std::optional<std::string> RecordedRequest::Header(std::string_view name) const {
  for (const auto& [n, v] : headers)
    if (base::EqualFoldASCII(n, name)) return v;
  return std::nullopt;
}

struct FakeServer::State {
  std::mutex mu;
  std::condition_variable_any cv;
  std::map<std::string, std::vector<Reply>> routes;
  std::map<std::string, std::size_t> used;
  std::vector<RecordedRequest> requests;
  std::size_t keep_requests = SIZE_MAX;
  std::function<void(const RecordedRequest&)> on_request;
  std::set<std::string> released;
  struct Running {
    // The stream's thread holds this flag too and sets it as its last step under the lock, so the
    // flag tells when joining will be quick.
    std::shared_ptr<std::atomic<bool>> finished;
    std::jthread thread;
  };
  std::list<Running> streams;
  bool stopping = false;
  std::unique_ptr<http::Server> server;
  std::thread serving;

  std::optional<Reply> Next(const http::Request& req) {
    std::lock_guard lock(mu);
    // A route naming the method wins over one with the path alone. The query string plays no part
    // in the match.
    auto it = routes.find(req.method + " " + req.path);
    if (it == routes.end()) it = routes.find(req.path);
    // A method route with an empty list ends the search here; the path-only route is not tried
    // after it.
    if (it == routes.end() || it->second.empty()) return std::nullopt;
    std::size_t& n = used[it->first];
    // With two replies, requests get index 0, then 1, then 1 again. The counter belongs to the
    // matched key, so a method route and a path route advance separately.
    const Reply& reply = it->second[std::min(n, it->second.size() - 1)];
    ++n;
    return reply;
  }

  // Waits until `until` holds, the stream is stopped or `delay` passed (when
  // given); false when the stream must end.
  bool Wait(std::stop_token stop, std::optional<std::chrono::milliseconds> delay,
            const std::function<bool()>& until) {
    std::unique_lock lock(mu);
    if (delay) {
      cv.wait_for(lock, stop, *delay, until);
    } else {
      cv.wait(lock, stop, until);
    }
    // True covers both a delay that ran out and a condition that came true, so callers check again
    // whether the client has gone.
    return !stop.stop_requested();
  }

  void RunStream(std::stop_token stop, const Reply& reply, const http::ResponseWriterPtr& w) {
    for (const StreamStep& step : reply.stream.value()) {
      const std::string text = EventText(step);
      const bool counted = text.find(kCount) != std::string::npos;
      // A repeat of 0 or less has no end of its own; only a return inside the loop finishes it.
      for (int n = 0; step.repeat <= 0 || n < step.repeat; ++n) {
        if (stop.stop_requested()) return;
        auto closed = [&] { return w->Closed(); };
        if (step.delay.count() > 0 && (!Wait(stop, step.delay, closed) || w->Closed())) return;
        // A client that leaves also ends the gate wait, hence the second look at Closed before
        // going on.
        if (!step.gate.empty() && (!Wait(stop, std::nullopt, [&] {
              return w->Closed() || released.contains(step.gate);
            }) || w->Closed()))
          return;
        if (step.drop) return w->Drop();
        if (step.stall) {
          Wait(stop, std::nullopt, closed);
          return;
        }
        if (!w->Write(counted ? Counted(text, n) : text)) return;
      }
    }
    w->End();
  }

  void Handle(http::Request& req, const http::ResponseWriterPtr& w) {
    RecordedRequest rec{req.method, req.path, req.query, req.headers.fields(), req.body};
    std::function<void(const RecordedRequest&)> hook;
    {
      std::lock_guard lock(mu);
      requests.push_back(rec);
      // With a limit of 2 and three records, the oldest one goes. The default limit is the largest
      // size, so nothing is dropped until a test sets one.
      if (requests.size() > keep_requests)
        requests.erase(requests.begin(),
                       requests.end() - static_cast<std::ptrdiff_t>(keep_requests));
      // Copied so that it runs after the lock is released: a hook may call Release, Script or
      // Requests, which take the same mutex and would otherwise deadlock.
      hook = on_request;
    }
    if (hook) hook(rec);
    // Chosen after the hook has run, so a hook that scripts this route decides the reply to this
    // very request.
    std::optional<Reply> reply = Next(req);
    if (!reply) {
      base::Json body = {
          {"error", {{"message", "no scripted reply for " + req.method + " " + req.path}}}};
      w->Send(404, "application/json", base::ToJsonText(body));
      return;
    }
    std::string type;
    for (const auto& [name, value] : reply->headers) {
      if (base::EqualFoldASCII(name, "Content-Type")) {
        type = value;
      } else {
        w->SetHeader(name, value);
      }
    }
    if (!reply->stream) {
      w->Send(reply->status, type, reply->body);
      return;
    }
    w->StartStream(reply->status, type.empty() ? "text/event-stream" : type);
    // The handler must not block, so each stream runs on a thread of its own.
    w->OnClose([this] { cv.notify_all(); });
    std::lock_guard lock(mu);
    // Once the destructor has set this flag no thread may be added, because it then walks the list
    // without the lock.
    if (stopping) return w->End();
    // Threads of ended streams go, so a long-running fake does not gather them.
    std::erase_if(streams, [](const Running& r) { return r.finished->load(); });
    auto finished = std::make_shared<std::atomic<bool>>(false);
    streams.push_back({finished, std::jthread([this, reply = std::move(*reply), w,
                                               finished](std::stop_token stop) {
                         RunStream(stop, reply, w);
                         {
                           // Set under the lock so that StreamsEnded cannot test the flag, miss
                           // the change and then sleep through the notification.
                           std::lock_guard done(mu);
                           *finished = true;
                         }
                         cv.notify_all();
                       })});
  }
};

base::Result<std::unique_ptr<FakeServer>> FakeServer::Start(int port) {
  std::unique_ptr<FakeServer> fake(new FakeServer());
  auto state = std::make_shared<State>();
  // Set before Listen can fail, because the early return destroys the object and its destructor
  // uses the state.
  fake->state_ = state;
  http::ServerOptions options;
  options.address = "127.0.0.1:" + std::to_string(port);
  options.body_limit = 256u << 20;
  // A raw pointer, because the state owns the server and its handler; a shared one held there
  // would keep the state alive for good.
  State* raw = state.get();
  state->server = std::make_unique<http::Server>(
      options,
      [raw](http::Request& req, const http::ResponseWriterPtr& w) { raw->Handle(req, w); });
  // Binding comes before the serving thread, so a port that is taken is reported to the caller
  // with no thread running.
  TRY_WRAP("fake provider server", state->server->Listen());
  state->serving = std::thread([raw] { (void)raw->server->Serve(); });
  return fake;
}

FakeServer::~FakeServer() {
  {
    // Streams are told to stop first, since one that stalls or waits at a gate could otherwise
    // block the join below.
    std::lock_guard lock(state_->mu);
    state_->stopping = true;
    for (auto& r : state_->streams)
      r.thread.request_stop();
  }
  state_->cv.notify_all();
  // Joined without the lock, because each stream thread takes it to mark itself finished. The
  // server shuts down only after the streams have stopped using their writers.
  for (auto& r : state_->streams)
    if (r.thread.joinable()) r.thread.join();
  (void)state_->server->Shutdown(std::chrono::steady_clock::now() + std::chrono::seconds(5));
  if (state_->serving.joinable()) state_->serving.join();
}

void FakeServer::Script(const std::string& route, std::vector<Reply> replies) {
  std::lock_guard lock(state_->mu);
  state_->routes[route] = std::move(replies);
  // Forgetting the count makes the new list start at its first reply.
  state_->used.erase(route);
}

int FakeServer::port() const {
  return state_->server->port();
}

std::string FakeServer::URL(std::string_view path) const {
  return "http://127.0.0.1:" + std::to_string(port()) + std::string(path);
}

std::vector<RecordedRequest> FakeServer::Requests() const {
  std::lock_guard lock(state_->mu);
  return state_->requests;
}

void FakeServer::KeepNewestRequests(std::size_t count) {
  std::lock_guard lock(state_->mu);
  // Records already held are trimmed when the next request arrives, not here.
  state_->keep_requests = count;
}

void FakeServer::OnRequest(std::function<void(const RecordedRequest&)> fn) {
  std::lock_guard lock(state_->mu);
  state_->on_request = std::move(fn);
}

void FakeServer::Release(const std::string& gate) {
  {
    std::lock_guard lock(state_->mu);
    state_->released.insert(gate);
  }
  state_->cv.notify_all();
}

bool FakeServer::StreamsEnded(std::chrono::milliseconds bound) {
  std::unique_lock lock(state_->mu);
  // With no streams in the list this is true at once. Ended ones stay listed until a later stream
  // starts, and count as finished.
  return state_->cv.wait_for(lock, bound, [this] {
    return std::all_of(state_->streams.begin(), state_->streams.end(),
                       [](const State::Running& r) { return r.finished->load(); });
  });
}

namespace {

std::string TextOrJson(const base::Json& v) {
  // A JSON string gives its bare text without quotes; other values give their JSON text.
  return v.is_string() ? v.get<std::string>() : base::ToJsonText(v);
}

base::Result<StreamStep> StepFromJson(const base::Json& j) {
  if (!j.is_object()) return base::Error("an event is not a JSON object");
  StreamStep step;
  step.event = j.value("event", "");
  step.id = j.value("id", "");
  if (auto it = j.find("data"); it != j.end()) step.data = TextOrJson(*it);
  step.raw = j.value("raw", "");
  step.gate = j.value("gate", "");
  step.drop = j.value("drop", false);
  step.stall = j.value("stall", false);
  step.repeat = j.value("repeat", 1);
  if (auto it = j.find("delay"); it != j.end()) {
    auto d = TRY_WRAP("event delay", base::ParseDuration(it->get<std::string>()));
    // The cast cuts off fractions, so a delay below one millisecond becomes 0 and RunStream does
    // not wait.
    step.delay = std::chrono::duration_cast<std::chrono::milliseconds>(d);
  }
  return step;
}

base::Result<Reply> ReplyFromJson(const base::Json& j) {
  if (!j.is_object()) return base::Error("a reply is not a JSON object");
  Reply reply;
  reply.status = j.value("status", 200);
  if (auto it = j.find("headers"); it != j.end())
    for (const auto& [name, value] : it->items())
      reply.headers.emplace_back(name, TextOrJson(value));
  if (auto it = j.find("body"); it != j.end()) reply.body = TextOrJson(*it);
  // Read after the plain body, so it wins when a reply has both.
  if (auto it = j.find("body_base64"); it != j.end()) {
    auto bytes = TRY_WRAP("body_base64", schemas::DecodeBase64(it->get<std::string>()));
    reply.body.assign(bytes.begin(), bytes.end());
  }
  if (auto it = j.find("events"); it != j.end()) {
    // Set even for an empty event list, which makes the reply a stream that opens and ends without
    // an event.
    reply.stream.emplace();
    for (const auto& ev : *it)
      reply.stream->push_back(TRY(StepFromJson(ev)));
  }
  return reply;
}

}  // namespace

base::Status FakeServer::ScriptJson(const base::Json& script) {
  // The helpers above let a value of the wrong JSON type throw; it is caught here and returned as
  // an error.
  try {
    const base::Json* routes = base::FindKey(script, "routes");
    if (routes == nullptr || !routes->is_object())
      return base::Error("script: \"routes\" is missing or not an object");
    for (const auto& [route, list] : routes->items()) {
      if (!list.is_array()) return base::Error("script: replies of " + route + " are not a list");
      std::vector<Reply> replies;
      for (const auto& r : list)
        replies.push_back(TRY_WRAP("script: " + route, ReplyFromJson(r)));
      // Each route takes effect as soon as its own list is read, so an error in a later route
      // leaves the earlier ones scripted.
      Script(route, std::move(replies));
    }
    return base::Ok();
  } catch (const base::Json::exception& e) {
    return base::Error(std::string("script: ") + e.what());
  }
}

}  // namespace providers::testing
