// A gene's prompt picked in the Workbench: the gene template built by asc, loaded as at
// start, answers through its own prompt function.
#include <gtest/gtest.h>

#include "registrymanager/registries.h"
#include "serviceGenes/gene_loading.h"
#include "serviceGenes/testing/gene_files.h"
#include "serviceWorkbench/workbench_service.h"

namespace serviceWorkbench {
namespace {

TEST(GenePromptTest, TheTemplatesPromptFillsItsTextFromTheArguments) {
  // Declared ahead of the service, the home, directory and registries are destroyed after it.
  serviceGenes::testing::GeneHome home;
  serviceGenes::testing::TempDir dir;
  registrymanager::Registries registries;
  const std::string path = dir.path() + "/tpl.orlune.gene";
  auto made = serviceGenes::testing::MakeGeneFile(path, "tpl", "template");
  ASSERT_TRUE(made.ok()) << made.error().message();
  auto loaded = serviceGenes::loadGeneFile(path, registries);
  ASSERT_TRUE(loaded.ok()) << loaded.error().message();

  WorkbenchService service(WorkbenchOptions{.registries = &registries});
  bool listed = false;
  // The flag is only ever raised, so the row may stand anywhere in the list; name and gene must
  // match in the same row.
  for (const auto& row : service.ListPrompts())
    listed |= row.name == "orlunePromptX" && row.gene_name == "tpl";
  EXPECT_TRUE(listed);

  // The padded name must find the same prompt, as the service trims it before the lookup.
  auto params = service.GetPromptParameters(" orlunePromptX ");
  ASSERT_TRUE(params.ok()) << params.error().message();
  ASSERT_EQ(params->size(), 3u);
  EXPECT_EQ((*params)[0].name, "param 1");

  // One of the three parameters is given, and only that one appears in the text, as a "Key: ...,
  // Value: ..." line below the template's fixed words.
  auto text = service.GetPromptTextWithArgs("orlunePromptX", {{"param 1", "option2"}});
  ASSERT_TRUE(text.ok()) << text.error().message();
  EXPECT_EQ(*text,
            "Write a short, friendly summary of the following choices.\nParameters:\n"
            "Key: param 1, Value: option2");
  // Reached only when no ASSERT above has failed, as a failed one returns from the test at once.
  registries.ClearGenes();
}

}  // namespace
}  // namespace serviceWorkbench
