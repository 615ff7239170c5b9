// The Providers page in the real start-up (under Xvfb, with an unlocked gnome-keyring, see
// scripts/test.d/70-app): a custom provider made through the page against fakellm, its models
// and headers as the fake receives them, its key shown only on the eye button, cleared and
// deleted; built-in providers without header editor or delete; a silent "Ollama" answers
// "Ollama not found".
#include <gtest/gtest.h>

#include <atomic>

#include "base/text.h"
#include "base/utf8.h"
#include "cmd/orlune/app.h"
#include "cmd/orlune/testing/fake_llm.h"
#include "cmd/orlune/testing/page_rig.h"
#include "platform/http/testing/http_test_server.h"
#include "platform/webview/testing/snapshot.h"
#include "providers/registry.h"

namespace orlune {
namespace {

using base::Json;
using pagetest::Driver;

// The page under the dimmed background of a dialog.
constexpr platform::webview::Colour kDimmed{12, 17, 24, 255};
// Number of calls to SecretsService's GetProviderAPIKey, raised by the wrapper that main puts
// around that method. It is atomic because page calls run on threads of their own while the test
// reads it. It is not reset between tests, so a check for 0 covers everything the process has done
// so far.
std::atomic<int> key_reads{0};

// Quotes text as JSON, which serves both as a JavaScript string literal and as a quoted attribute
// value in a selector. The two uses nest: Row("fakellm") gives [data-provider="fakellm"], and Q of
// that escapes the inner quotes so that the selector can be put into a script.
std::string Q(const std::string& text) {
  return Json(text).dump();
}

// Fixture around a driver for the one main window, which all tests share. The page is loaded anew
// by OpenPage, but the provider registry lives as long as the process, so what a test registers
// stays until it is deleted. Helpers that use ASSERT_* must return void, since such an assertion
// returns from the function it stands in.
class ProvidersPageTest : public ::testing::Test {
 protected:
  void OpenPage() {
    platform::webview::testing::Navigate(*pagetest::MainWindow(), "/providers.html");
    ASSERT_EQ(page.WaitForPage("providers"), "providers");
    // The page's name can be set before its script has run; the create row shows that the list has
    // been drawn. Providers that a test wants listed are registered before this call.
    ASSERT_TRUE(page.WaitFor("document.querySelector('[data-role=create-row]')"));
  }
  std::string Row(const std::string& name) { return "[data-provider=" + Q(name) + "]"; }
  // Sets the focus by script and then waits until the page reports it, because real keys go to
  // whichever element is active at that moment.
  void Focus(const std::string& selector) {
    ASSERT_TRUE(page.Run("document.querySelector(" + Q(selector) + ").focus(); return true;").ok());
    ASSERT_TRUE(
        page.WaitFor("document.activeElement === document.querySelector(" + Q(selector) + ")"));
  }
  // Real keys into the field, waited for until the page holds them all.
  void TypeInto(const std::string& selector, const std::string& text) {
    // Nothing here empties the field first, and the wait below compares the whole value, so the
    // field has to be empty when this is called.
    Focus(selector);
    ASSERT_TRUE(page.Type(text));
    ASSERT_TRUE(page.WaitFor("document.querySelector(" + Q(selector) + ").value === " + Q(text)));
  }
  // What a person sees in the element, without the blank lines around it.
  std::string Trimmed(const std::string& selector) {
    return std::string(base::TrimSpace(page.Text(selector)));
  }
  // Reads the status words in the open detail panel. The provider's row in the list has a status
  // of its own, a sign with the explanation in its title, which the tests read separately.
  std::string Detail(const std::string& name) {
    return page.Text("[data-detail=" + Q(name) + "] [data-info='Status']");
  }

