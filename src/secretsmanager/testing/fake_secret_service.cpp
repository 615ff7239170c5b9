/*
 * Plays the Secret Service on a D-Bus connection: the bus side enters through Handle, while a test
 * steers and inspects the same state through the public methods. Handle records each call, lets a
 * scripted failure answer first, and otherwise passes it on to HandleUnlocked, which picks a
 * branch by interface, path and member. Work that needs consent is stored as a Pending under a new
 * prompt path; the client's Prompt call shows it, and AnswerPrompt applies or drops it and emits
 * Completed. One non-recursive mutex, mu_, guards the state, so public methods and Handle take it,
 * and the private helpers, apart from ItemField, expect it to be held.
 */
#include "secretsmanager/testing/fake_secret_service.h"

#include <algorithm>
#include <chrono>

namespace secretsmanager::testing {
namespace {

using platform::dbus::Value;
using platform::dbus::testing::IncomingCall;
using Reply = base::Result<std::vector<Value>>;

constexpr const char* kServicePath = "/org/freedesktop/secrets";
// Ends in a slash, so what Resolve cuts off behind it is the bare alias name.
constexpr const char* kAliasPrefix = "/org/freedesktop/secrets/aliases/";
constexpr const char* kPromptInterface = "org.freedesktop.Secret.Prompt";

// Also reads object paths. A value without text becomes "" instead of a null dereference, so it
// simply fails the comparisons and lookups made with it.
std::string Text(const Value& v) {
  const std::string* s = v.AsText();
  return s == nullptr ? "" : *s;
}

// The a{sv} entry `key`, unwrapped from its variant.
const Value* Property(const Value& props, const std::string& key) {
  // `props` must be a dictionary, because the result of AsEntries is dereferenced unchecked.
  for (const auto& [k, v] : *props.AsEntries()) {
    if (Text(k) == key) return v.AsVariant();
  }
  // Null means the property was not sent; callers put an empty label or an empty attribute map in
  // its place.
  return nullptr;
}

std::map<std::string, std::string> StringMap(const Value& dict) {
  std::map<std::string, std::string> out;
  for (const auto& [k, v] : *dict.AsEntries())
    out[Text(k)] = Text(v);
  return out;
}

// A subset test: extra attributes in `all` do not matter, and an empty `wanted` matches
// everything. FindItem, by contrast, asks for equality.
bool Includes(const std::map<std::string, std::string>& all,
              const std::map<std::string, std::string>& wanted) {
  for (const auto& [k, v] : wanted) {
    const auto it = all.find(k);
    if (it == all.end() || it->second != v) return false;
  }
  return true;
}

Value Paths(const std::vector<std::string>& paths) {
  std::vector<Value> items;
  for (const auto& p : paths)
    items.push_back(Value::ObjectPath(p));
  // The element type is spelled out because an empty list has no item to take it from.
  return Value::Array("o", std::move(items));
}

// The names FailNext knows a call by, the most particular first: a property
// read also goes by "Get <property>".
std::vector<std::string> FailureNames(const IncomingCall& call) {
  std::vector<std::string> names;
  // The size check matters because this runs before HandleUnlocked has looked at the arguments. A
  // read of Label gives {"Get Label", "Get"}.
  if (call.interface == "org.freedesktop.DBus.Properties" && call.member == "Get" &&
      call.args.size() > 1) {
    names.push_back("Get " + Text(call.args[1]));
  }
  names.push_back(call.member);
  return names;
}

}  // namespace

base::Result<std::unique_ptr<FakeSecretService>> FakeSecretService::Start(
    const std::string& address) {
  std::unique_ptr<FakeSecretService> fake(new FakeSecretService());
  // The collection and its alias are in place before the service starts, so even the first call
  // finds them.
  fake->collections_[kLoginCollection] = {"Login", false};
  fake->aliases_["default"] = kLoginCollection;
  // The handler captures the object's heap address, which stays the same when the unique_ptr is
  // moved out to the caller.
  FakeSecretService* self = fake.get();
  fake->service_ = TRY(platform::dbus::testing::TestService::Start(
      address, "org.freedesktop.secrets",
      [self](const IncomingCall& call) { return self->Handle(call); }));
  return fake;
}

// Only the name goes; the collection and its items stay reachable by path. ReadAlias then answers
// "/".
void FakeSecretService::RemoveAlias(const std::string& alias) {
  std::lock_guard lock(mu_);
  aliases_.erase(alias);
}

// Affects what exists now. Collections and items added later start unlocked, and each item carries
// a flag of its own besides its collection's.
void FakeSecretService::LockAll() {
  std::lock_guard lock(mu_);
  for (auto& [path, c] : collections_)
    c.locked = true;
  for (auto& [path, item] : items_)
    item.locked = true;
}

// The mode is read when Prompt is called, not when the prompt is created, so a change also reaches
// prompts handed out but not yet shown.
void FakeSecretService::SetPromptMode(PromptMode mode) {
  std::lock_guard lock(mu_);
  prompt_mode_ = mode;
}

void FakeSecretService::SetPromptForCreateAndDelete(bool on) {
  std::lock_guard lock(mu_);
  prompt_create_delete_ = on;
}

void FakeSecretService::FailNext(const std::string& member, const std::string& text, int count) {
  std::lock_guard lock(mu_);
  // Replaces an earlier entry for the same name instead of adding to it: a count of 2 followed by
  // a count of 1 leaves one failure, with the newer text. A count of 0 cancels.
  failures_[member] = {text, count};
}

void FakeSecretService::PutItem(const std::string& service, const std::string& user,
                                const std::string& secret) {
  std::lock_guard lock(mu_);
  // The counter is shared by items, collections, sessions and prompts and only grows, so a path is
  // not handed out twice. Putting the same service and user again therefore adds a second item.
  const std::string path = std::string(kLoginCollection) + "/" + std::to_string(next_id_++);
  items_[path] = {
      kLoginCollection, "put by test", {{"service", service}, {"username", user}}, secret, false};
}

// Needs mu_ held. Attributes must be equal, with none extra. Among several matches the first path
// in text order wins, so one ending in "/10" comes before one ending in "/9".
std::optional<std::string> FakeSecretService::FindItem(
    const std::map<std::string, std::string>& attributes) const {
  for (const auto& [path, item] : items_) {
    if (item.attributes == attributes) return path;
  }
  return std::nullopt;
}

// The member pointer lets ItemSecret and ItemLabel share one lookup. Lock flags are not consulted,
// so a test can read an item that GetSecret would refuse.
std::optional<std::string> FakeSecretService::ItemField(const std::string& service,
                                                        const std::string& user,
                                                        std::string Item::*field) const {
  std::lock_guard lock(mu_);
  const auto path = FindItem({{"service", service}, {"username", user}});
  if (!path) return std::nullopt;
  return items_.at(*path).*field;
}

std::optional<std::string> FakeSecretService::ItemSecret(const std::string& service,
                                                         const std::string& user) const {
  return ItemField(service, user, &Item::secret);
}

std::optional<std::string> FakeSecretService::ItemLabel(const std::string& service,
                                                        const std::string& user) const {
  return ItemField(service, user, &Item::label);
}

std::size_t FakeSecretService::ItemCount() const {
  std::lock_guard lock(mu_);
  return items_.size();
}

std::map<std::string, std::string> FakeSecretService::Collections() const {
  std::lock_guard lock(mu_);
  std::map<std::string, std::string> out;
  for (const auto& [path, c] : collections_)
    out[path] = c.label;
  return out;
}

std::optional<std::string> FakeSecretService::Alias(const std::string& alias) const {
  std::lock_guard lock(mu_);
  const auto it = aliases_.find(alias);
  if (it == aliases_.end()) return std::nullopt;
  return it->second;
}

// Returns a copy, so the caller can go through it while further calls are being recorded.
std::vector<std::string> FakeSecretService::Calls() const {
  std::lock_guard lock(mu_);
  return calls_;
}

bool FakeSecretService::WaitForCalls(const std::string& member, std::size_t count) {
  std::unique_lock lock(mu_);
  // Counts over the whole history, so calls made before the wait began are included and a count of
  // 0 returns at once. Handle keeps mu_ until it has its reply, so the effects of the counted call
  // are in place when this returns true.
  return called_cv_.wait_for(lock, std::chrono::seconds(30), [&] {
    return static_cast<std::size_t>(std::count(calls_.begin(), calls_.end(), member)) >= count;
  });
}

std::size_t FakeSecretService::OpenSessions() const {
  std::lock_guard lock(mu_);
  return sessions_.size();
}

std::string FakeSecretService::WaitForPrompt() {
  std::unique_lock lock(mu_);
  // Has no time limit. prompts_taken_ indexes the next prompt not yet returned: after two were
  // shown, two waits return them in order and a third blocks until another is shown.
  prompted_cv_.wait(lock, [&] { return shown_prompts_.size() > prompts_taken_; });
  return shown_prompts_[prompts_taken_++];
}

void FakeSecretService::CompletePrompt(const std::string& prompt, bool dismissed) {
  std::lock_guard lock(mu_);
  AnswerPrompt(prompt, dismissed);
}

// Turns an alias path into the collection's real path, such as ".../aliases/default" into
// kLoginCollection, and leaves other paths alone. An unknown alias gives "", which is no
// collection's key.
std::string FakeSecretService::Resolve(const std::string& path) const {
  if (path.rfind(kAliasPrefix, 0) != 0) return path;
  const auto it = aliases_.find(path.substr(std::string(kAliasPrefix).size()));
  return it == aliases_.end() ? "" : it->second;
}

// Nothing is carried out yet: the work waits in prompts_ until AnswerPrompt takes it out.
std::string FakeSecretService::NewPrompt(Pending pending) {
  const std::string path = "/org/freedesktop/secrets/prompt/p" + std::to_string(next_id_++);
  prompts_[path] = std::move(pending);
  return path;
}

std::string FakeSecretService::MakeCollection(const std::string& label, const std::string& alias) {
  const std::string path = "/org/freedesktop/secrets/collection/c" + std::to_string(next_id_++);
  collections_[path] = {label, false};
  // An alias already in use moves to the new collection; the old one keeps its path.
  if (!alias.empty()) aliases_[alias] = path;
  return path;
}

// The filled field tells the kind of prompt: a collection label, an item to delete, or else a list
// to unlock. The returned value is what Completed reports to the client.
Value FakeSecretService::FinishPrompt(const Pending& pending) {
  if (!pending.create_collection_label.empty()) {
    return Value::ObjectPath(
        MakeCollection(pending.create_collection_label, pending.create_collection_alias));
  }
  if (!pending.delete_item.empty()) {
    items_.erase(pending.delete_item);
    return Value::String("");
  }
  for (const auto& path : pending.unlock) {
    if (auto c = collections_.find(path); c != collections_.end()) {
      c->second.locked = false;
      // Unlocking a collection frees its items too, whereas unlocking a single item leaves its
      // collection locked.
      for (auto& [item_path, item] : items_) {
        if (item.collection == path) item.locked = false;
      }
    }
    if (auto i = items_.find(path); i != items_.end()) i->second.locked = false;
  }
  return Paths(pending.unlock);
}

void FakeSecretService::AnswerPrompt(const std::string& prompt, bool dismissed) {
  const auto it = prompts_.find(prompt);
  if (it == prompts_.end()) return;
  // Copied because the erase below destroys the stored entry. Erasing first makes a prompt
  // answerable once: a second answer finds nothing and returns.
  const Pending pending = it->second;
  prompts_.erase(it);
  // Another prompt's answer first: a client must wait for its own.
  (void)service_->EmitSignal("/org/freedesktop/secrets/prompt/other", kPromptInterface, "Completed",
                             {Value::Bool(true), Value::Variant(Value::String(""))});
  // A dismissed prompt skips FinishPrompt, so its work is dropped. An accepted one changes the
  // state before the signal goes out, so a client that acts on Completed finds the change made.
  const Value result = dismissed ? Value::String("") : FinishPrompt(pending);
  (void)service_->EmitSignal(prompt, kPromptInterface, "Completed",
                             {Value::Bool(dismissed), Value::Variant(result)});
}

Reply FakeSecretService::Handle(const IncomingCall& call) {
  std::lock_guard lock(mu_);
  // Recorded before the failure check, so calls that are made to fail count in Calls and
  // WaitForCalls too.
  calls_.push_back(call.member);
  called_cv_.notify_all();
  for (const std::string& name : FailureNames(call)) {
    if (auto it = failures_.find(name); it != failures_.end() && it->second.second > 0) {
      // One call uses up one failure. With both "Get Label" and "Get" scripted, a Label read
      // spends the first and leaves the second for later.
      --it->second.second;
      return base::Error(it->second.first);
    }
  }
  return HandleUnlocked(call);
}

// Runs with mu_ already held by Handle, so it must not call the public methods, which would lock
// again. A call that no branch answers falls through to the error at the end.
Reply FakeSecretService::HandleUnlocked(const IncomingCall& call) {
  const std::string& m = call.member;
  const auto& args = call.args;

  if (call.interface == "org.freedesktop.DBus.Properties" && m == "Get") {
    const std::string interface = Text(args.at(0)), name = Text(args.at(1));
    if (call.path == kServicePath && name == "Collections") {
      std::vector<std::string> paths;
      for (const auto& [path, c] : collections_)
        paths.push_back(path);
      return std::vector<Value>{Value::Variant(Paths(paths))};
    }
    // Collections can be addressed through an alias path, items only by their own path.
    const auto c = collections_.find(Resolve(call.path));
    if (interface == "org.freedesktop.Secret.Collection" && name == "Label" &&
        c != collections_.end()) {
      return std::vector<Value>{Value::Variant(Value::String(c->second.label))};
    }
    const auto i = items_.find(call.path);
    if (interface == "org.freedesktop.Secret.Item" && name == "Attributes" && i != items_.end()) {
      return std::vector<Value>{Value::Variant(Value::StringDict(i->second.attributes))};
    }
    return base::Error("No such object or property");
  }

  if (call.path == kServicePath && call.interface == "org.freedesktop.Secret.Service") {
    if (m == "OpenSession") {
      if (Text(args.at(0)) != "plain") return base::Error("Algorithm is not supported");
      const std::string session = "/org/freedesktop/secrets/session/s" + std::to_string(next_id_++);
      sessions_.insert(session);
      return std::vector<Value>{Value::Variant(Value::String("")), Value::ObjectPath(session)};
    }
    if (m == "ReadAlias") {
      const auto it = aliases_.find(Text(args.at(0)));
      // "/" is the protocol's way of saying that there is no such object.
      return std::vector<Value>{Value::ObjectPath(it == aliases_.end() ? "/" : it->second)};
    }
    if (m == "CreateCollection") {
      const Value* label = Property(args.at(0), "org.freedesktop.Secret.Collection.Label");
      const std::string text = label == nullptr ? "" : Text(*label);
      // The reply is a collection and a prompt, one of them always "/": with prompting on, the
      // collection is made only when the prompt is accepted, and its path arrives in Completed.
      if (prompt_create_delete_) {
        return std::vector<Value>{Value::ObjectPath("/"),
                                  Value::ObjectPath(NewPrompt({{}, text, Text(args.at(1)), {}}))};
      }
      return std::vector<Value>{Value::ObjectPath(MakeCollection(text, Text(args.at(1)))),
                                Value::ObjectPath("/")};
    }
    if (m == "Unlock") {
      std::vector<std::string> done, locked;
      for (const Value& v : *args.at(0).AsList()) {
        const std::string path = Resolve(Text(v));
        const auto c = collections_.find(path);
        const auto i = items_.find(path);
        // Either flag sends the path behind the prompt. Given one unlocked and one locked
        // collection, the reply lists the first as done and names a prompt that covers only the
        // second.
        const bool is_locked = (c != collections_.end() && c->second.locked) ||
                               (i != items_.end() && i->second.locked);
        (is_locked ? locked : done).push_back(path);
      }
      const std::string prompt = locked.empty() ? "/" : NewPrompt({locked, "", "", ""});
      return std::vector<Value>{Paths(done), Value::ObjectPath(prompt)};
    }
  }

  if (call.interface == "org.freedesktop.Secret.Collection") {
    const std::string collection = Resolve(call.path);
    const auto c = collections_.find(collection);
    if (c == collections_.end()) return base::Error("No such object");
    if (m == "SearchItems") {
      const auto wanted = StringMap(args.at(0));
      std::vector<std::string> found;
      for (const auto& [path, item] : items_) {
        // Locked items are found as well; the lock is checked only when the secret is asked for.
        if (item.collection == collection && Includes(item.attributes, wanted)) {
          found.push_back(path);
        }
      }
      return std::vector<Value>{Paths(found)};
    }
    if (m == "CreateItem") {
      const Value& secret = args.at(1);
      // The secret is a struct whose first field is the session and whose third is the value. The
      // session must have been opened and not yet closed.
      if (!sessions_.contains(Text(secret.AsList()->at(0)))) return base::Error("No such session");
      if (c->second.locked) return base::Error("Cannot create an item in a locked collection");
      const Value* label = Property(args.at(0), "org.freedesktop.Secret.Item.Label");
      const Value* attributes = Property(args.at(0), "org.freedesktop.Secret.Item.Attributes");
      Item item{
          collection, label == nullptr ? "" : Text(*label),
          attributes == nullptr ? std::map<std::string, std::string>{} : StringMap(*attributes),
          *secret.AsList()->at(2).AsBytes(), false};
      std::string path = collection + "/" + std::to_string(next_id_++);
      if (*args.at(2).AsBool()) {
        // With replace set, an item with equal attributes keeps its path and gets the new content;
        // without it, a duplicate is stored. The lookup has to come before the item is moved from.
        if (auto existing = FindItem(item.attributes)) path = *existing;
      }
      items_[path] = std::move(item);
      return std::vector<Value>{Value::ObjectPath(path), Value::ObjectPath("/")};
    }
  }

  if (call.interface == "org.freedesktop.Secret.Item" && items_.contains(call.path)) {
    Item& item = items_.at(call.path);
    if (m == "GetSecret") {
      const std::string session = Text(args.at(0));
      if (!sessions_.contains(session)) return base::Error("No such session");
      if (item.locked) return base::Error("Cannot get secret of a locked object");
      return std::vector<Value>{
          Value::Struct({Value::ObjectPath(session), Value::Bytes(""), Value::Bytes(item.secret),
                         Value::String("text/plain; charset=utf8")})};
    }
    if (m == "Delete") {
      // With prompting on, the item stays readable until the prompt is accepted.
      if (prompt_create_delete_) {
        return std::vector<Value>{Value::ObjectPath(NewPrompt({{}, "", "", call.path}))};
      }
      items_.erase(call.path);
      return std::vector<Value>{Value::ObjectPath("/")};
    }
  }

  if (call.interface == "org.freedesktop.Secret.Session" && m == "Close") {
    // Closing an unknown session succeeds as well. Later calls that name a closed session are
    // refused.
    sessions_.erase(call.path);
    return std::vector<Value>{};
  }

  // An answered prompt has left prompts_, so showing it again ends in the error below.
  if (call.interface == kPromptInterface && m == "Prompt" && prompts_.contains(call.path)) {
    // Noted in every mode, so WaitForPrompt also reports prompts that are answered right here. Its
    // waiter gets mu_ only after this call has finished.
    shown_prompts_.push_back(call.path);
    prompted_cv_.notify_all();
    switch (prompt_mode_) {
      case PromptMode::kAccept:
        AnswerPrompt(call.path, false);
        break;
      case PromptMode::kDismiss:
        AnswerPrompt(call.path, true);
        break;
      // The prompt stays pending, so CompletePrompt can still answer it.
      case PromptMode::kSilent:
        break;
      // The malformed answers bypass AnswerPrompt: a signal goes out, but the pending work is
      // neither carried out nor removed.
      case PromptMode::kShortBody:
        (void)service_->EmitSignal(call.path, kPromptInterface, "Completed", {Value::Bool(false)});
        break;
      case PromptMode::kNotBool:
        (void)service_->EmitSignal(call.path, kPromptInterface, "Completed",
                                   {Value::String("no"), Value::Variant(Value::String(""))});
        break;
      case PromptMode::kNotVariant:
        (void)service_->EmitSignal(call.path, kPromptInterface, "Completed",
                                   {Value::Bool(false), Value::String("")});
        break;
    }
    return std::vector<Value>{};
  }

  return base::Error("No such interface '" + call.interface + "' on object " + call.path);
}

}  // namespace secretsmanager::testing
