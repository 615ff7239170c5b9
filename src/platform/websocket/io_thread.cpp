/*
 * Creates one io_context and its thread on the first call, and returns the same context on later
 * calls.
 */
#include "platform/websocket/io_thread.h"

#include <boost/asio/executor_work_guard.hpp>
#include <thread>

namespace platform::websocket {
namespace {

struct IoThread {
  boost::asio::io_context context{1};
  // Keeps run() from returning while no connection has work.
  boost::asio::executor_work_guard<boost::asio::io_context::executor_type> work{
      context.get_executor()};
  // Declared last, so context and work exist before the thread uses them.
  std::thread thread{[this] { context.run(); }};
};

}  // namespace

boost::asio::io_context& IoContext() {
  static auto* io = new IoThread();  // NOLINT(cppcoreguidelines-owning-memory): never destroyed
  return io->context;
}

}  // namespace platform::websocket