  Driver page{pagetest::MainWindow()};
};

TEST_F(ProvidersPageTest, BuiltInProvidersSearchAndASilentOllama) {
  platform::http::testing::TestServer silent;
  auto& registry = providers::DefaultRegistry();
  // The built-in one, moved to a path that never answers; the name stays preconfigured.
  ASSERT_TRUE(registry.DeleteProvider("ollama-default").ok());
  // The arguments after the name are the base URL, the chat path, the models path, the API type
  // and the key. "/hang" stands in the models place, so it is the query for models that gets no
  // answer.
  ASSERT_TRUE(registry
                  .RegisterProvider("ollama-default", silent.URL(""), "/chat/completions", "/hang",
                                    "openai", "none needed")
                  .ok());
  OpenPage();
  // Nothing has been clicked yet, so opening the page must by itself send the query. The predicate
  // checks for an empty list first, as requests[0] needs at least one request.
  EXPECT_TRUE(silent.WaitFor(
      [](const auto& requests) { return !requests.empty() && requests[0].path == "/hang"; }));
  // Read without a wait: the row must already carry its final status once the create row is drawn
  // and the request has been seen.
  EXPECT_EQ(*page.Run("return document.querySelector(" + Q(Row("ollama-default")) +
                      " + ' [data-role=status]').title;"),
            "Ollama not found. Start Ollama locally to query this provider.");
  // The rows of the first list are counted and compared with the number in its heading, so that
  // the test holds however many built-in providers there are.
  const Json built_in = *page.Run(
      "return document.querySelectorAll('.or-provider-list')[0]"
      ".querySelectorAll('[data-provider]').length;");
  EXPECT_EQ(page.Text("[data-heading=built-in]"), "Built-in (" + built_in.dump() + ")");
  // One custom provider is there before any is made through the form. The create test counts on it
  // when it expects "Custom (2)".
  EXPECT_EQ(page.Text("[data-heading=custom]"), "Custom (1)");

  ASSERT_TRUE(page.Click(Row("ollama-default")));
  // Without this wait the check below for no header editor and no delete button would also pass
  // while no detail panel is open.
  ASSERT_TRUE(page.WaitFor("document.querySelector('[data-detail]')"));
  EXPECT_EQ(Detail("ollama-default"), "Ollama not found");
  EXPECT_EQ(*page.Run("return document.querySelectorAll('[data-section=headers], "
                      "[data-role=delete-provider]').length;"),
            0);

  TypeInto("[data-field=search]", "zzz-nothing");
  ASSERT_TRUE(page.WaitFor("document.querySelector('[data-role=empty]')"));
  EXPECT_EQ(Trimmed(".or-provider-column"), "No providers found.");
  // The selector matches either the create row or a heading, so false means that a search without
  // a hit hides both.
  EXPECT_EQ(
      *page.Run("return !!document.querySelector('[data-role=create-row], .or-provider-heading');"),
      false);
}

// One long scenario on a single provider: each stage works on what the one before left, from the
// form through key, models and headers to the deletion, which also takes the provider out of the
// shared registry again.
TEST_F(ProvidersPageTest, CustomProviderAgainstFakellmFromCreateToDelete) {
  pagetest::FakeLLM fake;
  // The fake lists "fake-beta" before "fake-alpha" on purpose: the page is later expected to show
  // them the other way round, which proves that they are sorted.
  ASSERT_TRUE(fake.Start(
      FAKELLM,
      Json::parse(
          R"({"routes": {"GET /v1/models": [{"body": {"data": [{"id": "fake-beta"}, {"id": "fake-alpha"}]}}]}})")));
  OpenPage();
  ASSERT_TRUE(pagetest::FocusMainWindow());
  ASSERT_TRUE(page.Click("[data-role=create-row]"));
  ASSERT_TRUE(page.WaitFor("document.querySelector('.or-provider-create')"));
  EXPECT_EQ(
      *page.Run(
          "return [...document.querySelectorAll('.or-provider-create [data-header-row] input')]"
          ".map((i) => i.value);"),
      Json::array({"Accept", "application/json"}));
  TypeInto("input[name=name]", "fakellm");
  // The API type from the shared drop-down, which lists the registry's dialects.
  ASSERT_TRUE(page.Click(".or-provider-create .or-combobox-trigger"));
  ASSERT_TRUE(
      page.WaitFor("document.querySelector(\".or-combobox-options [data-value='openai']\")"));
  // The comparison is exact, order included, so a dialect added to the registry has to be added
  // here too.
  EXPECT_EQ(*page.Run("return [...document.querySelectorAll('.or-combobox-options [data-value]')]"
                      ".map((o) => o.dataset.value);"),
            Json::array({"anthropic", "gemini", "mistral", "openai"}));
  ASSERT_TRUE(page.Click(".or-combobox-options [data-value='anthropic']"));
  ASSERT_TRUE(
      page.WaitFor("document.querySelector('.or-combobox-value')?.textContent === 'anthropic'"));
  // The choice closes the list, which would otherwise cover the fields below it.
  EXPECT_TRUE(page.WaitFor("!document.querySelector('.or-combobox-panel')"));
  // Escape closes it too, and keeps the choice.
  ASSERT_TRUE(page.Click(".or-provider-create .or-combobox-trigger"));
  ASSERT_TRUE(page.WaitFor("document.querySelector('.or-combobox-panel')"));
  ASSERT_TRUE(page.Key("Escape"));
  EXPECT_TRUE(page.WaitFor("!document.querySelector('.or-combobox-panel')"));
  EXPECT_EQ(page.Text(".or-combobox-value"), "anthropic");
  // The choice must end at "openai", because the requests checked below are expected to carry the
  // key as a Bearer credential.
  ASSERT_TRUE(page.Click(".or-provider-create .or-combobox-trigger"));
  ASSERT_TRUE(page.Click(".or-combobox-options [data-value='openai']"));
  ASSERT_TRUE(
      page.WaitFor("document.querySelector('.or-combobox-value')?.textContent === 'openai'"));
  EXPECT_TRUE(page.WaitFor("!document.querySelector('.or-combobox-panel')"));
  TypeInto("input[name=baseURL]", fake.URL());
  TypeInto("input[name=chatEndpoint]", "/v1/chat/completions");
  TypeInto("input[name=modelsURL]", "/v1/models");
  TypeInto("input[name=apiKey]", "sk-test");
  ASSERT_TRUE(page.Click(".or-provider-create [data-role=add-header]"));
  // A new row takes the focus into its name field by itself, so the name is typed without a call
  // of Focus.
  ASSERT_TRUE(page.WaitFor("document.activeElement.dataset.field === 'header-name'"));
  ASSERT_TRUE(page.Type("X-Extra"));
  ASSERT_TRUE(page.WaitFor("document.activeElement.value === 'X-Extra'"));
  // Rows are numbered from 0. The form opened with the Accept row as number 0, so the one just
  // added is number 1.
  TypeInto(".or-provider-create [data-header-row='1'] [data-field=header-value]", "1");
  ASSERT_TRUE(page.Click("[data-role=create-provider]"));
  ASSERT_TRUE(page.WaitFor("document.querySelector('[data-detail=fakellm]')"));
  EXPECT_EQ(Detail("fakellm"), "Not checked");
  EXPECT_EQ(page.Text("[data-heading=custom]"), "Custom (2)");

  // The key stays in the keyring until the eye button asks for it.
  EXPECT_EQ(*page.Run("return document.querySelector('[data-field=api-key]').value;"), "");
  // An empty field could also mean that the page had fetched the key and kept it hidden; the count
  // shows that the service was not asked. After the eye button it must be exactly 1.
  EXPECT_EQ(key_reads.load(), 0);
  ASSERT_TRUE(page.Click("[data-role=toggle-key]"));
  ASSERT_TRUE(page.WaitFor("document.querySelector('[data-field=api-key]').value === 'sk-test'"));
  EXPECT_EQ(*page.Run("return document.querySelector('[data-field=api-key]').type;"), "text");
  EXPECT_EQ(key_reads.load(), 1);

  ASSERT_TRUE(page.Click("[data-role=load-models]"));
  ASSERT_TRUE(page.WaitFor("document.querySelectorAll('.or-model-list li').length === 2"));
  EXPECT_EQ(Trimmed(".or-model-list"), "fake-alpha\nfake-beta");
  ASSERT_TRUE(
      page.WaitFor("document.querySelector('[data-detail=fakellm] [data-info=Status]')"
                   "?.textContent === 'Ready'"));
  Json request = fake.NextRequest();
  EXPECT_EQ(request["path"], "/v1/models");
  // The header's values come back as a list, so comparing with a list of one also rules out that
  // the header was sent twice.
  EXPECT_EQ(pagetest::FakeLLM::Header(request, "Authorization"),
            std::vector<std::string>{"Bearer sk-test"});
  EXPECT_EQ(pagetest::FakeLLM::Header(request, "X-Extra"), std::vector<std::string>{"1"});
  EXPECT_EQ(pagetest::FakeLLM::Header(request, "Accept"),
            std::vector<std::string>{"application/json"});

  // Two rows of one name in two cases: the second is marked and alone is sent.
  const std::string editor = "[data-section=headers] ";
  for (const auto& [name, value] : {std::pair{"X-A", "1"}, std::pair{"x-a", "2"}}) {
    ASSERT_TRUE(page.Click(editor + "[data-role=add-header]"));
    ASSERT_TRUE(page.WaitFor("document.activeElement.dataset.field === 'header-name'"));
    ASSERT_TRUE(page.Type(name));
    ASSERT_TRUE(page.WaitFor("document.activeElement.value === " + Q(name)));
    // The number is taken from the page, not assumed, and it must be read now: TypeInto moves the
    // focus to the value field, after which the active element is no longer the name.
    const Json row =
        *page.Run("return document.activeElement.closest('[data-header-row]').dataset.headerRow;");
    TypeInto(
        editor + "[data-header-row='" + row.get<std::string>() + "'] [data-field=header-value]",
        value);
  }
  EXPECT_EQ(
      *page.Run("return [...document.querySelectorAll('" + editor +
                "[data-duplicate=true]')].map((r) => [r.querySelector('input').value, r.title]);"),
      Json::array(
          {Json::array({"x-a", "Duplicate header — this will overwrite the earlier entry"})}));
  ASSERT_TRUE(page.Click(editor + "[data-role=save-headers]"));
  // Four rows were in the editor: Accept, X-Extra, X-A and x-a. Saving drops X-A in favour of the
  // later x-a, which leaves three.
  ASSERT_TRUE(page.WaitFor(
      "document.querySelector('[data-detail=fakellm]') && "
      "document.querySelectorAll('[data-section=headers] [data-header-row]').length === 3"));
  // The notice comes with the render after the reload's, which already shows the new list.
  EXPECT_TRUE(page.WaitFor(
      "document.querySelector('[data-role=headers-status]')?.textContent === 'Saved'"));
  ASSERT_TRUE(page.Click("[data-role=load-models]"));
  request = fake.NextRequest();
  EXPECT_EQ(pagetest::FakeLLM::Header(request, "x-a"), std::vector<std::string>{"2"});
  // Saving the headers must leave the key alone, so the second request still has to carry it.
  EXPECT_EQ(pagetest::FakeLLM::Header(request, "Authorization"),
            std::vector<std::string>{"Bearer sk-test"});

  // Clear removes the key: missing, and no models without one.
  ASSERT_TRUE(page.Click("[data-role=clear-key]"));
  ASSERT_TRUE(
      page.WaitFor("document.querySelector('[data-detail=fakellm] [data-info=Status]')"
                   "?.textContent === 'API key missing'"));
  EXPECT_TRUE(page.WaitFor(
      "document.querySelector('[data-role=key-status]')?.textContent === 'Saved successfully'"));
  EXPECT_EQ(page.Text("[data-section=models] [data-role=models]"),
            "API key required to fetch models");

  // Delete asks first; Cancel keeps it, Yes removes it.
  ASSERT_TRUE(page.Click("[data-role=delete-provider]"));
  ASSERT_TRUE(
      page.WaitFor("document.querySelector('.or-modal-title')?.textContent === 'Delete Provider'"));
  EXPECT_EQ(page.Text(".or-modal-message"), "Delete provider \"fakellm\"?");
  // The backdrop fades in. The shot is given the fully dimmed colour as its background, so it has
  // to wait until the fade is over.
  ASSERT_TRUE(page.WaitFor(
      "getComputedStyle(document.querySelector('.or-modal-backdrop')).opacity === '1'"));
  const auto shot = page.Shot("providers-delete", ".or-modal", kDimmed);
  EXPECT_TRUE(shot.ok()) << shot.error().message();
  ASSERT_TRUE(page.Click(".or-modal [data-role=cancel]"));
  // The dialog must be gone before the next click, as its backdrop lies over the page. That the
  // delete button can then be clicked again shows that Cancel kept the provider.
  ASSERT_TRUE(page.WaitFor("!document.querySelector('.or-modal')"));
  ASSERT_TRUE(page.Click("[data-role=delete-provider]"));
  ASSERT_TRUE(page.WaitFor("document.querySelector('.or-modal [data-role=confirm]')"));
  ASSERT_TRUE(page.Click(".or-modal [data-role=confirm]"));
  ASSERT_TRUE(page.WaitFor("!document.querySelector(" + Q(Row("fakellm")) +
                           ") && "
                           "document.querySelector('.or-intro')"));
  // Asks the registry itself, since a row missing from the page would not prove that the provider
  // was deleted.
  EXPECT_FALSE(providers::DefaultRegistry().GetProviderSnapshot("fakellm"));
}

// The form's placeholders are what an empty path becomes; an empty base URL is named and
// marked, and nothing is made until it is filled.
TEST_F(ProvidersPageTest, TheFormNamesAndMarksWhatIsMissingAndEmptyPathsTakeTheirDefaults) {
  OpenPage();
  ASSERT_TRUE(page.Click("[data-role=create-row]"));
  ASSERT_TRUE(page.WaitFor("document.querySelector('.or-provider-create')"));
  TypeInto("input[name=name]", "halfway");
  ASSERT_TRUE(page.Click(".or-provider-create .or-combobox-trigger"));
  ASSERT_TRUE(
      page.WaitFor("document.querySelector(\".or-combobox-options [data-value='anthropic']\")"));
  // The placeholders follow the chosen API type, so the type is picked before they are read:
  // "anthropic" gives "/v1/messages" as the chat path.
  ASSERT_TRUE(page.Click(".or-combobox-options [data-value='anthropic']"));
  ASSERT_TRUE(
      page.WaitFor("document.querySelector('.or-combobox-value')?.textContent === 'anthropic'"));
  const std::string placeholders =
      "return ['baseURL', 'chatEndpoint', 'modelsURL'].map((n) => "
      "document.querySelector(`input[name=${n}]`).placeholder);";
  // The base URL has no default: its placeholder names the service's address as an example.
  const Json shown = *page.Run(placeholders);
  ASSERT_EQ(shown.size(), 3u) << shown;
  EXPECT_TRUE(shown[0].get<std::string>().starts_with("Required, e.g. https://")) << shown;
  EXPECT_EQ(shown[1], "/v1/messages");
  EXPECT_EQ(shown[2], "/v1/models");

  ASSERT_TRUE(page.Click("[data-role=create-provider]"));
  ASSERT_TRUE(
      page.WaitFor("document.querySelector('[data-role=create-status]').textContent"
                   " === 'Required: Base URL'"));
  // Both path fields are empty as well, yet only baseURL may be marked, because the paths have
  // defaults to fall back on.
  EXPECT_EQ(*page.Run("return [...document.querySelectorAll('.or-provider-create "
                      "[aria-invalid=true]')].map((i) => i.name);"),
            Json({"baseURL"}));
  EXPECT_FALSE(providers::DefaultRegistry().GetProviderSnapshot("halfway"));

  TypeInto("input[name=baseURL]", "http://127.0.0.1:9");
  // The mark must go as soon as the field is filled, without another click on Create.
  EXPECT_EQ(*page.Run("return document.querySelectorAll('[aria-invalid=true]').length;"), 0);
  ASSERT_TRUE(page.Click("[data-role=create-provider]"));
  ASSERT_TRUE(page.WaitFor("document.querySelector('[data-detail=halfway]')"));
  const auto made = providers::DefaultRegistry().GetProviderSnapshot("halfway");
  ASSERT_TRUE(made);
  // The path fields were never typed into, so these values show that the defaults are stored with
  // the provider and not merely displayed.
  EXPECT_EQ(made->chat_endpoint, "/v1/messages");
  EXPECT_EQ(made->models_url, "/v1/models");
  EXPECT_EQ(made->api_type, "anthropic");
  // The registry outlives the test, and a provider left in it would raise the number of custom
  // providers that other tests compare.
  ASSERT_TRUE(providers::DefaultRegistry().DeleteProvider("halfway").ok());
}

// A key the service refuses and an address where nothing answers: neither reads "Ready";
// each shows what its last contact found, and Load Models the service's own words.
TEST_F(ProvidersPageTest, ARefusedKeyAndAnUnreachableProviderShowWhatTheirContactFound) {
  pagetest::FakeLLM fake;
  ASSERT_TRUE(fake.Start(FAKELLM, Json::parse(R"({"routes": {"GET /v1/models": [{"status": 401,
      "body": {"error": {"message": "Incorrect API key provided: sk-wrong.",
                         "type": "invalid_request_error"}}}]}})")));
  // These providers are registered directly, not through the form, and before the page opens, so
  // that they are in the list from its first drawing.
  auto& registry = providers::DefaultRegistry();
  ASSERT_TRUE(registry
                  .RegisterProvider("refusing", fake.URL(), "/v1/chat/completions", "/v1/models",
                                    "openai", "sk-wrong")
                  .ok());
  const std::string nowhere =
      "http://127.0.0.1:" + std::to_string(platform::http::testing::ClosedPort());
  ASSERT_TRUE(registry
                  .RegisterProvider("nowhere", nowhere, "/v1/chat/completions", "/v1/models",
                                    "openai", "sk-any")
                  .ok());
  OpenPage();
  for (const char* name : {"refusing", "nowhere"}) {
    EXPECT_EQ(*page.Run("const s = document.querySelector(" + Q(Row(name)) +
                        " + ' [data-role=status]'); return [s.textContent, s.title];"),
              Json({"○", "Not checked. Load Models to check the key and the address."}))
        << name;
  }

