/*
 * Creates the per-call states and implements the SQL and websocket ones. Their connections are
 * shared pointers that host functions may still hold when a call ends, so both Close functions
 * shut down what is inside each connection before forgetting it. SQLState leaves locking for its
 * ids to the caller, while WebSocketState takes its own locks in every method.
 */
#include "genemanager/call_states.h"

#include <chrono>
#include <utility>

#include "genemanager/session/host_memory.h"

namespace genemanager {

std::shared_ptr<DocumentState> NewDocumentState() {
  return std::make_shared<DocumentState>();
}

// `memory` is declared before `result_held`, so it exists before the lease on it is made and
// outlives that lease.
SQLState::SQLState() : memory(kMemoryBound, &HostMemory()), result_held(memory) {}

std::string SQLState::NextConnID() {
  // Takes no lock, because the caller already holds `mu` and a second lock on it would deadlock.
  return "conn_" + std::to_string(++next_id_);
}

void SQLState::Close() {
  std::lock_guard lock(mu);
  for (auto& [id, conn] : connections) {
    // Resets the handle itself, as another holder may keep the connection object alive; that
    // holder then finds `db` null.
    if (conn) conn->db.reset();
  }
  connections.clear();
  current_conn.reset();
  last_result.reset();
  // Comes after the result is dropped, so the budget never counts memory as free while the result
  // still occupies it.
  result_held.Release();
}

std::string WebSocketState::nextConnID() {
  auto now = std::chrono::duration_cast<std::chrono::nanoseconds>(
                 std::chrono::system_clock::now().time_since_epoch())
                 .count();
  std::lock_guard lock(counter_mu_);
  // The counter keeps ids distinct within the call even if the clock repeats or steps back.
  return "ws_" + std::to_string(now) + "_" + std::to_string(++conn_counter_);
}

void WebSocketState::storeConn(const std::string& id,
                               std::shared_ptr<WASMWebSocketConnection> conn) {
  std::unique_lock lock(conn_mu_);
  // An id already present has its pointer replaced; the earlier connection is not closed here.
  connections_[id] = std::move(conn);
}

std::shared_ptr<WASMWebSocketConnection> WebSocketState::getConn(const std::string& id) const {
  std::shared_lock lock(conn_mu_);
  auto it = connections_.find(id);
  // Returns a shared pointer, so the connection stays alive for the caller even if it is removed
  // meanwhile.
  return it == connections_.end() ? nullptr : it->second;
}

std::shared_ptr<WASMWebSocketConnection> WebSocketState::removeConn(const std::string& id) {
  std::unique_lock lock(conn_mu_);
  auto it = connections_.find(id);
  if (it == connections_.end()) return nullptr;
  // Moved out first, since erasing destroys the map's entry. The connection is not closed; that is
  // left to the caller.
  auto conn = std::move(it->second);
  connections_.erase(it);
  return conn;
}

void WebSocketState::setError(std::string text) {
  std::unique_lock lock(err_mu_);
  last_error_ = std::move(text);
}

std::string WebSocketState::getError() const {
  std::shared_lock lock(err_mu_);
  return last_error_;
}

void WebSocketState::clearError() {
  setError("");
}

void WebSocketState::setPendingHeader(const std::string& name, const std::string& value) {
  std::lock_guard lock(headers_mu_);
  pending_headers_[name] = {value};
}

void WebSocketState::clearPendingHeaders() {
  std::lock_guard lock(headers_mu_);
  pending_headers_ = {};
}

HeaderMap WebSocketState::takePendingHeaders() {
  std::lock_guard lock(headers_mu_);
  // Swapping under one lock means a header staged at the same moment is either taken now or kept
  // for the next take.
  return std::exchange(pending_headers_, {});
}

void WebSocketState::Close() {
  // Held to the end, so no connection can be stored or looked up while the peers are being closed
  // one after another.
  std::unique_lock lock(conn_mu_);
  for (auto& [id, conn] : connections_) {
    if (!conn) continue;
    // Waits for a write in progress on this connection before the close frame goes out.
    std::lock_guard conn_lock(conn->mu);
    if (conn->conn) {
      (void)conn->conn.Close(1000, "gene execution ended", std::chrono::seconds(1));
      conn->conn.Drop();
    }
    conn->state = WASMWebSocketConnection::kClosed;
  }
  connections_.clear();
  std::unique_lock err_lock(err_mu_);
  last_error_.clear();
}

std::shared_ptr<HTTPState> NewHTTPState() {
  auto state = std::make_shared<HTTPState>();
  state->body_held = base::MemoryLease(HostMemory());
  return state;
}
std::shared_ptr<MultiHTTPState> NewMultiHTTPState() {
  auto state = std::make_shared<MultiHTTPState>();
  state->bodies_held = base::MemoryLease(HostMemory());
  return state;
}
std::shared_ptr<SQLState> NewSQLState() {
  return std::make_shared<SQLState>();
}
std::shared_ptr<WebSocketState> NewWebSocketState() {
  return std::make_shared<WebSocketState>();
}

}  // namespace genemanager
