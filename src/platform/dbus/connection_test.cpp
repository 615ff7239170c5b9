/*
 * Exercises the client connection end to end against a private dbus-daemon, so values really are
 * encoded, routed and decoded. The fixture starts a bus, then an echo service on it, then the
 * connection under test, and each test compares what comes back with what was sent. Because the
 * service answers with the arguments it was given, one call covers conversion in both directions.
 * The last test leaves the fixture aside and steers SessionBus through environment variables and a
 * fake dbus-launch, which works because the variables are put back when their scope ends.
 */
#include "platform/dbus/connection.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <limits>
#include <optional>
#include <string>

#include "platform/dbus/testing/test_bus.h"

namespace platform::dbus {
namespace {

using testing::IncomingCall;
using testing::TestBus;
using testing::TestService;

constexpr const char* kName = "org.orlune.Echo";

// Echoes the arguments of "org.orlune.Echo.Echo", fails "Fail" with its first
// argument as the text, and answers property reads with the property's name.
base::Result<std::vector<Value>> Echo(const IncomingCall& call) {
  // Returning the arguments as the reply body means n arguments come back as n reply values.
  if (call.member == "Echo") return call.args;
  if (call.member == "Fail") return base::Error(*call.args.at(0).AsText());
  if (call.interface == "org.freedesktop.DBus.Properties" && call.member == "Get") {
    // Get carries the interface first and the property name second, hence index 1. The reply is
    // wrapped in a variant because that is the reply type of Get; ReadsTypedReplies then reads the
    // text directly, so GetProperty has to hand back the inner value.
    return std::vector<Value>{Value::Variant(Value::String(*call.args.at(1).AsText()))};
  }
  // Any other member gets an error reply, so a misspelt method in a test fails at once instead of
  // running into the call time-out.
  return base::Error("no such method " + call.member);
}

class ConnectionTest : public ::testing::Test {
 protected:
  // The order matters: the service and the client both need the address of a running bus, and the
  // service must own its name before a test calls it. A failed ASSERT leaves SetUp early, and
  // googletest then skips the test body, so tests may use the three members without null checks.
  void SetUp() override {
    auto bus = TestBus::Start();
    ASSERT_TRUE(bus.ok()) << bus.error().message();
    bus_ = std::move(*bus);
    auto service = TestService::Start(bus_->address(), kName, Echo);
    ASSERT_TRUE(service.ok()) << service.error().message();
    service_ = std::move(*service);
    auto conn = Connect(bus_->address());
    ASSERT_TRUE(conn.ok()) << conn.error().message();
    conn_ = std::move(*conn);
  }

  // Sends to the echo service at its fixed path. An empty `reply` accepts a reply of whatever
  // type, while a given one describes the whole reply tuple, such as "(so)" for two values.
  base::Result<std::vector<Value>> Call(std::string_view member, std::vector<Value> args,
                                        std::string_view reply = {}) {
    return conn_->Call(kName, "/org/orlune/Echo", member, std::move(args), reply);
  }