  const std::pair<std::string, std::string> cases[] = {
      {"refusing", "Key refused"},
      {"nowhere", "Not reachable"},
  };
  for (const auto& [name, state] : cases) {
    SCOPED_TRACE(name);
    ASSERT_TRUE(page.Click(Row(name)));
    ASSERT_TRUE(page.WaitFor("document.querySelector('[data-detail=" + name + "]')"));
    // Opening the details must not contact the provider; only Load Models below may change the
    // status.
    EXPECT_EQ(Detail(name), "Not checked");
    ASSERT_TRUE(page.Click("[data-role=load-models]"));
    ASSERT_TRUE(page.WaitFor("document.querySelector('[data-detail=" + name +
                             "] [data-info=Status]')?.textContent === " + Q(state)));
    const std::string said = Trimmed("[data-section=models] [data-role=models]");
    // The refusal has a fixed text, made of the status code 401 and the message in the scripted
    // body. An address where nothing answers has no such words, so only the start is compared
    // there.
    if (name == "refusing") {
      EXPECT_EQ(said,
                "Failed to load models: unexpected status code: 401: Incorrect API key "
                "provided: sk-wrong.");
    } else {
      EXPECT_TRUE(said.starts_with("Failed to load models: ")) << said;
    }
    // The sign in the row stays "○" after the failed contact; the finding is in the title, which
    // for the first case must begin with "Key refused: ".
    EXPECT_EQ(*page.Run("const s = document.querySelector(" + Q(Row(name)) +
                        " + ' [data-role=status]'); return [s.textContent, s.title.startsWith(" +
                        Q(state + ": ") + ")];"),
              Json({"○", true}));
  }
  ASSERT_TRUE(registry.DeleteProvider("refusing").ok());
  ASSERT_TRUE(registry.DeleteProvider("nowhere").ok());
}

}  // namespace
}  // namespace orlune

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  orlune::pagetest::RigOptions options;
  // Puts a counting wrapper around the method that hands out a stored key. If the two names no
  // longer matched a method, the count would stay 0 and the check for one read after the eye
  // button would fail.
  options.adjust_services = [](std::vector<platform::webview::BoundService>& services) {
    orlune::pagetest::WrapMethod(services, "SecretsService", "GetProviderAPIKey",
                                 [](platform::webview::Method inner) -> platform::webview::Method {
                                   // The original method is captured by value, because the
                                   // returned function is called long after this one has ended.
                                   // The count goes up before the call is passed on, so a read
                                   // that fails is counted too.
                                   return [inner](const base::Json& args) {
                                     ++orlune::key_reads;
                                     return inner(args);
                                   };
                                 });
  };
  // The tests run inside the started application, since the fixture's driver needs its main
  // window; the result of RUN_ALL_TESTS is handed back through RunWithApp.
  return orlune::pagetest::RunWithApp([] { return RUN_ALL_TESTS(); }, options);
}
