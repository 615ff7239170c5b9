// A client session over a byte stream (another process's standard streams, or in-memory
// pipes to a server in this process).
#pragma once

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "base/context.h"
#include "base/json.h"
#include "base/result.h"
#include "platform/mcp/jsonrpc.h"
#include "platform/mcp/protocol.h"
#include "platform/mcp/stream.h"
#include "platform/mcp/types.h"

namespace platform::mcp {

class Client {
 public:
  // Starts reading `in` in the background; requests go to `out`.
  Client(std::shared_ptr<ByteReader> in, std::shared_ptr<ByteWriter> out);
  // Closes the output and stops reading.
  ~Client();
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;

  // Called on the reading thread for every notification from the server.
  void SetNotificationHandler(std::function<void(const Message&)> handler);

  // The handshake: initialize, then "notifications/initialized". Returns the server's
  // initialize result.
  base::Result<Json> Initialize(const Implementation& client,
                                std::string_view version = kLatestProtocolVersion,
                                Json capabilities = Json::object());

  // Sends a request and waits for its answer; when `ctx` ends first the request is
  // cancelled on the server and the context's error returned. An error answer becomes an
  // error "<message> (code <code>)".
  base::Result<Json> Request(const base::ContextPtr& ctx, std::string_view method, Json params);
  // The same with an id of the caller's choice; fails when a request with that id waits.
  base::Result<Json> RequestWithId(const base::ContextPtr& ctx, Json id, std::string_view method,
                                   Json params);
  base::Status Notify(std::string_view method, Json params);

  // Every page of a listing.
  base::Result<std::vector<Json>> ListTools(const base::ContextPtr& ctx);
  base::Result<std::vector<Json>> ListPrompts(const base::ContextPtr& ctx);
  base::Result<std::vector<Json>> ListResources(const base::ContextPtr& ctx);
  base::Result<std::vector<Json>> ListResourceTemplates(const base::ContextPtr& ctx);

  // "_meta" is sent only when `meta` is a non-empty object.
  base::Result<Json> CallTool(const base::ContextPtr& ctx, const std::string& name, Json arguments,
                              Json meta = nullptr);
  base::Result<Json> GetPrompt(const base::ContextPtr& ctx, const std::string& name,
                               const PromptArguments& arguments);
  base::Result<Json> ReadResource(const base::ContextPtr& ctx, const std::string& uri);
  base::Result<Json> GetTask(const base::ContextPtr& ctx, const std::string& task_id);
  base::Result<Json> GetTaskResult(const base::ContextPtr& ctx, const std::string& task_id);
  base::Result<Json> CancelTask(const base::ContextPtr& ctx, const std::string& task_id);

  void Close();
  bool closed() const { return closed_.load(); }

 private:
  struct Pending;
  base::Result<std::vector<Json>> ListAll(const base::ContextPtr& ctx, std::string_view method,
                                          const char* key);
  base::Status Send(const Json& message);
  void ReadLoop();
  void FailAll(const std::string& why);

  std::shared_ptr<ByteReader> in_;
  std::shared_ptr<ByteWriter> out_;
  std::mutex write_mu_;
  std::mutex mu_;
  std::map<std::string, std::shared_ptr<Pending>> pending_;
  std::function<void(const Message&)> on_notification_;
  std::atomic<std::int64_t> next_id_{0};
  std::atomic<bool> closed_{false};
  std::thread reader_;
};

}  // namespace platform::mcp
