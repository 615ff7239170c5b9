// The keychain operations, each a fresh conversation with the Secret Service.
#include <map>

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

class LinuxKeychain final : public KeyringProvider {
 public:
  LinuxKeychain(BusConnector connect, base::Timers& timers)
      : connect_(std::move(connect)), timers_(timers) {}

  base::Result<std::string> Get(std::string_view service, std::string_view user) override {
    auto ss = TRY(SecretService::New(connect_, timers_));
    const std::string item = TRY(FindItem(ss, service, user));
    const OpenSession session(ss, TRY(ss.OpenSession()));
    TRY(ss.Unlock(item));
    return ss.GetSecret(item, session.path());
  }

  base::Status Set(std::string_view service, std::string_view user,
                   std::string_view password) override {
    auto ss = TRY(SecretService::New(connect_, timers_));
    const OpenSession session(ss, TRY(ss.OpenSession()));
    const std::string collection = TRY(ss.GetLoginCollection());
    TRY(ss.Unlock(collection));
    const std::string label =
        "Key for '" + std::string(user) + "' on '" + std::string(service) + "'";
    return ss.CreateItem(collection, label, ItemAttributes(service, user), session.path(), "",
                         std::string(password), kContentType);
  }

  base::Status Delete(std::string_view service, std::string_view user) override {
    auto ss = TRY(SecretService::New(connect_, timers_));
    const std::string item = TRY(FindItem(ss, service, user));
    return ss.DeleteItem(item);
  }

  base::Status DeleteAll(std::string_view service) override {
    if (service.empty()) return base::Error(ErrSecretNotFound);
    auto ss = TRY(SecretService::New(connect_, timers_));
    const std::string collection = TRY(ss.GetLoginCollection());
    TRY(ss.Unlock(collection));
    const auto items = TRY(ss.SearchItems(collection, {{"service", std::string(service)}}));
    for (const std::string& item : items)
      TRY(ss.DeleteItem(item));
    return base::Ok();
  }

 private:
  static base::Result<std::string> FindItem(SecretService& ss, std::string_view service,
                                            std::string_view user) {
    const std::string collection = TRY(ss.GetLoginCollection());
    TRY(ss.Unlock(collection));
    const auto items = TRY(ss.SearchItems(collection, ItemAttributes(service, user)));
    if (items.empty()) return base::Error(ErrSecretNotFound);
    return items.front();
  }

  BusConnector connect_;
  base::Timers& timers_;
};

}  // namespace

std::unique_ptr<KeyringProvider> NewLinuxKeychain(BusConnector connect, base::Timers& timers) {
  return std::make_unique<LinuxKeychain>(std::move(connect), timers);
}

base::Status ProbeSecretService(const BusConnector& connect) {
  TRY(detail::SecretService::New(connect, base::SystemTimers()));
  return base::Ok();
}

}  // namespace secretsmanager
