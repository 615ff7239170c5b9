/*
 * Checks the context accessors and the per-call states they hand out. The first tests build up
 * contexts entry by entry and read them back, covering absent entries, values of the wrong kind
 * and replaced ones. The later tests use the SQL and websocket states directly and look at what
 * Close drops and what it keeps. They need a real in-memory SQLite database and a websocket echo
 * server.
 */
#include "genemanager/call_context.h"

#include <gtest/gtest.h>

#include "genemanager/call_states.h"
#include "genemanager/debug_trace.h"
#include "platform/websocket/testing/echo_server.h"

namespace genemanager {
namespace {

TEST(CallContext, EveryAccessorSaysNotFoundWithoutItsEntry) {
  // A null context and an empty one must behave alike.
  for (const base::ContextPtr& ctx : {base::ContextPtr(), base::Background()}) {
    EXPECT_FALSE(TaskProgressFromContext(ctx));
    EXPECT_FALSE(ToolMetadataFromContext(ctx));
    EXPECT_FALSE(HTTPStateFromContext(ctx));
    EXPECT_FALSE(MultiHTTPStateFromContext(ctx));
    EXPECT_FALSE(SQLStateFromContext(ctx));
    EXPECT_FALSE(WebSocketStateFromContext(ctx));
    EXPECT_FALSE(DataSpaceFromContext(ctx));
    EXPECT_FALSE(GeneNameFromContext(ctx));
    EXPECT_FALSE(DebuggerFromContext(ctx));
    EXPECT_EQ(sessionKVContextInfo(ctx), (std::pair<std::string, std::string>{"", ""}));
  }
}

TEST(CallContext, TextKeysHoldValuesOfAnyKindAndTheInnermostWins) {
  auto debugger = std::make_shared<DebugObject>();
  // The explicit std::string matters: a bare literal would be stored as a const char*, which
  // DataSpaceFromContext does not recognise.
  auto gene = WithTextValue(base::Background(), kDataSpaceKey, std::string("space"));
  gene = WithTextValue(gene, kGeneNameKey, std::string("weather"));
  gene = WithTextValue(gene, kDebuggerKey, debugger);
  EXPECT_EQ(DataSpaceFromContext(gene), "space");
  EXPECT_EQ(GeneNameFromContext(gene), "weather");
  EXPECT_EQ(DebuggerFromContext(gene), debugger);

  // Values of another kind are there for whoever looks them up, but are not
  // what the typed accessors read.
  auto odd = WithTextValue(gene, kDataSpaceKey, 42);
  // Each replacement moves its key to the end, so the list is now gene_name "weather", data_space
  // 42, debugger "not a trace".
  odd = WithTextValue(odd, kDebuggerKey, std::string("not a trace"));
  EXPECT_FALSE(DataSpaceFromContext(odd));
  EXPECT_FALSE(DebuggerFromContext(odd));
  // Stops the test here on null, because the next check dereferences the pointer.
  ASSERT_NE(TextValue(odd, kDataSpaceKey), nullptr);
  EXPECT_EQ(std::any_cast<int>(*TextValue(odd, kDataSpaceKey)), 42);
  EXPECT_EQ(GeneNameFromContext(odd), "weather") << "other text keys stay";

  auto inner = WithTextValue(gene, kGeneNameKey, std::string("maps"));
  EXPECT_EQ(GeneNameFromContext(inner), "maps");
  EXPECT_EQ(GeneNameFromContext(gene), "weather") << "the outer context is unchanged";
}

TEST(CallContext, RequestEntriesAndPerCallStates) {
  // Starts outside the range of progress values, so reading 0.5 later proves that the callback
  // ran.
  double seen = -1;
  auto ctx = WithTaskProgress(base::Background(), [&](double p, const std::string&) { seen = p; });
  ctx = WithToolMetadata(ctx, {{"session_id", "s-1"}, {"settings_variant", "work"}});
  ctx = WithTextValue(ctx, kGeneNameKey, std::string("weather"));
  auto http = NewHTTPState();
  auto multi = NewMultiHTTPState();
  auto sql = NewSQLState();
  auto ws = NewWebSocketState();
  // Runs from the inside out: HTTP, batch, SQL, websocket. Each step copies the set made so far,
  // so the checks below would fail if a later step lost an earlier state.
  ctx = WithWebSocketState(WithSQLState(WithMultiHTTPState(WithHTTPState(ctx, http), multi), sql),
                           ws);

  (*TaskProgressFromContext(ctx))(0.5, "half");
  EXPECT_EQ(seen, 0.5);
  EXPECT_EQ(ToolMetadataFromContext(ctx)->at("settings_variant"), "work");
  EXPECT_EQ(HTTPStateFromContext(ctx), http);
  EXPECT_EQ(MultiHTTPStateFromContext(ctx), multi);
  EXPECT_EQ(SQLStateFromContext(ctx), sql);
  EXPECT_EQ(WebSocketStateFromContext(ctx), ws);
  EXPECT_EQ(sessionKVContextInfo(ctx), (std::pair<std::string, std::string>{"s-1", "weather"}));

  // Metadata may also come under the text key; a session id that is no text is none.
  auto by_text =
      WithTextValue(base::Background(), "tool_metadata", ToolMetadata{{"session_id", 7}});
  // Nothing was put under the private key here, so this goes through the text-key fallback.
  ASSERT_TRUE(ToolMetadataFromContext(by_text));
  EXPECT_EQ(sessionKVContextInfo(by_text).first, "");
}

TEST(CallStates, SQLConnectionIdsCountOnAcrossClose) {
  auto sql = NewSQLState();
  {
    // The block ends this lock before Close below, which takes the same non-recursive mutex and
    // would otherwise deadlock.
    std::lock_guard lock(sql->mu);
    auto conn = std::make_shared<WASMSQLConnection>();
    conn->id = sql->NextConnID();
    conn->db = platform::sql::OpenSQLite(":memory:").value();
    sql->connections[conn->id] = conn;
    sql->current_conn = conn;
    sql->last_result = WASMSQLResult{.error = "earlier"};
    EXPECT_EQ(conn->id, "conn_1");
  }
  // Keeps the connection object alive past Close, to show that Close empties the handle inside it
  // and does not merely drop its own pointers.
  auto held = sql->current_conn;
  sql->Close();
  EXPECT_TRUE(sql->connections.empty());
  EXPECT_FALSE(sql->current_conn);
  EXPECT_FALSE(sql->last_result);
  EXPECT_FALSE(held->db) << "the database handle is closed";
  // NextConnID expects its caller to hold the mutex.
  std::lock_guard lock(sql->mu);
  // The first id took the counter to 1 and Close left it there, so the next is 2.
  EXPECT_EQ(sql->NextConnID(), "conn_2");
}

TEST(CallStates, WebSocketStateKeepsErrorsHeadersAndConnections) {
  auto ws = NewWebSocketState();
  // The two initialisers run in order, so `first` gets number 1 and `second` number 2.
  std::string first = ws->nextConnID(), second = ws->nextConnID();
  EXPECT_TRUE(first.starts_with("ws_") && first.ends_with("_1")) << first;
  EXPECT_TRUE(second.ends_with("_2")) << second;

  ws->setPendingHeader("X-Token", "a");
  ws->setPendingHeader("X-Token", "b");
  // The second value replaces the first: the list is {"b"}, not {"a", "b"}.
  EXPECT_EQ(ws->takePendingHeaders(), (HeaderMap{{"X-Token", {"b"}}}));
  // Taking the headers also removed them, so a second take finds none.
  EXPECT_TRUE(ws->takePendingHeaders().empty());

  ws->setError("connection not found");
  EXPECT_EQ(ws->getError(), "connection not found");
  ws->clearError();
  EXPECT_EQ(ws->getError(), "");

  // An unconnected object is enough, since storing, finding and removing only handle the pointer.
  auto conn = std::make_shared<WASMWebSocketConnection>();
  ws->storeConn("c1", conn);
  EXPECT_EQ(ws->getConn("c1"), conn);
  EXPECT_EQ(ws->removeConn("c1"), conn);
  EXPECT_EQ(ws->getConn("c1"), nullptr);
  // Removing an id that is already gone is harmless and gives null.
  EXPECT_EQ(ws->removeConn("c1"), nullptr);
}

TEST(CallStates, ClosingTheWebSocketStateSaysGoodbyeToEveryPeer) {
  platform::websocket::testing::EchoServer server;
  auto ws = NewWebSocketState();
  // Holds the connections so that their state can still be read after the websocket state has
  // forgotten them.
  std::vector<std::shared_ptr<WASMWebSocketConnection>> conns;
  for (int i = 0; i < 2; ++i) {
    auto conn = std::make_shared<WASMWebSocketConnection>();
    conn->id = ws->nextConnID();
    conn->conn = platform::websocket::Connect(server.URL()).value();
    ws->storeConn(conn->id, conn);
    conns.push_back(conn);
  }
  ws->setError("send failed: broken pipe");
  ws->setPendingHeader("Authorization", "Bearer x");

  ws->Close();

  // The close frames reach the server on their own time, so wait for both before looking at their
  // contents.
  ASSERT_TRUE(server.WaitFor([](const auto& e) { return e.closes.size() == 2; }));
  for (const auto& close : server.events().closes) {
    EXPECT_EQ(close.code, 1000);
    EXPECT_EQ(close.reason, "gene execution ended");
  }
  for (const auto& conn : conns) {
    EXPECT_EQ(conn->state, WASMWebSocketConnection::kClosed);
    EXPECT_EQ(ws->getConn(conn->id), nullptr);
  }
  EXPECT_EQ(ws->getError(), "");
  // The size counts header names, and one was staged.
  EXPECT_EQ(ws->takePendingHeaders().size(), 1u) << "staged headers stay";
  // The loop used up numbers 1 and 2.
  EXPECT_TRUE(ws->nextConnID().ends_with("_3")) << "the counter stays";
}

}  // namespace
}  // namespace genemanager