  // Members are destroyed in reverse order, so the client goes first, then the service, and the
  // daemon they are both connected to goes last. Keep the bus declared first.
  std::unique_ptr<TestBus> bus_;
  std::unique_ptr<TestService> service_;
  std::shared_ptr<Connection> conn_;
};

TEST_F(ConnectionTest, ValuesCrossTheBusUnchanged) {
  // The list leans on edges: the limits of the integer types, text outside ASCII, empty strings
  // and byte arrays, and bytes holding a zero and 0xff (the explicit length 4 keeps the zero from
  // ending the literal). The empty array of "s" has no element to infer a type from, so its
  // signature must survive by itself.
  const std::vector<Value> values = {
      Value::Bool(true),
      Value::Byte(255),
      Value::Int32(std::numeric_limits<std::int32_t>::min()),
      Value::Uint32(std::numeric_limits<std::uint32_t>::max()),
      Value::Int64(std::numeric_limits<std::int64_t>::min()),
      Value::Uint64(std::numeric_limits<std::uint64_t>::max()),
      Value::Double(-0.25),
      Value::String("grüße ☃"),
      Value::String(""),
      Value::ObjectPath("/org/freedesktop/secrets/collection/login"),
      Value::Signature("a{sv}"),
      Value::Bytes(std::string("a\0b\xff", 4)),
      Value::Bytes(""),
      Value::Array("s", {}),
      Value::Array("o", {Value::ObjectPath("/a"), Value::ObjectPath("/b")}),
      Value::StringDict({{"service", "orlune-vault"}, {"username", "g::s"}}),
      Value::VariantDict({{"label", Value::String("x")}, {"n", Value::Variant(Value::Int32(1))}}),
      Value::Struct({Value::ObjectPath("/s"), Value::Bytes(""), Value::Bytes("v"),
                     Value::String("text/plain")}),
      Value::Array("(ss)", {Value::Struct({Value::String("a"), Value::String("b")})}),
  };
  for (const Value& v : values) {
    auto reply = Call("org.orlune.Echo.Echo", {v});
    ASSERT_TRUE(reply.ok()) << v.signature() << ": " << reply.error().message();
    ASSERT_EQ(reply->size(), 1u);
    EXPECT_EQ(reply->front(), v) << v.signature();
    // The signature is compared as well as the value, so that a change of type, such as an object
    // path returning as a plain string, is reported.
    EXPECT_EQ(reply->front().signature(), v.signature());
  }
}

TEST_F(ConnectionTest, ReadsTypedReplies) {
  auto reply = Call("org.orlune.Echo.Echo", {Value::String("s"), Value::ObjectPath("/p")}, "(so)");
  ASSERT_TRUE(reply.ok()) << reply.error().message();
  EXPECT_EQ(*reply->at(1).AsObjectPath(), "/p");
  // Text and object path are distinct types although both hold characters: AsText reads either
  // one, while AsObjectPath gives null for a string.
  EXPECT_EQ(reply->at(0).AsObjectPath(), nullptr);
  EXPECT_EQ(*reply->at(0).AsText(), "s");
  EXPECT_FALSE(reply->at(0).AsBool().has_value());
  // The largest uint64 is beyond the int64 range, so AsInt reports no value rather than wrapping
  // to -1; a small uint32 such as 7 converts.
  EXPECT_FALSE(Value::Uint64(std::numeric_limits<std::uint64_t>::max()).AsInt().has_value());
  EXPECT_EQ(Value::Uint32(7).AsInt(), 7);

  auto property = conn_->GetProperty(kName, "/org/orlune/Echo", "org.orlune.Thing", "Label");
  ASSERT_TRUE(property.ok()) << property.error().message();
  EXPECT_EQ(*property->AsText(), "Label");
}

TEST_F(ConnectionTest, FailuresComeBackAsErrors) {
  // The service echoes a string, so the reply is "(s)" and fails the demanded "(o)" even though
  // the call itself succeeded.
  auto wrong_type = Call("org.orlune.Echo.Echo", {Value::String("s")}, "(o)");
  EXPECT_FALSE(wrong_type.ok());

  auto remote = Call("org.orlune.Echo.Fail", {Value::String("item is locked")});
  ASSERT_FALSE(remote.ok());
  // Equality, not a search, shows that GLib's error prefix has been cut and just the service's own
  // text is left.
  EXPECT_EQ(remote.error().message(), "item is locked");

  auto nobody = conn_->Call("org.orlune.Nobody", "/", "org.orlune.Nobody.Hello", {});
  ASSERT_FALSE(nobody.ok());
  // The bus itself answers for a name without an owner; the exact wording is the bus's, so the
  // test looks just for the name.
  EXPECT_NE(nobody.error().message().find("org.orlune.Nobody"), std::string::npos);

  // These three are malformed in different places: the object path, a member without an interface,
  // and an object path argument that lacks its leading slash.
  EXPECT_FALSE(conn_->Call(kName, "not a path", "org.orlune.Echo.Echo", {}).ok());
  EXPECT_FALSE(conn_->Call(kName, "/", "NoInterface", {}).ok());
  EXPECT_FALSE(Call("org.orlune.Echo.Echo", {Value::ObjectPath("relative")}).ok());
  // A text that cannot travel is refused without being quoted back.
  auto bad_text = Call("org.orlune.Echo.Echo", {Value::String("pw-\xff-secret")});
  ASSERT_FALSE(bad_text.ok());
  EXPECT_EQ(bad_text.error().message().find("secret"), std::string::npos);

  EXPECT_FALSE(Connect("unix:path=/nonexistent/orlune-bus").ok());
}

TEST_F(ConnectionTest, QueuesOnlyMatchingSignalsUpToCapacity) {
  // Broadcast signals reach this connection once the bus holds a match rule for them. The call
  // waits for the bus's reply, so the rule is in force before the first signal is emitted.
  ASSERT_TRUE(conn_
                  ->Call("org.freedesktop.DBus", "/org/freedesktop/DBus",
                         "org.freedesktop.DBus.AddMatch",
                         {Value::String("type='signal',interface='org.orlune.Echo'")})
                  .ok());
  // Capacity 1 is what makes the drop visible: of the two signals at "/wanted", the one with body
  // 1 takes the slot and the one with body 2 finds the queue full.
  auto queue = conn_->Subscribe({"/wanted", "org.orlune.Echo", "Done"}, 1);
  // The empty match takes the same traffic with room to spare, which shows that the queues are
  // filled independently and that a drop in one does not affect the other.
  auto everything = conn_->Subscribe({}, 10);

  ASSERT_TRUE(service_->EmitSignal("/other", "org.orlune.Echo", "Done", {Value::Int32(0)}).ok());
  ASSERT_TRUE(service_->EmitSignal("/wanted", "org.orlune.Echo", "Done", {Value::Int32(1)}).ok());
  ASSERT_TRUE(service_->EmitSignal("/wanted", "org.orlune.Echo", "Done", {Value::Int32(2)}).ok());
  // Replies follow the signals sent before them, so after this call all three have arrived.
  ASSERT_TRUE(Call("org.orlune.Echo.Echo", {}).ok());

  auto first = queue->Pop(base::Background());
  ASSERT_TRUE(first.has_value());
  EXPECT_EQ(first->path, "/wanted");
  EXPECT_EQ(first->name(), "org.orlune.Echo.Done");
  EXPECT_EQ(first->body, std::vector<Value>{Value::Int32(1)});

  // The third did not fit; an ended context stops the wait at once.
  auto [ended, cancel] = base::WithCancel(base::Background());
  cancel();
  EXPECT_FALSE(queue->Pop(ended).has_value());

  // Bodies 0, 1, 2 in this order prove arrival order and that "/other" was filtered by the first
  // queue, not lost on the way.
  for (int i = 0; i < 3; ++i) {
    auto s = everything->Pop(base::Background());
    ASSERT_TRUE(s.has_value());
    EXPECT_EQ(s->body, std::vector<Value>{Value::Int32(i)});
  }

  conn_->Unsubscribe(queue);
  ASSERT_TRUE(service_->EmitSignal("/wanted", "org.orlune.Echo", "Done", {Value::Int32(3)}).ok());
  // The same barrier as above: once this reply is here, the signal sent before it has been
  // delivered to whichever queues wanted it, so an empty queue below means unsubscribed rather
  // than not yet arrived.
  ASSERT_TRUE(Call("org.orlune.Echo.Echo", {}).ok());
  EXPECT_FALSE(queue->Pop(ended).has_value());
  EXPECT_TRUE(everything->Pop(base::Background()).has_value());
}

// Sets an environment variable (or removes it, given nullopt) for the life of the scope.
class EnvVar {
 public:
  EnvVar(const char* name, std::optional<std::string> value) : name_(name) {
    // The old value is copied, since the pointer from getenv may become invalid once the variable
    // is changed. An unset variable leaves old_ empty, which the destructor tells apart from one
    // set to an empty string.
    if (const char* old = std::getenv(name)) old_ = old;
    if (value) {
      ::setenv(name, value->c_str(), 1);
    } else {
      ::unsetenv(name);
    }
  }
  ~EnvVar() {
    if (old_) {
      ::setenv(name_, old_->c_str(), 1);
    } else {
      ::unsetenv(name_);
    }
  }
  // A copy would restore the variable a second time, possibly in the middle of another scope.
  EnvVar(const EnvVar&) = delete;
  EnvVar& operator=(const EnvVar&) = delete;

