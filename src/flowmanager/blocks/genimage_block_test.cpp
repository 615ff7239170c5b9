/*
 * Exercises the Generate Image block from parameter parsing to the message it passes on, using a
 * scripted client in place of a real provider. The GenImageBlock fixture builds blocks whose maker
 * hands out that client and whose callback records events, shown activity, errors and the final
 * message. Tests set the client's pictures or error first, execute a prompt, then compare the
 * result with what was recorded. GenImageDownload adds a local server for pictures that arrive as
 * a URL. Tests that save copies set the global data folder and clear it again before they check
 * anything.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <mutex>
#include <set>
#include <thread>

#include "flowactivity/render.h"
#include "flowmanager/block_factory.h"
#include "flowmanager/blocks/blocks.h"
#include "flowmanager/blocks/testing/genimage_test_support.h"
#include "flowmanager/flow.h"
#include "flowmanager/testing/test_client.h"
#include "platform/http/testing/http_test_server.h"
#include "platform/image/image.h"
#include "providers/image_generation.h"
#include "providers/testing/fake_server.h"
#include "registrymanager/config.h"

namespace flowmanager::blocks {
namespace {

using testing::ImageFixture;
using testing::TempDir;

// A client with an image face that answers from a script and records what it
// was asked. The shared fake client has no image face.
class ImageClient : public flowmanager::testing::NamedClient, public providers::ImageGenerator {
 public:
  // Records the request before it answers, so a scripted error still leaves a trace of what was
  // asked. The pictures are returned as a copy and serve again on the next call.
  base::Result<std::vector<schemas::ImageContent>> GenerateImages(
      const base::ContextPtr& ctx, const providers::ImageGenerationParams* params) override {
    std::lock_guard lock(mu);
    asked.push_back(*params);
    // Holds the deadline of the latest call only.
    deadline = ctx->Deadline();
    if (error) return *error;
    return images;
  }
  bool SupportsImageGeneration() override { return true; }

  // Guards the members below while calls run, since one client can serve several threads. The
  // tests read them without the lock once their runs are over.
  std::mutex mu;
  std::vector<schemas::ImageContent> images;
  std::optional<base::Error> error;
  std::vector<providers::ImageGenerationParams> asked;
  std::optional<base::TimePoint> deadline;
};

// An empty `data` together with a `url` makes a picture that the block has to download.
schemas::ImageContent Picture(Bytes data, std::string mime = "", std::string url = "") {
  schemas::ImageContent image;
  image.data = std::move(data);
  image.mime_type = std::move(mime);
  image.url = std::move(url);
  return image;
}

std::shared_ptr<LLMFlowMessage> Prompt(std::string text) {
  auto message = NewLLMFlowMessage("in", std::move(text), "complete", {});
  message->labels = {{"topic", "sky"}};
  // Two entries on purpose: a success carries over only redactionMap, while a failure keeps
  // "other" as well.
  message->kv_store = {{"redactionMap", Value(ValueMap{{"<<<A>>>", "Ada"}})}, {"other", 1}};
  return message;
}

// std::get throws when the message holds another kind of payload, so a wrong message type fails
// the test instead of being misread.
const LLMFlowMessagePayload& Payload(const MessagePtr& message) {
  return *std::get<const LLMFlowMessagePayload*>(message->GetPayload());
}

// The maker and callback given to a block capture the fixture, so a block must not run after its
// test has ended.
class GenImageBlock : public ::testing::Test {
 public:  // the failure table's setups change the members
  // The block kinds have to be registered before a test creates a block by kind through NewBlock.
  void SetUp() override { ASSERT_TRUE(RegisterBlockKinds().ok()); }

  // Makes a block with the scripted client maker and the recording callback. It goes straight to
  // the constructor, not through the block factory.
  std::shared_ptr<BlockGenImage> Build(ValueMap params) {
    auto block = std::make_shared<BlockGenImage>(
        "painter", "", std::make_shared<ValueMap>(std::move(params)),
        [this](const std::string& provider,
               const std::string& model) -> base::Result<providers::LLMProviderPtr> {
          // Runs on different threads may ask for a client at the same moment, and `made` is
          // shared by them.
          std::lock_guard lock(made_mu);
          made.push_back(provider + "/" + model);
          // Called with made_mu held and before the client is handed out, so a test can act
          // between the start of a run and its generation call. The hook must not cause another
          // client to be made, as the mutex is not recursive.
          if (on_make) on_make();
          if (make_error) return *make_error;
          return made_client;
        });
    // The vectors filled here have no lock, so this callback suits runs on one thread; the test
    // with many threads sets its own.
    block->SetCallback([this](const BlockActivityCallbackData& data) {
      // An event with a type is kept as "activity:Execute", one without as plain "finish".
      events.push_back(data.event_type + (data.type.empty() ? "" : ":" + data.type));
      if (data.event_type == BlockCallbackActivity)
        activity.push_back(flowactivity::ActivityHTML(data.activity));
      if (data.event_type == BlockCallbackError) errors.push_back(data.message);
      if (data.event_type == BlockCallbackFinish) finished = data.output_msg;
    });
    return block;
  }

  // A message that belongs to a flow whose trace lines are kept.
  MessagePtr InFlow(MessagePtr message) {
    // The tracer is set on the shared flow each time, so every message passed through here reports
    // to the same `traces`.
    flow->SetTracer([this](Clock::time_point, std::string_view source, const std::string& text) {
      std::lock_guard lock(trace_mu);
      traces.push_back(std::string(source) + ": " + text);
    });
    message->SetFlow(flow);
    return message;
  }

  std::shared_ptr<ImageClient> client = std::make_shared<ImageClient>();
  // Must stay declared after `client`, which it is initialised from. It is separate so that a test
  // can hand out no client, or one without an image face.
  providers::LLMProviderPtr made_client = client;
  std::optional<base::Error> make_error;
  // Empty unless a test sets it.
  std::function<void()> on_make;
  std::mutex made_mu;
  std::vector<std::string> made;
  std::vector<std::string> events, activity, errors;
  MessagePtr finished;
  std::shared_ptr<Flow> flow = NewFlow("f", "", "1");
  std::mutex trace_mu;
  std::vector<std::string> traces;
};

// Follows one table through the factory into the settings, the stored definition and the saved
// JSON, then tries timeouts and a block without parameters.
TEST_F(GenImageBlock, ParametersAreReadIntoANormalisedCopy) {
  const ValueMap params{{"provider_name", "Pics"},
                        {"model", "m1"},
                        {"size", " +0512 X 256 "},
                        {"quality", " hd "},
                        {"response_format", " URL"},
                        {"save_filename_prefix", "  Sky  "},
                        {"save_to_dataspaces", ValueList{" notes ", "notes", "", 7.0}},
                        {"timeout", 90.7},
                        {"extra", "kept"}};
  auto source = std::make_shared<ValueMap>(params);
  auto made_block = NewBlock("painter", "d", BlockTypeGenImage, source);
  ASSERT_TRUE(made_block.ok());
  auto block = std::dynamic_pointer_cast<BlockGenImage>(*made_block);
  ASSERT_NE(block, nullptr);
  const GenImageSettings& s = block->Settings();
  EXPECT_EQ(s.provider_name, "Pics");
  EXPECT_EQ(s.quality, " hd ");  // passed on as written
  // " +0512 X 256 " loses its spaces, plus sign and leading zero, and the capital X becomes a
  // small one.
  EXPECT_EQ(s.size, "512x256");
  EXPECT_EQ(s.response_format, "url");
  EXPECT_EQ(s.save_filename_prefix, "Sky");
  // " notes " trims to a duplicate of "notes", the empty entry is dropped and the number 7.0 turns
  // into the text "7".
  EXPECT_EQ(s.save_to_dataspaces, (TextList{"notes", "7"}));
  EXPECT_EQ(s.timeout, 90);

  const ValueMap& copy = *block->GetBlockDefinition().GetParametersDefinition();
  // The definition must be another table, and the caller's own must still equal the values it
  // began with.
  EXPECT_NE(block->GetBlockDefinition().GetParametersDefinition(), source);
  EXPECT_EQ(*source, params);
  EXPECT_EQ(copy.at("size"), Value("512x256"));
  EXPECT_EQ(copy.at("save_filename_prefix"), Value("Sky"));
  EXPECT_EQ(copy.at("save_to_dataspaces"), Value(TextList{"notes", "7"}));
  EXPECT_EQ(copy.at("extra"), Value("kept"));

  auto json = base::ParseJson(*block->Serialize());
  ASSERT_TRUE(json.ok());
  EXPECT_EQ((*json)["type"], 10008);
  EXPECT_EQ((*json)["size"], "512x256");
  EXPECT_EQ((*json)["save_to_dataspaces"], base::Json::array({"notes", "7"}));
  EXPECT_EQ((*json)["timeout"], 90);
  // Style was not given, and empty text members are left out of the saved form.
  EXPECT_FALSE(json->contains("style"));

  // Only numbers count: the text "30" and the boolean give 60, as does 1e300, which no 64-bit
  // integer can hold. 0 and -3 stay in the settings; the default replaces them only when the block
  // runs.
  const struct {
    Value timeout;
    std::int64_t want;
  } timeouts[] = {{Value(), 60},     {Value(0.0), 0},    {Value(-3.9), -3}, {Value(7), 7},
                  {Value("30"), 60}, {Value(1e300), 60}, {Value(true), 60}};
  for (const auto& t : timeouts) {
    ValueMap p{{"provider_name", "Pics"}};
    // A null value stands for a table without the key.
    if (!t.timeout.is_null()) p["timeout"] = t.timeout;
    EXPECT_EQ(Build(p)->Settings().timeout, t.want) << FormatValue(t.timeout);
  }
  // With no parameters at all, the normalised defaults still appear, while an empty dataspace list
  // leaves no key behind.
  const auto bare = Build({});
  EXPECT_EQ(bare->Settings().size, "1024x1024");
  EXPECT_EQ(bare->Settings().response_format, "b64_json");
  EXPECT_FALSE(
      bare->GetBlockDefinition().GetParametersDefinition()->contains("save_to_dataspaces"));
  EXPECT_EQ(bare->GetAllowedInputConnections(),
            (std::vector<TypeConnection>{ConnectionTypeDefault, ConnectionTypeLLMMessage}));
  EXPECT_TRUE(bare->ValidOutputConnection(ConnectionTypeErrorImageGeneration));
  // The error kind goes one way: the block may send it but does not accept it.
  EXPECT_FALSE(bare->ValidInputConnection(ConnectionTypeErrorImageGeneration));
}

// The full success path: what the provider is asked, what the outgoing message holds, and the
// order of events and trace lines.
TEST_F(GenImageBlock, ASmallSizeIsAskedForLargeAndScaledBack) {
  // Two pictures are returned although one is asked for, to show that only the first is used.
  client->images = {Picture(ImageFixture("square.png"), "image/png"),
                    Picture(ImageFixture("quad.png"), "image/png")};
  client->images[0].revised_prompt = "a blue square";
  auto block = Build({{"provider_name", "Pics"},
                      {"model", "m1"},
                      {"size", "512x512"},
                      {"quality", "hd"},
                      {"style", "vivid"}});
  auto incoming = InFlow(Prompt("  a dark square on blue  "));
  const ExecuteResult result = block->Execute(incoming);

  ASSERT_TRUE(result.status.ok());
  EXPECT_EQ(result.connection, ConnectionTypeDefault);
  ASSERT_EQ(client->asked.size(), 1u);
  const auto& asked = client->asked[0];
  // The prompt is trimmed for the request, while the incoming message keeps its spaces.
  EXPECT_EQ(asked.prompt, "a dark square on blue");
  EXPECT_EQ(asked.model, "m1");
  // The block was set to 512x512 but asks for 1024x1024, and scales the answer down afterwards.
  EXPECT_EQ(asked.size, "1024x1024");
  EXPECT_EQ(asked.quality, "hd");
  EXPECT_EQ(asked.style, "vivid");
  EXPECT_EQ(asked.response_format, "b64_json");
  EXPECT_EQ(asked.n, 1);
  EXPECT_EQ(made, (std::vector<std::string>{"Pics/m1"}));

  const auto& out = dynamic_cast<const LLMFlowMessage&>(*result.message);
  EXPECT_EQ(out.sender, "painter");
  // The revised prompt moves into the message text and is cleared on the picture itself.
  EXPECT_EQ(out.llm_payload.message, "Image generated. Revised prompt: a blue square");
  EXPECT_EQ(out.llm_payload.reason, "image_generated");
  ASSERT_EQ(out.llm_payload.content_parts.size(), 1u);
  const auto& part = out.llm_payload.content_parts[0];
  EXPECT_EQ(part.type, "image");
  ASSERT_TRUE(part.image.has_value());
  EXPECT_EQ(part.image->mime_type, "image/png");
  EXPECT_TRUE(part.image->revised_prompt.empty());
  auto info = platform::image::Probe(part.image->data);
  ASSERT_TRUE(info.ok());
  EXPECT_EQ(info->width, 512);  // the first image, not the second
  EXPECT_EQ(info->height, 512);

  EXPECT_EQ(out.labels, (TextMap{{"topic", "sky"}}));
  // Of the two stored entries only redactionMap goes on; "other" is dropped.
  EXPECT_EQ(out.kv_store.size(), 1u);
  EXPECT_TRUE(out.kv_store.contains("redactionMap"));
  EXPECT_EQ(out.flow, flow);
  // The outgoing message is new, and the incoming one becomes its history.
  ASSERT_EQ(out.message_history.size(), 1u);
  EXPECT_EQ(out.message_history[0], incoming);
  ASSERT_EQ(out.trace.size(), 1u);
  EXPECT_EQ(out.trace[0].event_type, "block_activity");
  EXPECT_EQ(out.trace[0].detail.info, "Image generated by painter using Pics");

  // The callback order is part of what is tested: execute, the two activities, then finish with
  // the very message that is returned.
  EXPECT_EQ(events, (std::vector<std::string>{"execute", "activity:Execute", "activity:Complete",
                                              "finish"}));
  EXPECT_EQ(activity[0], "Generating image with prompt: a dark square on blue");
  EXPECT_EQ(finished, result.message);
  // The resize line stands between the call and the success line, and appears because the asked
  // and requested sizes differ.
  EXPECT_EQ(traces, (std::vector<std::string>{
                        "painter: Executing Generate Image block painter",
                        "painter: Calling image generation API with prompt: a dark square on blue",
                        "painter: Resized generated image from provider size 1024x1024 to "
                        "requested size 512x512",
                        "painter: Image generated successfully by block painter"}));
  // The incoming message is left as it was.
  EXPECT_EQ(Payload(incoming).message, "  a dark square on blue  ");
  // The history entry belongs to the outgoing message alone.
  EXPECT_TRUE(incoming->GetHistory().empty());
}

// Covers a size above the small ones, a keyword without dimensions, and the size that small
// requests are raised to.
TEST_F(GenImageBlock, LargeSizesAndKeywordsAreAskedAsTheyAreAndNeverScaled) {
  const Bytes png = ImageFixture("square.png");
  for (const char* size : {"1792x1024", "auto", "1024x1024"}) {
    SCOPED_TRACE(size);
    client->asked.clear();
    // The odd spelling of the MIME type checks that case and parameters are removed: "Image/PNG;
    // q=1" goes on as "image/png".
    client->images = {Picture(png, "Image/PNG; q=1")};
    auto result = Build({{"provider_name", "Pics"}, {"size", size}})->Execute(Prompt("sky"));
    ASSERT_EQ(result.connection, ConnectionTypeDefault);
    ASSERT_EQ(client->asked.size(), 1u);
    EXPECT_EQ(client->asked[0].size, size);
    const auto& image = *Payload(result.message).content_parts.at(0).image;
    // Equal bytes show that the picture was neither scaled nor encoded again.
    EXPECT_EQ(image.data, png);
    EXPECT_EQ(image.mime_type, "image/png");
    // The picture has no revised prompt here, so the plain success text is used.
    EXPECT_EQ(Payload(result.message).message, "Image generated successfully");
  }
}

// Checks where the prompt is taken from and how a long one is shortened for display.
TEST_F(GenImageBlock, ThePromptAndHowItIsShown) {
  client->images = {Picture(ImageFixture("quad.png"))};
  // A blank text with text parts: the first non-empty part, trimmed.
  auto message = NewLLMFlowMessage("in", "  ", "", {});
  // The image part and the empty text are passed over, " from part " is taken and trimmed, and
  // "later" is never reached.
  message->llm_payload.content_parts = {schemas::ContentPart{.type = "image"},
                                        schemas::ContentPart{.type = "text", .text = ""},
                                        schemas::ContentPart{.type = "text", .text = " from part "},
                                        schemas::ContentPart{.type = "text", .text = "later"}};
  auto block = Build({{"provider_name", "Pics"}});
  ASSERT_EQ(block->Execute(message).connection, ConnectionTypeDefault);
  EXPECT_EQ(client->asked.back().prompt, "from part");

  // A plain message with a text payload.
  ASSERT_EQ(block->Execute(NewDefaultFlowMessage(MessageTypeLLM, Value(" plain "))).connection,
            ConnectionTypeDefault);
  // Text in the payload is enough, even though the message is not an LLM message.
  EXPECT_EQ(client->asked.back().prompt, "plain");

  // 60 bytes: shown as the first 50 and "...", asked whole.
  const std::string long_prompt(60, 'p');
  // Earlier runs have already added lines; without the clear, activity[0] would belong to the
  // first of them.
  activity.clear();
  ASSERT_EQ(block->Execute(Prompt(long_prompt)).connection, ConnectionTypeDefault);
  EXPECT_EQ(client->asked.back().prompt, long_prompt);
  EXPECT_EQ(activity[0], "Generating image with prompt: " + std::string(50, 'p') + "...");
}

// The client notes the deadline of its context, so the timeout can be checked without waiting for
// it to pass.
TEST_F(GenImageBlock, TheDeadlineCoversTheCall) {
  client->images = {Picture(ImageFixture("quad.png"))};
  const struct {
    Value timeout;
    // Zero and negative timeouts run with 60 seconds, though the settings keep them as read; 90.7
    // runs with 90.
    std::int64_t seconds;
  } cases[] = {{Value(), 60}, {Value(0.0), 60}, {Value(-5.0), 60}, {Value(90.7), 90}};
  for (const auto& c : cases) {
    ValueMap params{{"provider_name", "Pics"}};
    if (!c.timeout.is_null()) params["timeout"] = c.timeout;
    // Taken before the run starts, so the deadline cannot lie earlier than this time plus the
    // timeout. The clock read after the run gives the upper bound.
    const auto before = base::SteadyClock::now();
    Build(params)->Execute(Prompt("sky"));
    ASSERT_TRUE(client->deadline.has_value());
    // Set from the clock when the call began: between `before` and now.
    EXPECT_GE(*client->deadline, before + std::chrono::seconds(c.seconds))
        << FormatValue(c.timeout);
    EXPECT_LE(*client->deadline, base::SteadyClock::now() + std::chrono::seconds(c.seconds))
        << FormatValue(c.timeout);
  }
}

// Covers a cancellation during a run and one that precedes it. Neither is treated as a failure.
TEST_F(GenImageBlock, ACancelledFlowGetsItsMessageBackUnchanged) {
  client->images = {Picture(ImageFixture("quad.png"))};
  auto block = Build({{"provider_name", "Pics"}});
  // Cancels once the run has begun and a client is being made, just before the provider would be
  // asked.
  on_make = [this] { flow->CancelExecution(); };
  auto incoming = InFlow(Prompt("sky"));
  const ExecuteResult result = block->Execute(incoming);
  // The same message object comes back, not a copy.
  EXPECT_EQ(result.message, incoming);
  EXPECT_EQ(result.connection, ConnectionTypeDefault);
  EXPECT_TRUE(result.status.ok());
  // The client was made, but no picture was requested from it.
  EXPECT_TRUE(client->asked.empty());
  // The run stops without a Complete activity, an error or a finish event.
  EXPECT_EQ(events, (std::vector<std::string>{"execute", "activity:Execute"}));

  // Cancelled before it starts: nothing at all.
  events.clear();
  // The flow is still cancelled from the first run, so this one returns before even the execute
  // event.
  EXPECT_EQ(block->Execute(incoming).message, incoming);
  EXPECT_TRUE(events.empty());
}

// Runs one table of failures through the same checks, so each has to give its own text and reason
// but the same kind of message.
TEST_F(GenImageBlock, EveryFailureIsAMessageOnTheImageErrorConnection) {
  // The first case lacks both provider and prompt and expects the provider's message, which fixes
  // the order of those two checks. `text` is what the message says, `reason` its code, and `error`
  // what the callback receives.
  const struct {
    const char* name;
    ValueMap params;
    std::string prompt;
    // Gets the fixture so that it can change the maker's error, the client handed out or the
    // client's answer. Null leaves the fresh client as it is, which then returns no pictures.
    std::function<void(GenImageBlock&)> setup;
    std::string text, reason, error;
  } cases[] = {
      {"no provider and no prompt",
       {},
       "",
       nullptr,
       "Provider not configured for block painter. Please configure the provider.",
       "provider_not_configured",
       "provider not configured"},
      {"no prompt",
       {{"provider_name", "Pics"}},
       " \n ",
       nullptr,
       "No prompt provided for image generation. Please provide a text description.",
       "no_prompt",
       "no prompt provided"},
      {"client error",
       {{"provider_name", "Pics"}},
       "sky",
       [](GenImageBlock& t) { t.make_error = base::Error("provider not registered: Pics"); },
       "Failed to create provider client: provider not registered: Pics",
       "provider_error",
       "provider not registered: Pics"},
      {"no client",
       {{"provider_name", "Pics"}},
       "sky",
       [](GenImageBlock& t) { t.made_client = nullptr; },
       "Provider Pics not found or not configured",
       "provider_not_found",
       "provider not found: Pics"},
      {"no image face",
       {{"provider_name", "Pics"}},
       "sky",
       [](GenImageBlock& t) {
         // This client has a name but does not derive from ImageGenerator, so the block finds no
         // image face on it.
         t.made_client = std::make_shared<flowmanager::testing::NamedClient>();
       },
       "Provider Pics does not implement image generation interface",
       "not_supported",
       base::Error(providers::ErrImageGenerationNotSupported).message()},
      {"generation error",
       {{"provider_name", "Pics"}},
       "sky",
       [](GenImageBlock& t) { t.client->error = base::Error("content policy"); },
       "Image generation failed: content policy",
       "generation_error",
       "content policy"},
      {"no image",
       {{"provider_name", "Pics"}},
       "sky",
       nullptr,
       "No image was generated",
       "no_image",
       "no image generated"},
      {"empty image",
       {{"provider_name", "Pics"}},
       "sky",
       [](GenImageBlock& t) { t.client->images = {Picture({}, "image/png")}; },
       "Generated image payload was empty",
       "no_image_data",
       "generated image payload was empty"},
      {"bomb",
       {{"provider_name", "Pics"}, {"size", "512x512"}},
       "sky",
       [](GenImageBlock& t) { t.client->images = {Picture(ImageFixture("bomb.png"))}; },
       "Generated image could not be resized to 512x512: decode image: picture of 10000x10000 "
       "pixels is larger than 64000000 pixels",
       "resize_error",
       "decode image: picture of 10000x10000 pixels is larger than 64000000 pixels"},
      {"not a picture",
       {{"provider_name", "Pics"}, {"size", "256x256"}},
       "sky",
       [](GenImageBlock& t) {
         // Two bytes that are no known picture format. The small size forces a resize, and with it
         // the decoding that fails.
         t.client->images = {Picture(Bytes{'h', 'i'})};
       },
       "Generated image could not be resized to 256x256: decode image: unknown format",
       "resize_error",
       "decode image: unknown format"},
      {"no data folder",
       {{"provider_name", "Pics"}, {"save_to_dataspaces", TextList{"notes"}}},
       "sky",
       [](GenImageBlock& t) { t.client->images = {Picture(ImageFixture("quad.png"))}; },
       "Image generated, but saving copies to dataspaces failed: DataDir is not configured",
       "dataspace_save_error",
       "DataDir is not configured"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case starts with a new client, so pictures or an error scripted by an earlier case
    // cannot leak in. made_client has to follow it, and the setup runs last because it changes
    // these members.
    client = std::make_shared<ImageClient>();
    made_client = client;
    make_error.reset();
    events.clear();
    errors.clear();
    if (c.setup) c.setup(*this);
    auto incoming = Prompt(c.prompt);
    // Gives the incoming message one trace entry, so that the copy can be seen to keep it.
    incoming->AddTrace("earlier");
    const ExecuteResult result = Build(c.params)->Execute(incoming);

    // The status stays ok even for a failure; only the connection and the message tell of it.
    EXPECT_TRUE(result.status.ok());
    EXPECT_EQ(result.connection, ConnectionTypeErrorImageGeneration);
    ASSERT_NE(result.message, incoming);
    EXPECT_EQ(Payload(result.message).message, c.text);
    EXPECT_EQ(Payload(result.message).reason, c.reason);
    // Exactly one error event per failure, with the bare cause and not the longer text of the
    // message.
    EXPECT_EQ(errors, std::vector<std::string>{c.error});
    EXPECT_EQ(events.back(), "finish");
    EXPECT_EQ(finished, result.message);
    // A copy of the incoming message: its labels, store and trace stay, and
    // the incoming message itself joins its history.
    EXPECT_EQ(result.message->GetLabels(), (TextMap{{"topic", "sky"}}));
    // A success would have dropped this entry.
    EXPECT_TRUE(result.message->KVGet("other").has_value());
    EXPECT_EQ(result.message->GetTrace().size(), 1u);
    ASSERT_EQ(result.message->GetHistory().size(), 1u);
    EXPECT_EQ(result.message->GetHistory()[0], incoming);
    // The failure's reason is set on the copy; the original still says "complete".
    EXPECT_EQ(Payload(incoming).reason, "complete");
  }
}

// Six threads share one block, one client and one data folder, each with its own prompt.
TEST_F(GenImageBlock, RunsOfOneBlockOnManyThreadsKeepToThemselves) {
  TempDir data;
  // The data folder is a global setting that outlives the test, so it is cleared below once the
  // runs are done.
  registrymanager::CurrentConfig().data_dir = data.path();
  client->images = {Picture(ImageFixture("square.png"), "image/png")};
  // 64x32 makes each run scale its picture, and the dataspace makes each write a file, so both
  // steps overlap between threads.
  auto block = Build(
      {{"provider_name", "Pics"}, {"size", "64x32"}, {"save_to_dataspaces", TextList{"notes"}}});
  std::mutex mu;
  int finished_runs = 0;
  // Takes the place of the callback from Build, whose vectors are not locked.
  block->SetCallback([&](const BlockActivityCallbackData& data) {
    std::lock_guard lock(mu);
    if (data.event_type == BlockCallbackFinish) ++finished_runs;
  });
  constexpr int kThreads = 6;
  // Sized in advance so that each thread writes to its own element and the vector never grows
  // under them.
  std::vector<ExecuteResult> results(kThreads);
  {
    // A jthread joins when it is destroyed, so leaving this block waits for every run. The
    // results, the counter and the client's records are complete after it.
    std::vector<std::jthread> threads;
    for (int i = 0; i < kThreads; ++i) {
      // `i` is captured by value; by reference, a thread could read it after the loop had moved
      // on.
      threads.emplace_back(
          [&, i] { results[i] = block->Execute(Prompt("sky " + std::to_string(i))); });
    }
  }
  registrymanager::CurrentConfig().data_dir.clear();
  EXPECT_EQ(finished_runs, kThreads);
  std::set<std::string> prompts;
  for (const auto& asked : client->asked)
    prompts.insert(asked.prompt);
  // Six different prompts mean that no run sent the prompt of another.
  EXPECT_EQ(prompts.size(), static_cast<std::size_t>(kThreads));
  for (const auto& result : results) {
    ASSERT_EQ(result.connection, ConnectionTypeDefault) << Payload(result.message).message;
    auto info = platform::image::Probe(Payload(result.message).content_parts.at(0).image->data);
    ASSERT_TRUE(info.ok());
    EXPECT_EQ(info->width, 64);
  }
  // Six files mean that no run overwrote the copy of another, although all use the same prefix and
  // folder.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(data / "Gene/notes/generated_images"),
                          std::filesystem::directory_iterator{}),
            kThreads);
}

// A message that is not an LLM message cannot be copied as one, so the failure is a new LLM
// message that takes over the labels, flow and history.
TEST_F(GenImageBlock, APlainMessageFailsAsANewTextMessage) {
  // A picture as payload holds no text, so there is no prompt to find.
  auto incoming = NewDefaultFlowMessage(MessageTypeImage, Value(ImageFixture("quad.png")));
  incoming->labels = {{"source", "camera"}};
  incoming->SetFlow(flow);
  const ExecuteResult result = Build({{"provider_name", "Pics"}})->Execute(incoming);
  EXPECT_EQ(result.connection, ConnectionTypeErrorImageGeneration);
  ASSERT_NE(dynamic_cast<LLMFlowMessage*>(result.message.get()), nullptr);
  EXPECT_EQ(Payload(result.message).reason, "no_prompt");
  // The new message names the block as its sender.
  EXPECT_EQ(result.message->GetSender(), "painter");
  EXPECT_EQ(result.message->GetLabels(), incoming->labels);
  EXPECT_EQ(result.message->GetFlow(), flow);
  ASSERT_EQ(result.message->GetHistory().size(), 1u);
  EXPECT_EQ(result.message->GetHistory()[0], incoming);
}

// Saves one scaled picture into two dataspaces and compares the files with the message.
TEST_F(GenImageBlock, CopiesGoIntoTheDataSpaces) {
  TempDir data;
  registrymanager::CurrentConfig().data_dir = data.path();
  client->images = {Picture(ImageFixture("square.jpg"), "image/jpeg")};
  // "Night Sky" turns into the file name start "night-sky-", and " photos" is trimmed to "photos".
  auto block = Build({{"provider_name", "Pics"},
                      {"size", "256x128"},
                      {"save_filename_prefix", "Night Sky"},
                      {"save_to_dataspaces", ValueList{"notes", " photos"}}});
  const ExecuteResult result = block->Execute(InFlow(Prompt("sky")));
  // Cleared before the first assertion, because a failed ASSERT leaves the test at once and later
  // tests would keep the folder.
  registrymanager::CurrentConfig().data_dir.clear();

  ASSERT_EQ(result.connection, ConnectionTypeDefault) << Payload(result.message).message;
  const Bytes& sent = Payload(result.message).content_parts.at(0).image->data;
  for (const char* space : {"notes", "photos"}) {
    std::vector<std::filesystem::path> files;
    for (const auto& entry : std::filesystem::directory_iterator(
             data / ("Gene/" + std::string(space) + "/generated_images"))) {
      files.push_back(entry.path());
    }
    // One file in each space, not two in the first.
    ASSERT_EQ(files.size(), 1u) << space;
    EXPECT_TRUE(files[0].filename().string().starts_with("night-sky-")) << files[0];
    // The extension matches the JPEG that the provider sent.
    EXPECT_EQ(files[0].extension(), ".jpg");
    // The scaled picture, as it went on in the message.
    EXPECT_EQ(testing::FileBytes(files[0]), sent);
  }
  // A single line reports both copies; there is not one for each space.
  EXPECT_EQ(std::count(traces.begin(), traces.end(),
                       "painter: Saved generated image copy to 2 dataspaces"),
            1);
}

// Adds a local server to the fixture, so that downloads are tested over HTTP without an outside
// host.
class GenImageDownload : public GenImageBlock {
 protected:
  void SetUp() override {
    // Overriding SetUp replaces the inherited one, so the registration of the block kinds has to
    // be called explicitly.
    GenImageBlock::SetUp();
    auto started = providers::testing::FakeServer::Start();
    // Checked before the value is moved out, as a failed start holds no server.
    ASSERT_TRUE(started.ok());
    server = std::move(started).value();
  }
  // Scripts a single reply for a GET of `path`. Without `headers` the script sets no Content-Type.
  void Serve(const std::string& path, int status, std::string body,
             std::vector<std::pair<std::string, std::string>> headers = {}) {
    server->Script("GET " + path, {providers::testing::Reply{status, std::move(headers),
                                                             std::move(body), std::nullopt}});
  }
  // Built from the whole range, so zero bytes within a picture do not cut it short.
  static std::string Text(const Bytes& bytes) { return std::string(bytes.begin(), bytes.end()); }

  std::unique_ptr<providers::testing::FakeServer> server;
};

// Covers a download whose header names the type, and one where the provider's own type has to do.
TEST_F(GenImageDownload, APictureGivenByURLIsFetchedUnderTheBlocksDeadline) {
  const Bytes jpeg = ImageFixture("square.jpg");
  Serve("/img", 200, Text(jpeg), {{"Content-Type", "Image/JPEG; charset=binary"}});
  // The provider says WebP while the server says JPEG; the header wins.
  client->images = {Picture({}, "image/webp", server->URL("/img"))};
  auto result =
      Build({{"provider_name", "Pics"}, {"response_format", "url"}})->Execute(Prompt("sky"));
  ASSERT_EQ(result.connection, ConnectionTypeDefault) << Payload(result.message).message;
  EXPECT_EQ(client->asked[0].response_format, "url");
  const auto& image = *Payload(result.message).content_parts.at(0).image;
  EXPECT_EQ(image.data, jpeg);
  EXPECT_EQ(image.mime_type, "image/jpeg");  // the header's, without parameters
  // The picture now travels as bytes, so the URL is not passed on.
  EXPECT_TRUE(image.url.empty());

  // Without a Content-Type: the provider's MIME type; scaled as its format says.
  Serve("/plain", 200, Text(ImageFixture("square.png")));
  // The bytes are a PNG but the provider calls them "image/jpg". After scaling, both the MIME type
  // and the real format are JPEG.
  client->images = {Picture({}, "image/jpg", server->URL("/plain"))};
  result = Build({{"provider_name", "Pics"}, {"size", "100x100"}})->Execute(Prompt("sky"));
  ASSERT_EQ(result.connection, ConnectionTypeDefault) << Payload(result.message).message;
  const auto& scaled = *Payload(result.message).content_parts.at(0).image;
  EXPECT_EQ(scaled.mime_type, "image/jpeg");
  auto info = platform::image::Probe(scaled.data);
  ASSERT_TRUE(info.ok());
  EXPECT_EQ(info->format, platform::image::Format::kJPEG);
  EXPECT_EQ(info->width, 100);
}

// Separates requests refused before they are sent from fetches that fail on the way or bring
// nothing back.
TEST_F(GenImageDownload, FetchFailures) {
  Serve("/missing", 404, "not here");
  Serve("/empty", 200, "", {{"Content-Type", "image/png"}});
  // A second kind of server, which can announce a length different from what it sends: here 10
  // bytes against 2147483648.
  platform::http::testing::TestServer big;
  // Scheme and relative URL errors read "Failed to create", connection and size errors "Failed to
  // fetch". An empty body is no fetch error and gives no_image_data.
  const struct {
    std::string url;
    std::string reason;
    std::string text_start;
  } cases[] = {
      {server->URL("/missing"), "fetch_error", "failed to fetch image: HTTP 404"},
      {server->URL("/empty"), "no_image_data", "Generated image payload was empty"},
      // Announced far past the client's bound on bodies: refused, not read.
      {big.URL("/big?bytes=10&length=2147483648"), "fetch_error",
       "Failed to fetch generated image from URL: GET "},
      {"http://127.0.0.1:" + std::to_string(platform::http::testing::ClosedPort()) + "/x",
       "fetch_error", "Failed to fetch generated image from URL: "},
      {"file:///etc/passwd", "fetch_error",
       "Failed to create image fetch request: unsupported URL scheme \"file\""},
      {"ftp://127.0.0.1/x.png", "fetch_error",
       "Failed to create image fetch request: unsupported URL scheme \"ftp\""},
      {"/relative/x.png", "fetch_error",
       "Failed to create image fetch request: invalid image URL \"/relative/x.png\""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    client->images = {Picture({}, "", c.url)};
    const ExecuteResult result = Build({{"provider_name", "Pics"}})->Execute(Prompt("sky"));
    EXPECT_EQ(result.connection, ConnectionTypeErrorImageGeneration);
    EXPECT_EQ(Payload(result.message).reason, c.reason);
    // Only the start is compared, since the rest can hold a port number or the system's own error
    // text.
    EXPECT_TRUE(Payload(result.message).message.starts_with(c.text_start))
        << Payload(result.message).message;
  }
}

// Build always passes its own maker, so this block comes from NewGenImageBlockFromParams to reach
// the registry instead.
TEST_F(GenImageBlock, TheProviderLayerMakesTheClientByDefault) {
  auto block = NewGenImageBlockFromParams(
      "painter", "", std::make_shared<ValueMap>(ValueMap{{"provider_name", "no-such-provider"}}));
  // Creation succeeds even with an unknown provider; the failure comes from the run, with the same
  // reason as an error from a scripted maker.
  ASSERT_TRUE(block.ok());
  const ExecuteResult result = (*block)->Execute(Prompt("sky"));
  EXPECT_EQ(result.connection, ConnectionTypeErrorImageGeneration);
  EXPECT_EQ(Payload(result.message).reason, "provider_error");
}

}  // namespace
}  // namespace flowmanager::blocks
