// An in-memory KeyringProvider for the vault tests, with failures on demand and
// a hook that can hold a read in flight.
#pragma once

#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "secretsmanager/keyring.h"

namespace secretsmanager::testing {

class FakeKeyring final : public KeyringProvider {
 public:
  using Key = std::pair<std::string, std::string>;  // service, user

  base::Status Delete(std::string_view service, std::string_view user) override {
    std::lock_guard lock(mu_);
    if (delete_error) return *delete_error;
    if (items_.erase(Key(service, user)) == 0) return base::Error(ErrSecretNotFound);
    return base::Ok();
  }

  base::Status DeleteAll(std::string_view service) override {
    std::lock_guard lock(mu_);
    if (service.empty()) return base::Error(ErrSecretNotFound);
    std::erase_if(items_, [&](const auto& item) { return item.first.first == service; });
    return base::Ok();
  }

  base::Result<std::string> Get(std::string_view service, std::string_view user) override {
    std::function<void()> hook;
    base::Result<std::string> answer = base::Error(ErrSecretNotFound);
    {
      std::lock_guard lock(mu_);
      ++gets_;
      hook = on_get;
      const auto it = items_.find(Key(service, user));
      if (get_error) {
        answer = *get_error;
      } else if (it != items_.end()) {
        answer = it->second;
      }
    }
    // The answer is fixed before the hook runs, as a read on the wire would be.
    if (hook) hook();
    return answer;
  }

  base::Status Set(std::string_view service, std::string_view user,
                   std::string_view password) override {
    std::lock_guard lock(mu_);
    ++sets_;
    if (set_error) return *set_error;
    items_[Key(service, user)] = std::string(password);
    return base::Ok();
  }

  base::Result<std::vector<std::string>> Users(std::string_view service) override {
    std::lock_guard lock(mu_);
    if (users_error) return *users_error;
    std::vector<std::string> users;
    for (const auto& [key, secret] : items_)
      if (key.first == service) users.push_back(key.second);
    return users;
  }

  void Put(std::string service, std::string user, std::string secret) {
    std::lock_guard lock(mu_);
    items_[Key(std::move(service), std::move(user))] = std::move(secret);
  }
  std::optional<std::string> Item(const std::string& service, const std::string& user) const {
    std::lock_guard lock(mu_);
    const auto it = items_.find(Key(service, user));
    if (it == items_.end()) return std::nullopt;
    return it->second;
  }
  int gets() const {
    std::lock_guard lock(mu_);
    return gets_;
  }
  int sets() const {
    std::lock_guard lock(mu_);
    return sets_;
  }

  // Set before use; each makes every call of its operation fail until cleared.
  std::optional<base::Error> get_error;
  std::optional<base::Error> set_error;
  std::optional<base::Error> delete_error;
  std::optional<base::Error> users_error;
  // Runs inside every Get after its answer is fixed, outside the fake's lock.
  std::function<void()> on_get;

 private:
  mutable std::mutex mu_;
  std::map<Key, std::string> items_;
  int gets_ = 0;
  int sets_ = 0;
};

}  // namespace secretsmanager::testing