 private:
  // Not owned: the name must outlive the object, as the string literals used here do.
  const char* name_;
  std::optional<std::string> old_;
};

// With no bus address in the environment the session bus is searched for by running
// dbus-launch (here one that fails and counts its runs): a failed search is answered again
// without running it, and an address put in the environment later is taken at once.
TEST(SessionBusTest, AFailedSearchIsNotRunAgainAtEachLookup) {
  char name[] = "/tmp/orlune-bus-XXXXXX";
  ASSERT_NE(::mkdtemp(name), nullptr);
  const std::filesystem::path dir = name;
  const std::filesystem::path runs = dir / "runs";
  {
    // The inner scope closes the script before it is run; an open writer could leave it unflushed
    // or make its execution fail as busy.
    std::ofstream script(dir / "dbus-launch");
    script << "#!/bin/sh\necho run >> '" << runs.string() << "'\nexit 1\n";
  }
  ASSERT_EQ(::chmod((dir / "dbus-launch").c_str(), 0755), 0);
  // Each run of the script appends one line. If it has not run there is no file, the stream fails
  // to open and the count is 0.
  auto count_runs = [&] {
    std::ifstream in(runs);
    int n = 0;
    for (std::string line; std::getline(in, line);)
      ++n;
    return n;
  };
  {
    // The folder comes first so that the fake dbus-launch wins over an installed one, and the old
    // PATH stays behind it because TestBus::Start below still has to find dbus-daemon.
    EnvVar path("PATH", dir.string() + ":" + (std::getenv("PATH") ? std::getenv("PATH") : ""));
    // GLib does not try dbus-launch without a DISPLAY; the value is not used to open a display, as
    // the fake script ignores it.
    EnvVar display("DISPLAY", ":0");
    EnvVar runtime("XDG_RUNTIME_DIR", dir.string());  // holds no "bus" socket
    EnvVar address("DBUS_SESSION_BUS_ADDRESS", std::nullopt);

    auto first = SessionBus();
    ASSERT_FALSE(first.ok());
    const bool machine_id = std::filesystem::exists("/etc/machine-id") ||
                            std::filesystem::exists("/var/lib/dbus/machine-id");
    // GLib runs dbus-launch only for a machine with an id.
    EXPECT_EQ(count_runs(), machine_id ? 1 : 0) << first.error().message();
    // These lookups follow well within kSessionBusSearchKept, so they must repeat the first
    // message and leave the run count where it was.
    for (int i = 0; i < 3; ++i) {
      auto again = SessionBus();
      ASSERT_FALSE(again.ok());
      EXPECT_EQ(again.error().message(), first.error().message());
    }
    EXPECT_EQ(count_runs(), machine_id ? 1 : 0);

    auto bus = TestBus::Start();
    ASSERT_TRUE(bus.ok()) << bus.error().message();
    // Nested on top of `address`: destroyed first, it returns the variable to unset, and then
    // `address` restores what the process started with.
    EnvVar given("DBUS_SESSION_BUS_ADDRESS", (*bus)->address());
    auto conn = SessionBus();
    ASSERT_TRUE(conn.ok()) << conn.error().message();
    // A real round trip shows that the connection is live, not merely that an address was
    // accepted.
    auto names = (*conn)->Call("org.freedesktop.DBus", "/org/freedesktop/DBus",
                               "org.freedesktop.DBus.ListNames", {}, "(as)");
    EXPECT_TRUE(names.ok()) << names.error().message();
  }
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace platform::dbus
