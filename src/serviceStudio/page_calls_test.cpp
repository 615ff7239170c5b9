// The canvas, open and save methods as the Studio page calls them: arguments as a JSON
// array, answers as JSON.
#include <gtest/gtest.h>

#include "serviceStudio/testing.h"

namespace serviceStudio {
namespace {

using base::Json;

class PageCallsTest : public testing::StudioTest {
 protected:
  base::Result<Json> Call(const std::string& method, Json args) {
    if (!bound) bound = BindStudioService(Service());
    for (const auto& [name, fn] : bound->methods)
      if (name == method) return fn(args);
    ADD_FAILURE() << method << " is not bound";
    return base::Error("not bound");
  }
  std::optional<platform::webview::BoundService> bound;
};

TEST_F(PageCallsTest, OpenEditAndConvertThroughTheBoundMethods) {
  const std::string path = Write("p.orlune.gene.flow", R"({"name": "Page flow", "blocks": [
      {"name": "In", "type": "Input Channel Block"},
      {"name": "Out", "type": "Output Channel Block"}],
    "connections": [{"from_block": "In", "to_blocks": ["Out"], "type": 20007}]})");
  auto opened = Call("OpenFlowFromPath", {path});
  ASSERT_TRUE(opened.ok()) << opened.error().message();
  EXPECT_EQ((*opened)["name"], "Page flow");
  ASSERT_EQ((*opened)["nodes"].size(), 2u);
  EXPECT_EQ((*opened)["nodes"][0]["id"], "In");
  EXPECT_EQ((*opened)["connections"][0]["sourceHandle"], "In-out-default-connection-20007");
  EXPECT_FALSE(opened->contains("default_tool_permission"));

  EXPECT_EQ(*Call("SetFlowMetadata", {" Named ", "About", "3"}), Json(nullptr));
  EXPECT_EQ(*Call("SetFlowDefaultToolPermission", {{{"path_readonly", {"/ro"}}}}), Json(nullptr));
  EXPECT_EQ(*Call("GetFlowDefaultToolPermission", Json::array()),
            Json::parse(R"({"path_readonly": ["/ro"]})"));
  auto text = Call("FlowToSaveFormat", {"default", (*opened)["nodes"], (*opened)["connections"]});
  ASSERT_TRUE(text.ok()) << text.error().message();
  auto stored = flowmanager::ParseFlowDocument(text->get<std::string>());
  ASSERT_TRUE(stored.ok());
  EXPECT_EQ(stored->name, "Named");
  EXPECT_EQ(stored->connections.size(), 1u);
  EXPECT_EQ(*Call("SetFlowDefaultToolPermission", {nullptr}), Json(nullptr));
  EXPECT_EQ(*Call("GetFlowDefaultToolPermission", Json::array()), Json(nullptr));

  EXPECT_EQ(Call("DebugFlow", {"default", (*opened)["nodes"], Json::array()}).error().message(),
            "workbench service is not available");
  EXPECT_EQ(Call("SaveFlow", {"default", Json::array(), Json::array()}).error().message(),
            "cannot save flow default without nodes");
  EXPECT_EQ(*Call("OpenFlow", {"default"}), Json(nullptr)) << "no window shell, no dialog";
  EXPECT_EQ(*Call("DialogSaveFlow", Json::array()), "");
  EXPECT_EQ(*Call("IsDarwin", Json::array()), false);
  EXPECT_EQ(*Call("ListRegistryFlows", Json::array()), Json::array());
}

}  // namespace
}  // namespace serviceStudio
