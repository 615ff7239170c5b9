// One conversation with the Secret Service; used only by the keychain.
//
// Spoken over plain D-Bus (platform/dbus) rather than through libsecret: the keychain
// must choose the session algorithm ("plain"), where the login collection is looked up
// and how a prompt is waited for and given up, all of which libsecret decides for itself.
#pragma once

#include <chrono>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/context.h"
#include "base/result.h"
#include "platform/dbus/connection.h"
#include "secretsmanager/secret_service.h"

namespace secretsmanager::detail {

inline constexpr std::string_view kNewCollectionLabel = "Default keyring";

// An object path that is empty or "/" stands for none (no prompt, collection or session).
bool IsNone(std::string_view path);

class SecretService {
 public:
  // Takes the bus and checks that the service answers within `probe_timeout`.
  static base::Result<SecretService> New(
      const BusConnector& connect, base::Timers& timers,
      std::chrono::milliseconds probe_timeout = platform::dbus::kCallTimeout);

  base::Result<std::string> OpenSession();
  // Closes a session; its outcome does not matter to anyone.
  void CloseSession(const std::string& session);
  // The default collection; none when there is none yet.
  std::optional<std::string> FindLoginCollection();
  // Makes the default collection, kNewCollectionLabel, which may ask the person.
  base::Result<std::string> CreateLoginCollection();
  // The label of the collection found or made ("" before).
  const std::string& collection_label() const { return label_; }
  // For a collection another conversation made.
  void set_collection_label(std::string label) { label_ = std::move(label); }
  base::Result<std::string> CreateCollection(const std::string& label, const std::string& alias);
  // Unlocks a collection or an item, through the service's prompt when it asks for one.
  base::Status Unlock(const std::string& path);
  base::Status CreateItem(const std::string& collection, const std::string& label,
                          const std::map<std::string, std::string>& attributes,
                          const std::string& session, std::string parameters, std::string value,
                          const std::string& content_type);
  base::Result<std::vector<std::string>> SearchItems(
      const std::string& collection, const std::map<std::string, std::string>& attributes);
  base::Result<std::map<std::string, std::string>> ItemAttributes(const std::string& item);
  base::Result<std::string> GetSecret(const std::string& item, const std::string& session);
  base::Status DeleteItem(const std::string& item);
  // Shows a prompt and waits up to 2 minutes for its answer; the answer's
  // result value, or nothing for a prompt path that is none.
  base::Result<std::optional<platform::dbus::Value>> HandlePrompt(const std::string& prompt);

 private:
  SecretService(std::shared_ptr<platform::dbus::Connection> conn, base::Timers& timers)
      : conn_(std::move(conn)), timers_(&timers) {}
  base::Result<std::vector<platform::dbus::Value>> Call(std::string_view path,
                                                        std::string_view member,
                                                        std::vector<platform::dbus::Value> args,
                                                        std::string_view reply = {});

  std::shared_ptr<platform::dbus::Connection> conn_;
  base::Timers* timers_;
  std::string label_;
};

}  // namespace secretsmanager::detail
