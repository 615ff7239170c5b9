// Test rigs for code that talks D-Bus: a private message bus and a scripted
// service on it, so tests never touch the desktop's own session bus.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "platform/dbus/value.h"

namespace platform::dbus::testing {

// A dbus-daemon of its own on a socket in a fresh temporary folder. It knows no
// services to start on demand, so a name nobody owns stays unowned.
class TestBus {
 public:
  static base::Result<std::unique_ptr<TestBus>> Start();
  ~TestBus();  // stops the daemon and removes its folder
  TestBus(const TestBus&) = delete;
  TestBus& operator=(const TestBus&) = delete;

  const std::string& address() const { return address_; }

 private:
  TestBus() = default;
  int pid_ = -1;
  std::string dir_;
  std::string address_;
};

struct IncomingCall {
  std::string path;
  std::string interface;
  std::string member;
  std::vector<Value> args;
  std::string sender;  // the caller's unique bus name
};

// Answers one method call: the reply body, or an error sent back as
// org.freedesktop.DBus.Error.Failed with the error's text.
using CallHandler = std::function<base::Result<std::vector<Value>>(const IncomingCall&)>;

// Owns a bus name and answers every method call to any of its objects through
// one handler. The handler runs on the D-Bus delivery thread, which every
// connection of the process shares: it must answer without waiting.
class TestService {
 public:
  static base::Result<std::unique_ptr<TestService>> Start(std::string_view address,
                                                          std::string_view name,
                                                          CallHandler handler);
  ~TestService();
  TestService(const TestService&) = delete;
  TestService& operator=(const TestService&) = delete;

  // Broadcasts a signal from `path`; callable from the handler too.
  base::Status EmitSignal(std::string_view path, std::string_view interface,
                          std::string_view member, std::vector<Value> body);

 private:
  struct State;
  explicit TestService(std::shared_ptr<State> state) : state_(std::move(state)) {}
  std::shared_ptr<State> state_;
};

}  // namespace platform::dbus::testing
