// A Secret Service for tests on a private bus: collections, aliases, items,
// plain sessions and prompts, with locking, scripted prompt answers and
// failures on demand. It keeps what it stores in memory only.
#pragma once

#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "platform/dbus/testing/test_bus.h"

namespace secretsmanager::testing {

inline constexpr const char* kLoginCollection = "/org/freedesktop/secrets/collection/login";

class FakeSecretService {
 public:
  // How the service answers the next prompts.
  enum class PromptMode {
    kAccept,      // Completed(false, result)
    kDismiss,     // Completed(true, "")
    kSilent,      // no answer until CompletePrompt
    kShortBody,   // Completed with one value only
    kNotBool,     // Completed whose first value is not a boolean
    kNotVariant,  // Completed whose second value is not a variant
  };

  // Owns org.freedesktop.secrets on the bus at `address`, with an unlocked
  // collection "Login" at kLoginCollection behind the alias "default".
  static base::Result<std::unique_ptr<FakeSecretService>> Start(const std::string& address);
  // Leaves the bus before the state the handler reads goes away.
  ~FakeSecretService() { service_.reset(); }

  void RemoveAlias(const std::string& alias);
  // Locks every collection and item: the next Unlock asks through a prompt.
  void LockAll();
  void SetPromptMode(PromptMode mode);
  // Makes CreateCollection and Item.Delete answer with a prompt as well.
  void SetPromptForCreateAndDelete(bool on);
  // The next `count` calls of `member` (such as "GetSecret", or "Get Label" for
  // reads of one property) fail with `text`.
  void FailNext(const std::string& member, const std::string& text, int count = 1);

  // Stores an item as another program would.
  void PutItem(const std::string& service, const std::string& user, const std::string& secret);
  // The secret of the item with exactly these attributes, if there is one.
  std::optional<std::string> ItemSecret(const std::string& service, const std::string& user) const;
  std::size_t ItemCount() const;
  std::optional<std::string> ItemLabel(const std::string& service, const std::string& user) const;
  // Collection path to label.
  std::map<std::string, std::string> Collections() const;
  std::optional<std::string> Alias(const std::string& alias) const;
  // Method names in call order, such as "OpenSession" or "Get".
  std::vector<std::string> Calls() const;
  // Blocks until `member` was called `count` times in all; false when that has not
  // happened within a generous bound (a fault, not a slow machine).
  bool WaitForCalls(const std::string& member, std::size_t count);
  std::size_t OpenSessions() const;

  // Blocks until a prompt was shown (the Prompt method was called) and returns its path.
  std::string WaitForPrompt();
  // Answers a prompt that was shown in kSilent mode.
  void CompletePrompt(const std::string& prompt, bool dismissed);

 private:
  struct Item {
    std::string collection;
    std::string label;
    std::map<std::string, std::string> attributes;
    std::string secret;
    bool locked = false;
  };
  struct Collection {
    std::string label;
    bool locked = false;
  };
  // What a prompt does when it is accepted, and the result it reports.
  struct Pending {
    std::vector<std::string> unlock;
    std::string create_collection_label;
    std::string create_collection_alias;
    std::string delete_item;
  };

  FakeSecretService() = default;
  base::Result<std::vector<platform::dbus::Value>> Handle(
      const platform::dbus::testing::IncomingCall& call);
  base::Result<std::vector<platform::dbus::Value>> HandleUnlocked(
      const platform::dbus::testing::IncomingCall& call);
  std::string Resolve(const std::string& path) const;
  std::string NewPrompt(Pending pending);
  platform::dbus::Value FinishPrompt(const Pending& pending);
  void AnswerPrompt(const std::string& prompt, bool dismissed);
  std::string MakeCollection(const std::string& label, const std::string& alias);
  std::optional<std::string> FindItem(const std::map<std::string, std::string>& attributes) const;
  std::optional<std::string> ItemField(const std::string& service, const std::string& user,
                                       std::string Item::*field) const;

  std::unique_ptr<platform::dbus::testing::TestService> service_;
  mutable std::mutex mu_;
  std::condition_variable prompted_cv_;
  std::condition_variable called_cv_;
  std::map<std::string, Collection> collections_;
  std::map<std::string, std::string> aliases_;
  std::map<std::string, Item> items_;
  std::set<std::string> sessions_;
  std::map<std::string, Pending> prompts_;
  std::vector<std::string> shown_prompts_;
  std::size_t prompts_taken_ = 0;
  std::map<std::string, std::pair<std::string, int>> failures_;
  std::vector<std::string> calls_;
  PromptMode prompt_mode_ = PromptMode::kAccept;
  bool prompt_create_delete_ = false;
  int next_id_ = 1;
};

}  // namespace secretsmanager::testing
