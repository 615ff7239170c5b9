// The keychain operations, each a fresh conversation with the Secret Service.
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>

#include "secretsmanager/secret_service.h"
#include "secretsmanager/secret_service_conversation.h"

namespace secretsmanager {

namespace {

using detail::SecretService;

constexpr const char* kContentType = "text/plain; charset=utf8";

std::map<std::string, std::string> ItemAttributes(std::string_view service, std::string_view user) {
  return {{"username", std::string(user)}, {"service", std::string(service)}};
}

// A session, closed again on every way out of the operation that opened it.
class OpenSession {
 public:
  OpenSession(SecretService& ss, std::string path) : ss_(ss), path_(std::move(path)) {}
  ~OpenSession() { ss_.CloseSession(path_); }
  OpenSession(const OpenSession&) = delete;
  OpenSession& operator=(const OpenSession&) = delete;
  const std::string& path() const { return path_; }

 private:
  SecretService& ss_;
  std::string path_;
};

// One prompt of a kind at a time (the unlock of one object, the making of the
// default keyring), shown once for every operation that needs it while it is
// up: an operation that needs what another is already asking for waits for
// that one and takes its outcome, and one that was already under way when such
// a prompt was refused takes that refusal rather than asking again. An
// operation begun after the answer asks anew. No lock is held while a prompt
// waits for the person.
class PromptGate {
 public:
  // Taken when an operation begins, before it first speaks to the service.
  using Ticket = std::uint64_t;
  Ticket Begin() {
    std::lock_guard lock(mu_);
    return answers_;
  }

  // Runs `ask` for `kind`, or takes the outcome of the run of it under way.
  base::Result<std::string> Share(const std::string& kind, Ticket since,
                                  const std::function<base::Result<std::string>()>& ask) {
    std::shared_ptr<Pending> pending;
    bool first = false;
    {
      std::lock_guard lock(mu_);
      if (auto r = refused_.find(kind); r != refused_.end() && r->second.answer > since)
        return r->second.outcome;
      auto& slot = pending_[kind];
      if (!slot) {
        slot = std::make_shared<Pending>();
        first = true;
      }
      pending = slot;
    }
    if (!first) {
      std::unique_lock lock(mu_);
      done_.wait(lock, [&] { return pending->done; });
      return pending->outcome;
    }
    base::Result<std::string> outcome = ask();
    {
      std::lock_guard lock(mu_);
      pending->outcome = outcome;
      pending->done = true;
      pending_.erase(kind);
      ++answers_;
      if (!outcome.ok() && IsPromptRefusal(outcome.error())) {
        refused_.insert_or_assign(kind, Refusal{answers_, outcome});
      } else {
        refused_.erase(kind);
      }
    }
    done_.notify_all();
    return outcome;
  }

  base::Status Unlock(SecretService& ss, const std::string& path, Ticket since) {
    auto outcome = Share("unlock " + path, since, [&]() -> base::Result<std::string> {
      TRY(ss.Unlock(path));
      return std::string();
    });
    if (!outcome.ok()) return std::move(outcome).error();
    return base::Ok();
  }

 private:
  struct Pending {
    bool done = false;
    base::Result<std::string> outcome = std::string();
  };
  struct Refusal {
    Ticket answer = 0;  // the count of answers once it was given
    base::Result<std::string> outcome = std::string();
  };
  std::mutex mu_;
  std::condition_variable done_;
  std::map<std::string, std::shared_ptr<Pending>> pending_;
  std::map<std::string, Refusal> refused_;
  Ticket answers_ = 0;
};

// A prompt the person was shown and did not accept, told with the keyring it was for.
base::Error NameKeyring(const SecretService& ss, base::Error error) {
  if (!IsPromptRefusal(error)) return error;
  const std::string name = ss.collection_label().empty() ? "default" : ss.collection_label();
  return base::Error::Wrap("Secret Service keyring \"" + name + "\" stays locked",
                           std::move(error));
}

class LinuxKeychain final : public KeyringProvider {
 public:
  LinuxKeychain(BusConnector connect, base::Timers& timers)
      : connect_(std::move(connect)), timers_(timers) {}

  base::Result<std::string> Get(std::string_view service, std::string_view user) override {
    const auto since = gate_.Begin();
    auto ss = TRY(SecretService::New(connect_, timers_));
    return Named(ss, [&]() -> base::Result<std::string> {
      const std::string item = TRY(FindItem(ss, service, user, since));
      const OpenSession session(ss, TRY(ss.OpenSession()));
      TRY(gate_.Unlock(ss, item, since));
      return ss.GetSecret(item, session.path());
    });
  }

