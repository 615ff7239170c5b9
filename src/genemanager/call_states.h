// What the host functions of one gene call keep for that call: the HTTP request
// being built and its response, a batch of parallel HTTP requests, the open SQL
// connections, the open websocket connections and why the last document
// conversion failed.
//
// The call's executor makes all five before it instantiates the gene and puts
// them into the call's context (call_context.h); when the call ends it closes
// the websocket state and then the SQL state, and drops the others. A state is
// never shared between two calls. HTTPState and DocumentState are used by the
// call's thread alone; the other three carry locks because host functions may start
// tasks of their own.
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <vector>

#include "base/json.h"
#include "base/memory_budget.h"
#include "genemanager/oauth2/oauth2.h"
#include "platform/sql/sql.h"
#include "platform/websocket/websocket.h"

namespace genemanager {

// Header name to its values.
using HeaderMap = std::map<std::string, std::vector<std::string>>;

struct WASMHTTPRequest {
  std::string url;
  std::string method;
  std::map<std::string, std::string> headers;
  std::string body;
  // Once set, even to no bytes, sent in place of `body`.
  std::optional<std::vector<std::uint8_t>> body_bytes;
  std::optional<OAuth2Config> oauth2_config;
};

// One request of a parallel batch.
using WASMMultiHTTPRequest = WASMHTTPRequest;

struct WASMMultiHTTPResponse {
  std::vector<std::uint8_t> body;
  int status = 0;
  std::string status_message;
  HeaderMap headers;
};

class HTTPState {
 public:
  WASMHTTPRequest request;
  std::vector<std::uint8_t> response_body;
  std::optional<HeaderMap> response_headers;  // none until a request ran
  // What the response body takes of the host's memory bound.
  base::MemoryLease body_held;
};

// A client of the parallel HTTP functions; they derive their own.
class HTTPClientHandle {
 public:
  virtual ~HTTPClientHandle() = default;
};

class MultiHTTPState {
 public:
  // Guards the three lists.
  std::shared_mutex mu;
  std::vector<WASMMultiHTTPRequest> requests;
  std::vector<WASMMultiHTTPResponse> responses;
  // What the response bodies take of the host's memory bound.
  base::MemoryLease bodies_held;
  // Made on the batch's first execution in a call.
  std::vector<std::shared_ptr<HTTPClientHandle>> client_pool;
};

struct WASMSQLConnection {
  std::string id;
  std::unique_ptr<platform::sql::Connection> db;
  std::string driver;
  std::string dsn;
  bool in_use = false;
  std::string last_err;
};

struct WASMSQLResult {
  std::vector<std::string> columns;
  std::vector<std::vector<base::Json>> rows;
  std::int64_t rows_affected = 0;
  std::int64_t last_insert_id = 0;
  std::string error;
};

class SQLState {
 public:
  // What the call's SQL work may hold at once: SQLite's own memory for the
  // call's connections and the last result; within the host's memory bound.
  static constexpr std::uint64_t kMemoryBound = 64u << 20;

  // Declared before the connections, which give back to it as they close.
  base::MemoryBudget memory;
  // Guards the fields below and the id counter.
  std::mutex mu;
  std::map<std::string, std::shared_ptr<WASMSQLConnection>> connections;
  std::shared_ptr<WASMSQLConnection> current_conn;
  std::optional<WASMSQLResult> last_result;
  // What last_result takes of `memory`.
  base::MemoryLease result_held;

  SQLState();

  // "conn_1", "conn_2", ... for the call; never reused. The caller holds `mu`.
  std::string NextConnID();
  // Closes every connection's database and forgets them; the counter stays.
  void Close();

 private:
  std::int64_t next_id_ = 0;
};

struct WASMWebSocketMessage {
  int type = 0;
  std::string data;
  bool is_binary = false;
};

struct WASMWebSocketConnection {
  static constexpr int kOpen = 1;
  static constexpr int kClosing = 2;
  static constexpr int kClosed = 3;

  std::string id;
  std::string url;
  // Guards `conn`, `state` and every write on the connection.
  std::mutex mu;
  platform::websocket::Connection conn;
  int state = kOpen;
  std::string last_err;
  std::mutex queue_mutex;
  std::vector<WASMWebSocketMessage> msg_queue;
  // The piece of a message the host's memory bound refused; reading stopped there.
  std::shared_ptr<std::atomic<std::uint64_t>> refused =
      std::make_shared<std::atomic<std::uint64_t>>(0);
};

class WebSocketState {
 public:
  // "ws_<unix time in ns>_<n>", n counting the call's connections from 1.
  std::string nextConnID();
  void storeConn(const std::string& id, std::shared_ptr<WASMWebSocketConnection> conn);
  std::shared_ptr<WASMWebSocketConnection> getConn(const std::string& id) const;
  // Takes the connection out; null when there is none.
  std::shared_ptr<WASMWebSocketConnection> removeConn(const std::string& id);

  void setError(std::string text);
  std::string getError() const;
  void clearError();

  // Replaces one header's values with `value` (the caller gives the canonical name).
  void setPendingHeader(const std::string& name, const std::string& value);
  void clearPendingHeaders();
  // The staged headers, leaving none staged.
  HeaderMap takePendingHeaders();

  // Sends every open connection a close frame (1000, "gene execution ended",
  // one second to go out), drops it and forgets it, then clears the last
  // error. Staged headers and the counter stay.
  void Close();

 private:
  // Lock order: conn_mu_ before a connection's mu, conn_mu_ before err_mu_.
  mutable std::shared_mutex conn_mu_;
  std::map<std::string, std::shared_ptr<WASMWebSocketConnection>> connections_;
  mutable std::shared_mutex err_mu_;
  std::string last_error_;
  std::mutex headers_mu_;
  HeaderMap pending_headers_;
  std::mutex counter_mu_;
  std::int64_t conn_counter_ = 0;
};

// The error of the call's last document conversion, so the gene can tell its
// caller why nothing came back; empty after a conversion that succeeded.
class DocumentState {
 public:
  std::string last_error;
};

std::shared_ptr<HTTPState> NewHTTPState();
std::shared_ptr<DocumentState> NewDocumentState();
std::shared_ptr<MultiHTTPState> NewMultiHTTPState();
std::shared_ptr<SQLState> NewSQLState();
std::shared_ptr<WebSocketState> NewWebSocketState();

}  // namespace genemanager
