// One conversation with the Secret Service: the protocol steps the keychain
// operations are made of.
#include "secretsmanager/secret_service_conversation.h"

#include <chrono>

namespace secretsmanager::detail {
namespace {

using platform::dbus::Value;

constexpr std::string_view kBusName = "org.freedesktop.secrets";
constexpr std::string_view kServicePath = "/org/freedesktop/secrets";
// Used when ReadAlias fails or names no collection.
constexpr std::string_view kDefaultAliasPath = "/org/freedesktop/secrets/aliases/default";
constexpr std::string_view kPromptInterface = "org.freedesktop.Secret.Prompt";
constexpr auto kPromptTimeout = std::chrono::minutes(2);

// The element type is given apart from the items, since a D-Bus array has a typed signature even
// when it is empty.
Value PathList(const std::vector<std::string>& paths) {
  std::vector<Value> items;
  for (const auto& p : paths)
    items.push_back(Value::ObjectPath(p));
  return Value::Array("o", std::move(items));
}

// Runs `fn` when the scope ends, on every way out.
template <typename F>
class Finally {
 public:
  // What fn refers to must be declared before the guard, so that it is still alive when the
  // guard's destructor runs. Copying is off so that fn runs once.
  explicit Finally(F fn) : fn_(std::move(fn)) {}
  ~Finally() { fn_(); }
  Finally(const Finally&) = delete;
  Finally& operator=(const Finally&) = delete;