  base::Status Set(std::string_view service, std::string_view user,
                   std::string_view password) override {
    const auto since = gate_.Begin();
    auto ss = TRY(SecretService::New(connect_, timers_));
    return Named(ss, [&]() -> base::Status {
      const OpenSession session(ss, TRY(ss.OpenSession()));
      const std::string collection = TRY(LoginCollection(ss, since));
      TRY(gate_.Unlock(ss, collection, since));
      const std::string label =
          "Key for '" + std::string(user) + "' on '" + std::string(service) + "'";
      return ss.CreateItem(collection, label, ItemAttributes(service, user), session.path(), "",
                           std::string(password), kContentType);
    });
  }

  base::Status Delete(std::string_view service, std::string_view user) override {
    const auto since = gate_.Begin();
    auto ss = TRY(SecretService::New(connect_, timers_));
    return Named(ss, [&]() -> base::Status {
      const std::string item = TRY(FindItem(ss, service, user, since));
      return ss.DeleteItem(item);
    });
  }

  base::Status DeleteAll(std::string_view service) override {
    if (service.empty()) return base::Error(ErrSecretNotFound);
    const auto since = gate_.Begin();
    auto ss = TRY(SecretService::New(connect_, timers_));
    return Named(ss, [&]() -> base::Status {
      const std::string collection = TRY(LoginCollection(ss, since));
      TRY(gate_.Unlock(ss, collection, since));
      const auto items = TRY(ss.SearchItems(collection, {{"service", std::string(service)}}));
      for (const std::string& item : items)
        TRY(ss.DeleteItem(item));
      return base::Ok();
    });
  }

  base::Result<std::vector<std::string>> Users(std::string_view service) override {
    const auto since = gate_.Begin();
    auto ss = TRY(SecretService::New(connect_, timers_));
    return Named(ss, [&]() -> base::Result<std::vector<std::string>> {
      // Without a default collection nothing was ever stored: nothing to list, and no reason
      // to ask the person for a keyring that a listing would only make.
      const auto found = ss.FindLoginCollection();
      if (!found) return std::vector<std::string>();
      const std::string collection = *found;
      TRY(gate_.Unlock(ss, collection, since));
      std::vector<std::string> users;
      for (const std::string& item :
           TRY(ss.SearchItems(collection, {{"service", std::string(service)}}))) {
        const auto attributes = TRY(ss.ItemAttributes(item));
        if (const auto user = attributes.find("username"); user != attributes.end())
          users.push_back(user->second);
      }
      return users;
    });
  }

 private:
  // Runs an operation's steps; a refused prompt comes back naming the keyring.
  template <typename F>
  static auto Named(const SecretService& ss, F steps) -> decltype(steps()) {
    auto result = steps();
    if (!result.ok()) return NameKeyring(ss, std::move(result).error());
    return result;
  }

  // The default collection; when there is none, the one made for it, with the
  // making (and its prompt) shared by every operation that finds none meanwhile.
  // Whoever makes it looks once more first: an operation that found none an
  // instant before another's keyring was made would otherwise make a second
  // one, asking the person again and moving the default away from the first.
  base::Result<std::string> LoginCollection(SecretService& ss, PromptGate::Ticket since) {
    if (auto found = ss.FindLoginCollection()) return *found;
    ss.set_collection_label(std::string(detail::kNewCollectionLabel));
    return gate_.Share("create default collection", since, [&ss]() -> base::Result<std::string> {
      if (auto found = ss.FindLoginCollection()) return *found;
      return ss.CreateLoginCollection();
    });
  }

  base::Result<std::string> FindItem(SecretService& ss, std::string_view service,
                                     std::string_view user, PromptGate::Ticket since) {
    const std::string collection = TRY(LoginCollection(ss, since));
    TRY(gate_.Unlock(ss, collection, since));
    const auto items = TRY(ss.SearchItems(collection, ItemAttributes(service, user)));
    if (items.empty()) return base::Error(ErrSecretNotFound);
    return items.front();
  }

  BusConnector connect_;
  base::Timers& timers_;
  PromptGate gate_;
};

}  // namespace

std::unique_ptr<KeyringProvider> NewLinuxKeychain(BusConnector connect, base::Timers& timers) {
  return std::make_unique<LinuxKeychain>(std::move(connect), timers);
}

base::Status ProbeSecretService(const BusConnector& connect, std::chrono::milliseconds timeout) {
  TRY(detail::SecretService::New(connect, base::SystemTimers(), timeout));
  return base::Ok();
}

}  // namespace secretsmanager
