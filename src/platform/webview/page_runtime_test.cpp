/*
 * Checks both directions of the page bridge as plain text, with no window or web process: messages
 * go through ParsePageMessage, and the generated scripts are compared or searched as strings. The
 * runtime's JavaScript itself is not run here.
 */
#include "platform/webview/page_runtime.h"

#include <gtest/gtest.h>

namespace platform::webview {
namespace {

TEST(PageMessage, ReadsCallsAndReadyReports) {
  auto call = ParsePageMessage(
      R"({"type":"call","service":"UtilService","method":"SetUIState","args":["local","k",1]})");
  ASSERT_TRUE(call.ok()) << call.error().message();
  EXPECT_EQ(call->type, PageMessage::Type::kCall);
  EXPECT_EQ(call->service, "UtilService");
  EXPECT_EQ(call->method, "SetUIState");
  EXPECT_EQ(call->args, base::Json::parse(R"(["local","k",1])"));

  // A call may leave out its arguments; the result is then an empty list, not null.
  auto no_args = ParsePageMessage(R"({"type":"call","service":"S","method":"M"})");
  ASSERT_TRUE(no_args.ok());
  EXPECT_EQ(no_args->args, base::Json::array());

  auto ready = ParsePageMessage(R"({"type":"ready"})");
  ASSERT_TRUE(ready.ok());
  EXPECT_EQ(ready->type, PageMessage::Type::kReady);

  auto listen = ParsePageMessage(R"({"type":"listen","name":"health"})");
  ASSERT_TRUE(listen.ok()) << listen.error().message();
  EXPECT_EQ(listen->type, PageMessage::Type::kListen);
  EXPECT_EQ(listen->event, "health");
}

TEST(PageMessage, RefusesMalformedMessages) {
  // Covers the parser's refusals in turn: bad JSON, no object, no type, an unknown type, a missing
  // service, a method that is no string, arguments that are no list, and an event name that is
  // absent, empty or a number.
  const char* cases[] = {
      "not json",
      "[]",
      R"({"service":"S","method":"M"})",
      R"({"type":"close"})",
      R"({"type":"call","method":"M"})",
      R"({"type":"call","service":"S","method":7})",
      R"({"type":"call","service":"S","method":"M","args":{"a":1}})",
      R"({"type":"listen"})",
      R"({"type":"listen","name":""})",
      R"({"type":"listen","name":3})",
  };
  for (const char* text : cases) {
    // Names the message in a failure, since every case fails at the same line.
    SCOPED_TRACE(text);
    EXPECT_FALSE(ParsePageMessage(text).ok());
  }
}

TEST(PageRuntime, OffersTheBoundMethodsByName) {
  // The functions can be null because building the script reads only the names.
  std::vector<BoundService> services = {
      {"GeneService", {{"GetRegistryCounts", nullptr}, {"GetInitialLoadStatus", nullptr}}},
      {"UtilService", {{"SetUIState", nullptr}}},
  };
  const std::string script = PageRuntimeScript(services);
  EXPECT_NE(
      script.find(
          R"({"GeneService":["GetRegistryCounts","GetInitialLoadStatus"],"UtilService":["SetUIState"]})"),
      std::string::npos);
  EXPECT_EQ(script.find("__BOUND__"), std::string::npos);
}

TEST(PageRuntime, EventScriptCarriesNameAndDataAsLiterals) {
  // A name or payload can never break out of the call that hands it to the page.
  const std::string script =
      EventDispatchScript("log\");alert(1);//", base::Json("line\u2028two</script>"));
  // The quote in the name stays inside its literal, and the escaped angle brackets keep the
  // payload from spelling a closing script tag.
  EXPECT_EQ(script,
            "window.__orluneDispatch && "
            R"(window.__orluneDispatch("log\");alert(1);//","line\u2028two\u003c/script\u003e");)");
}

}  // namespace
}  // namespace platform::webview
