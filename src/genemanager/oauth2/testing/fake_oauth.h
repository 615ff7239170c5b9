// Stand-ins for what a sign-in talks to outside the process, all on
// 127.0.0.1: an authorization and token server that plays a consenting (or
// refusing) person and issues numbered tokens, a browser that follows its
// redirects as a real one would, and a manual clock that tells when a timer
// was set.
#pragma once

#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "base/json.h"
#include "base/result.h"
#include "base/timers.h"
#include "genemanager/oauth2/oauth2.h"
#include "platform/http/server.h"

namespace genemanager::oauth2::testing {

using Params = std::map<std::string, std::string>;

// "a=1&b=2" into its first values, percent-decoded ("+" is a space).
Params ParseQuery(std::string_view query);

// Serves /authorize (a redirect back to the client), /token (codes and
// refresh tokens for numbered tokens "at-N", "rt-N") and /api (answers the
// request's "Authorization" header, or "<none>").
class FakeAuthServer {
 public:
  // How /authorize answers.
  enum class Consent { kGranted, kWrongState, kNoState, kRefused, kNoRedirect };

  struct Options {
    std::string client_secret = "shh";
    // "expires_in" of every token answer; null leaves it out.
    base::Json expires_in = 3600;
    std::string token_type = "bearer";
    bool refresh_tokens = true;
    // Status and body of code and of refresh answers, when set.
    std::optional<std::pair<int, std::string>> code_answer;
    std::optional<std::pair<int, std::string>> refresh_answer;
    // /token never answers while the server runs.
    bool hold_token = false;
    // Access tokens of the implicit flow get this appended.
    std::string implicit_suffix;
    Consent consent = Consent::kGranted;
    // /authorize requests are held until this many arrived.
    int hold_authorize_until = 0;
  };

  explicit FakeAuthServer(Options options);
  FakeAuthServer() : FakeAuthServer(Options{}) {}
  ~FakeAuthServer();
  FakeAuthServer(const FakeAuthServer&) = delete;
  FakeAuthServer& operator=(const FakeAuthServer&) = delete;

  std::string URL(std::string_view path) const;
  void SetOptions(Options options);

  // The queries of /authorize and the forms posted to /token, in arrival order.
  std::vector<Params> Authorizations() const;
  std::vector<Params> TokenRequests() const;
  // The most /authorize requests held at one time.
  int MaxHeld() const;
  // Waits until `n` token requests arrived.
  void WaitTokenRequests(std::size_t n) const;
  // The OAuth2 settings of a client of this server.
  OAuth2Config Config(std::string flow) const;

  struct State;

 private:
  std::shared_ptr<State> state_;
  std::unique_ptr<platform::http::Server> server_;
};

// Opens addresses as the person's browser would: follows the authorization
// server's redirect to the loopback listener and, for a token in the
// address's fragment, does what the relay page's script does.
class FakeBrowser {
 public:
  struct Page {
    int status = 0;
    std::string url;
    std::string body;
  };

  ~FakeBrowser();
  // The launcher to put into an OAuth2Environment.
  std::function<base::Status(const std::string&)> Launcher();
  // A launcher that only records the address, as when no browser comes back.
  std::function<base::Status(const std::string&)> DeadLauncher();

  std::vector<std::string> Opened() const;
  // Waits until `n` addresses were opened, then the first of them.
  std::string WaitOpened(std::size_t n) const;
  // Waits until `n` sign-ins ended in a page (or a failed visit), then the pages.
  std::vector<Page> WaitVisits(std::size_t n) const;

 private:
  void Visit(std::string url);

  mutable std::mutex mu_;
  mutable std::condition_variable cv_;
  std::vector<std::string> opened_;
  std::vector<Page> pages_;
  std::vector<std::thread> threads_;
};

// What a client tells its refresh callbacks, for tests to wait on.
class RefreshReports {
 public:
  // Callbacks for OAuth2ClientSettings that record here.
  TokenRefreshFunc OnRefresh();
  std::function<void(const base::Error&)> OnSignedOut();
  // Waits until `n` reports arrived; each is the new access token or "error: <text>".
  std::vector<std::string> Wait(std::size_t n) const;
  // Waits for the sign-out; its error text.
  std::string WaitSignedOut() const;

 private:
  mutable std::mutex mu_;
  mutable std::condition_variable cv_;
  std::vector<std::string> reports_;
  std::optional<std::string> signed_out_;
};

// A manual clock that records the moments timers were set for.
class RecordingTimers final : public base::Timers {
 public:
  base::TimePoint Now() const override { return clock_.Now(); }
  Id Schedule(base::TimePoint at, std::function<void()> fn) override;
  void Cancel(Id id) override { clock_.Cancel(id); }
  void Advance(base::Nanos by) { clock_.Advance(by); }
  // Waits until `n` timers were set in all, then their moments.
  std::vector<base::TimePoint> WaitScheduled(std::size_t n) const;

 private:
  base::ManualTimers clock_;
  mutable std::mutex mu_;
  mutable std::condition_variable cv_;
  std::vector<base::TimePoint> scheduled_;
};

}  // namespace genemanager::oauth2::testing