 private:
  F fn_;
};

}  // namespace

// A D-Bus object path cannot be empty, so the Secret Service answers "/" where it has no object or
// needs no prompt.
bool IsNone(std::string_view path) {
  return path.empty() || path == "/";
}

base::Result<SecretService> SecretService::New(const BusConnector& connect, base::Timers& timers,
                                               std::chrono::milliseconds probe_timeout) {
  auto conn = TRY_WRAP("failed to connect to session bus", connect());
  // Only the success of this read matters; the collections themselves are dropped. probe_timeout
  // bounds this read and not the later calls.
  TRY_WRAP("secret service not available",
           conn->GetProperty(kBusName, kServicePath, "org.freedesktop.Secret.Service",
                             "Collections", probe_timeout));
  return SecretService(std::move(conn), timers);
}

// The reply signature and the way a caller takes the reply apart must change together: with
// "(vo)", for example, OpenSession finds its path at index 1.
base::Result<std::vector<Value>> SecretService::Call(std::string_view path, std::string_view member,
                                                     std::vector<Value> args,
                                                     std::string_view reply) {
  return conn_->Call(kBusName, path, member, std::move(args), reply);
}

// The "plain" algorithm agrees on no encryption, so the output at index 0 is not needed and
// GetSecret can return the secret's bytes as they came.
base::Result<std::string> SecretService::OpenSession() {
  auto reply = TRY_WRAP("failed to open session",
                        Call(kServicePath, "org.freedesktop.Secret.Service.OpenSession",
                             {Value::String("plain"), Value::Variant(Value::String(""))}, "(vo)"));
  const std::string& session = *reply.at(1).AsObjectPath();
  if (IsNone(session)) return base::Error("failed to open session: invalid session path");
  return session;
}

// The result is dropped because this is called from a destructor, which has no way to report it.
void SecretService::CloseSession(const std::string& session) {
  (void)Call(session, "org.freedesktop.Secret.Session.Close", {});
}

// A failed ReadAlias is not an error here: the alias path itself is tried next. The result is
// empty when the label of the chosen path cannot be read, and callers take that as having no
// default collection.
std::optional<std::string> SecretService::FindLoginCollection() {
  std::string collection(kDefaultAliasPath);
  auto alias = Call(kServicePath, "org.freedesktop.Secret.Service.ReadAlias",
                    {Value::String("default")}, "(o)");
  if (alias.ok() && !IsNone(*alias->front().AsObjectPath())) {
    collection = *alias->front().AsObjectPath();
  }
  // This read does two jobs: it shows that the collection exists, and it gives the name used when
  // a refused prompt is reported.
  auto label =
      conn_->GetProperty(kBusName, collection, "org.freedesktop.Secret.Collection", "Label");
  if (!label.ok()) return std::nullopt;
  label_ = label->AsText() != nullptr ? *label->AsText() : "";
  return collection;
}

base::Result<std::string> SecretService::CreateLoginCollection() {
  // Set before the call, so that a prompt refused during the making is told with the new keyring's
  // name.
  label_ = std::string(kNewCollectionLabel);
  return TRY_WRAP("login collection unavailable and failed to create",
                  CreateCollection(label_, "default"));
}

// The service answers with a collection and a prompt, one of which is usually "/". Given ("/",
// "/prompt/1"), the prompt is shown and the path in its result becomes the collection; given a
// collection and "/", that path is returned at once.
base::Result<std::string> SecretService::CreateCollection(const std::string& label,
                                                          const std::string& alias) {
  auto reply = TRY_WRAP(
      "failed to create collection",
      Call(kServicePath, "org.freedesktop.Secret.Service.CreateCollection",
           {Value::VariantDict({{"org.freedesktop.Secret.Collection.Label", Value::String(label)}}),
            Value::String(alias)},
           "(oo)"));
  std::string collection = *reply.at(0).AsObjectPath();
  const std::string& prompt = *reply.at(1).AsObjectPath();
  if (!IsNone(prompt)) {
    auto result = TRY_WRAP("create collection prompt failed", HandlePrompt(prompt));
    if (result && result->AsObjectPath() != nullptr && !IsNone(*result->AsObjectPath())) {
      collection = *result->AsObjectPath();
    }
  }
  // Also catches a prompt that was accepted but whose result held no usable path, since collection
  // is then still the "/" of the first reply.
  if (IsNone(collection)) {
    return base::Error("failed to create collection: invalid collection path returned");
  }
  return collection;
}

// Takes the path of an item as well as of a collection. An object that is already open needs no
// prompt, so calling this again costs one round trip and does not disturb the person.
base::Status SecretService::Unlock(const std::string& path) {
  auto reply = TRY_WRAP(
      "failed to unlock collection",
      Call(kServicePath, "org.freedesktop.Secret.Service.Unlock", {PathList({path})}, "(aoo)"));
  const std::string& prompt = *reply.at(1).AsObjectPath();
  if (!IsNone(prompt)) TRY_WRAP("unlock prompt failed", HandlePrompt(prompt));
  return base::Ok();
}

// The secret travels as a struct of session, parameters, value and content type, in that order,
// the same layout GetSecret reads. The final true asks the service to replace an item with the
// same attributes, so storing a key twice leaves one item.
base::Status SecretService::CreateItem(const std::string& collection, const std::string& label,
                                       const std::map<std::string, std::string>& attributes,
                                       const std::string& session, std::string parameters,
                                       std::string value, const std::string& content_type) {
  auto reply = TRY_WRAP(
      "failed to create item",
      Call(collection, "org.freedesktop.Secret.Collection.CreateItem",
           {Value::VariantDict(
                {{"org.freedesktop.Secret.Item.Label", Value::String(label)},
                 {"org.freedesktop.Secret.Item.Attributes", Value::StringDict(attributes)}}),
            Value::Struct({Value::ObjectPath(session), Value::Bytes(std::move(parameters)),
                           Value::Bytes(std::move(value)), Value::String(content_type)}),
            Value::Bool(true)},
           "(oo)"));
  // While a prompt is pending the item is not yet stored, so success is reported only after it
  // completes.
  const std::string& prompt = *reply.at(1).AsObjectPath();
  if (!IsNone(prompt)) TRY_WRAP("create item prompt failed", HandlePrompt(prompt));
  return base::Ok();
}

// An item matches when it has all the attributes given, so passing the service alone finds the
// items of every user. No match gives an empty list, not an error.
base::Result<std::vector<std::string>> SecretService::SearchItems(
    const std::string& collection, const std::map<std::string, std::string>& attributes) {
  auto reply = TRY_WRAP("failed to search items",
                        Call(collection, "org.freedesktop.Secret.Collection.SearchItems",
                             {Value::StringDict(attributes)}, "(ao)"));
  std::vector<std::string> items;
  for (const Value& v : *reply.front().AsList())
    items.push_back(*v.AsObjectPath());
  return items;
}

base::Result<std::map<std::string, std::string>> SecretService::ItemAttributes(
    const std::string& item) {
  // Kept in a local because entries points into it.
  const Value value =
      TRY_WRAP("failed to read item attributes",
               conn_->GetProperty(kBusName, item, "org.freedesktop.Secret.Item", "Attributes"));
  const auto* entries = value.AsEntries();
  if (entries == nullptr) return base::Error("failed to read item attributes: not a dictionary");
  std::map<std::string, std::string> attributes;
  for (const auto& [key, text] : *entries) {
    // Pairs that are not text on both sides are skipped without failing the rest.
    if (key.AsText() != nullptr && text.AsText() != nullptr)
      attributes.emplace(*key.AsText(), *text.AsText());
  }
  return attributes;
}

base::Result<std::string> SecretService::GetSecret(const std::string& item,
                                                   const std::string& session) {
  auto reply = TRY_WRAP("failed to get secret", Call(item, "org.freedesktop.Secret.Item.GetSecret",
                                                     {Value::ObjectPath(session)}, "((oayays))"));
  // The reply holds one struct, and index 2 is its value, after the session and the parameters.
  return *reply.front().AsList()->at(2).AsBytes();
}

base::Status SecretService::DeleteItem(const std::string& item) {
  auto reply = TRY_WRAP("failed to delete item",
                        Call(item, "org.freedesktop.Secret.Item.Delete", {}, "(o)"));
  const std::string& prompt = *reply.front().AsObjectPath();
  if (!IsNone(prompt)) TRY_WRAP("delete prompt failed", HandlePrompt(prompt));
  return base::Ok();
}

// Shows a prompt and waits for its Completed signal. The order matters: the queue and the bus
// match are in place before Prompt is called, so an answer that comes at once is not lost. Returns
// the prompt's result, or an error when it is dismissed or runs out of time.
base::Result<std::optional<Value>> SecretService::HandlePrompt(const std::string& prompt) {
  if (IsNone(prompt)) return std::optional<Value>();

  auto queue = conn_->Subscribe({prompt, std::string(kPromptInterface), "Completed"}, 1);
  const std::string rule = "type='signal',interface='" + std::string(kPromptInterface) +
                           "',member='Completed',path='" + prompt + "'";
  auto added = conn_->Call("org.freedesktop.DBus", "/org/freedesktop/DBus",
                           "org.freedesktop.DBus.AddMatch", {Value::String(rule)});
  if (!added.ok()) {
    // The cleanup guard does not exist yet, so the queue is given back by hand; there is no match
    // to remove.
    conn_->Unsubscribe(queue);
    return base::Error::Wrap("failed to add signal match", std::move(added).error());
  }
  // RemoveMatch must get the very rule that AddMatch got, since the bus finds the match by its
  // text.
  Finally cleanup([&] {
    (void)conn_->Call("org.freedesktop.DBus", "/org/freedesktop/DBus",
                      "org.freedesktop.DBus.RemoveMatch", {Value::String(rule)});
    conn_->Unsubscribe(queue);
  });

  // The two minutes start before the prompt is shown, so that the whole wait,
  // the showing included, is bounded by them.
  auto [deadline, cancel] =
      base::WithTimeout(base::WithTimers(base::Background(), *timers_), kPromptTimeout);
  // Declared after cleanup, so it runs first and the timer is stopped before the match is removed.
  Finally stop_timer([&cancel = cancel] { cancel(); });

  TRY_WRAP("failed to trigger prompt",
           Call(prompt, std::string(kPromptInterface) + ".Prompt", {Value::String("")}));

  while (true) {
    // Each pass waits on the same deadline, so signals that are skipped do not lengthen the wait.
    auto signal = queue->Pop(deadline);
    if (!signal) return base::Error(ErrPromptTimedOut);
    if (signal->path != prompt || signal->name() != std::string(kPromptInterface) + ".Completed") {
      continue;
    }
    if (signal->body.size() < 2) return base::Error("invalid prompt signal body");
    const auto dismissed = signal->body[0].AsBool();
    if (!dismissed) return base::Error("invalid dismissed value in prompt signal");
    // Checked before the result is read, because a dismissed prompt has no result worth using.
    if (*dismissed) return base::Error(ErrPromptDismissed);
    const Value* result = signal->body[1].AsVariant();
    if (result == nullptr) return base::Error("invalid result value in prompt signal");
    return std::optional<Value>(*result);
  }
}

}  // namespace secretsmanager::detail
