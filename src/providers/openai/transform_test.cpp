// The adapter's records and transformer, without a service: what a request
// carries, what a message turns into, how answers map to the layer's errors.
#include <gtest/gtest.h>

#include "providers/openai/client.h"
#include "schemas/json_fields.h"

namespace openai {
namespace {

// Builds a part from JSON, so that cases can hold shapes the helpers would not make, such as an
// image without its data. Text that does not parse is reported and gives an empty part, so the
// result is never dereferenced on failure.
schemas::ContentPart Part(const char* json) {
  auto part = schemas::FromJsonText<schemas::ContentPart>(json);
  EXPECT_TRUE(part.ok()) << json;
  return part.ok() ? *part : schemas::ContentPart{};
}

// Sets parts and no plain content, which is the form the transformer treats as multimodal.
schemas::ChatMessage UserWith(std::vector<schemas::ContentPart> parts) {
  schemas::ChatMessage m;
  m.role = "user";
  m.content_parts = std::move(parts);
  return m;
}

// Goes through the JSON text and back, so the tests compare what would be sent and not the record
// in memory.
base::Json Body(const ChatRequest& r) {
  return base::ParseJson(base::ToJsonText(ToJson(r))).value();
}

// The same number, 0, must act in two ways: as a config default it is left out of the body, and as
// a caller's value it is sent.
TEST(Request, ZerosOfTheTemplateStayOutAndZerosACallerSetsGoIn) {
  Params zeros;  // every default 0
  // No request is made in this test, so the address merely has to fill its field.
  Config config{"http://127.0.0.1:1/v1",
                "/chat/completions",
                "m",
                "",
                "",
                std::make_shared<const Params>(zeros)};
  ChatRequest from_template = NewChatRequestFromConfig(config);
  // Nothing is set in these parameters, so the body shows the template alone.
  schemas::ChatParams none;
  ASSERT_TRUE(ApplyParams(from_template, none).ok());
  const base::Json plain = Body(from_template);
  for (const char* key : {"temperature", "top_p", "max_completion_tokens", "n", "frequency_penalty",
                          "presence_penalty", "stop", "tools", "tool_choice"})
    EXPECT_FALSE(plain.contains(key)) << key;

  // This template has non-zero defaults, so a 0 found in the body below can only have come from
  // the caller.
  ChatRequest asked = NewChatRequestFromConfig(
      Config{"", "", "m", "", "", std::make_shared<const Params>(DefaultParams())});
  schemas::ChatParams zero;
  // Assigning 0 makes the optional present, and presence is what ApplyParams tests.
  zero.temperature = 0;
  zero.top_p = 0;
  zero.max_tokens = 0;
  ASSERT_TRUE(ApplyParams(asked, zero).ok());
  const base::Json body = Body(asked);
  EXPECT_EQ(body.at("temperature"), 0);
  EXPECT_EQ(body.at("top_p"), 0);
  EXPECT_EQ(body.at("max_completion_tokens"), 0);
  EXPECT_EQ(body.at("n"), 1) << "a non-zero default still applies";
}

// An empty list means two different things: empty tools replace the template's, while empty stop
// sequences leave the template's in place.
TEST(Request, TheSessionsToolsReplaceTheTemplatesAndAnEmptyStopListKeepsItsOwn) {
  Params p = DefaultParams();
  p.stop_words = {"END"};
  p.logit_bias = std::map<std::int64_t, double>{{50256, -100}};
  p.tools.push_back(
      schemas::FromJsonText<schemas::Tool>(
          R"({"type":"function","function":{"name":"t","parameters":{"type":"object"}}})")
          .value());
  ChatRequest r =
      NewChatRequestFromConfig(Config{"", "", "m", "", "", std::make_shared<const Params>(p)});
  // The parameters carry neither tools nor stop sequences, so the tool "t" must disappear and
  // "END" must stay.
  ASSERT_TRUE(ApplyParams(r, schemas::ChatParams{}).ok());
  const base::Json body = Body(r);
  EXPECT_FALSE(body.contains("tools"));
  EXPECT_EQ(body.at("stop"), base::Json::array({"END"}));
  // JSON object keys are texts, so the integer key 50256 has to appear as "50256".
  EXPECT_EQ(body.at("logit_bias"), (base::Json{{"50256", -100}})) << "token ids as texts";
}

// Covers the refusals of the part converter, among them a type it does not know and known types
// whose payload is missing or empty.
TEST(Transform, PartsThatCannotBeSentFailTheRequestBeforeItIsSent) {
  const struct {
    const char* part;
    const char* error;
  } cases[] = {
      {R"({"type":"document","document":{"data":"AAAA","mime_type":"application/pdf"}})",
       "failed to transform message: document content type not supported by OpenAI"},
      {R"({"type":"tool_use","tool_use":{"id":"1","name":"x","arguments":"{}"}})",
       "failed to transform message: tool_use content type should be in ToolCalls field"},
      {R"({"type":"tool_result","tool_result":{"tool_use_id":"1","content":"x"}})",
       "failed to transform message: tool_result content type should be a separate message"},
      {R"({"type":"video","video":{"data":"AAAA"}})",
       "failed to transform message: unsupported content type: video"},
      {R"({"type":"image"})", "failed to transform message: image content part has no image data"},
      {R"({"type":"image","image":{"mime_type":"image/png"}})",
       "failed to transform message: image must have either URL or Data"},
      {R"({"type":"audio"})", "failed to transform message: audio content part has no audio data"},
      {R"({"type":"audio","audio":{"format":"wav"}})",
       "failed to transform message: audio must have Data"},
      {R"({"type":"audio","audio":{"data":"AAAA","format":"ogg"}})",
       "failed to transform message: audio format ogg not supported in chat requests (only wav "
       "and mp3)"},
  };
  for (const auto& c : cases) {
    schemas::ChatParams params;
    // The text part ahead of the bad one converts without trouble, which shows that one bad part
    // fails the message instead of being skipped. The message is the latest user message, so the
    // strict rule for audio applies.
    params.messages = {UserWith({schemas::NewTextPart("hi"), Part(c.part)})};
    ChatRequest r;
    // Goes through ApplyParams rather than the converter, so the expected text includes the prefix
    // that TransformMessages puts before the cause.
    const base::Status s = ApplyParams(r, params);
    ASSERT_FALSE(s.ok()) << c.part;
    EXPECT_EQ(s.error().message(), c.error);
  }
}

// Each case gives a shared message and the exact wire form wanted. The first one also shows that
// the plain content, "not sent", stays out once there are parts.
TEST(Transform, MessagesBecomeWireMessages) {
  const struct {
    const char* name;
    const char* message;
    const char* want;
  } cases[] = {
      {"an image with bytes and no type is a PNG data URL, detail auto",
       R"({"role":"user","content":"not sent","content_parts":[{"type":"text","text":"look"},
           {"type":"image","image":{"data":"iVBORw=="}}]})",
       R"({"role":"user","content":[{"type":"text","text":"look"},
           {"type":"image_url","image_url":{"url":"data:image/png;base64,iVBORw==","detail":"auto"}}]})"},
      {"an image URL goes as it is, with its detail",
       R"({"role":"user","content_parts":[{"type":"image","image":{"url":"https://x/y.jpg","detail":"low"}}]})",
       R"({"role":"user","content":[{"type":"image_url","image_url":{"url":"https://x/y.jpg","detail":"low"}}]})"},
      {"mp3 audio is input audio",
       R"({"role":"user","content_parts":[{"type":"audio","audio":{"data":"SUQz","format":"mp3"}}]})",
       R"({"role":"user","content":[{"type":"input_audio","input_audio":{"data":"SUQz","format":"mp3"}}]})"},
      {"audio without a format is wav",
       R"({"role":"user","content_parts":[{"type":"audio","audio":{"data":"UklG"}}]})",
       R"({"role":"user","content":[{"type":"input_audio","input_audio":{"data":"UklG","format":"wav"}}]})"},
      {"a tool result keeps its name and call id",
       R"({"role":"tool","content":"5","name":"add","tool_call_id":"c1"})",
       R"({"role":"tool","content":"5","name":"add","tool_call_id":"c1"})"},
      {"calls without text send an empty content; the legacy function call stays home",
       R"({"role":"assistant","function_call":{"name":"old"},"tool_calls":[{"id":"c1","type":"function",
           "function":{"id":"x","name":"add","arguments":"{}"},"extra_content":{"k":[1,2]}}]})",
       R"({"role":"assistant","content":"","tool_calls":[{"id":"c1","type":"function",
           "function":{"name":"add","arguments":"{}"},"extra_content":{"k":[1,2]}}]})"},
  };
  for (const auto& c : cases) {
    schemas::ChatParams params;
    // With a single message, index 0 of the body's list is the one under test.
    params.messages = {schemas::FromJsonText<schemas::ChatMessage>(c.message).value()};
    ChatRequest r;
    ASSERT_TRUE(ApplyParams(r, params).ok()) << c.name;
    // The whole object is compared, so a field that should have stayed home, such as the legacy
    // function call, fails the case just as a missing one does.
    EXPECT_EQ(Body(r).at("messages").at(0), base::ParseJson(c.want).value()) << c.name;
  }
}

// The same ogg message is placed once before the turn's own user message and once as that message;
// its position alone decides between dropping the audio and failing.
TEST(Transform, UnsendableAudioFailsOnlyInTheTurnsOwnMessage) {
  const schemas::ChatMessage ogg =
      UserWith({schemas::NewTextPart("note"),
                Part(R"({"type":"audio","audio":{"data":"T2dn","format":"ogg"}})")});
  const schemas::ChatMessage answer{.role = "assistant", .content = "the transcript"};
  const schemas::ChatMessage next{.role = "user", .content = "summarise it"};
  // The latest user message is index 2, so the ogg message at index 0 counts as older: its audio
  // goes and its note stays.
  auto older = TransformMessages({ogg, answer, next});
  ASSERT_TRUE(older.ok()) << older.error().message();
  // The content holds either a text or a list of parts; std::get throws if it is not the list, so
  // this checks the form too.
  const auto& parts = std::get<std::vector<ContentPartOut>>(older->at(0).content);
  ASSERT_EQ(parts.size(), 1u);
  EXPECT_EQ(parts[0].text, "note");
  // Here the ogg message is the latest from a user, at index 1, and its audio is refused.
  EXPECT_FALSE(TransformMessages({answer, ogg}).ok());
}

TEST(Transform, AudioMimeTypesFollowTheTableAndPassOtherFormatsOn) {
  EXPECT_EQ(AudioFormatToMimeType("mp3"), "audio/mpeg");
  EXPECT_EQ(AudioFormatToMimeType("wave"), "audio/wav");
  EXPECT_EQ(AudioFormatToMimeType("m4a"), "audio/mp4");
  // Lookups in the table are exact, so the upper-case name misses "mp3" and is passed on as
  // written.
  EXPECT_EQ(AudioFormatToMimeType("MP3"), "audio/MP3");
}

// Checks both sides of the way back: a plain answer must gain no parts, and in an answer with
// media one undecodable image must not take the others with it.
TEST(ToChatMessage, PartsOnlyForMediaAndUndecodableDataIsDropped) {
  ResponseMessage text_only{.role = "assistant", .content = "hi"};
  EXPECT_TRUE(ToChatMessage(text_only).content_parts.empty());

  ResponseMessage media{.role = "assistant", .content = "here"};
  // The fields are the URL, the base64 data and the revised prompt, in that order.
  media.images = {{"", "iVBORw==", "a cat"},  // standard alphabet
                  {"", "-_-_", ""},           // URL-safe alphabet
                  {"", "not base64!", ""},    // neither: dropped
                  {"https://x/i.png", "", "url"}};
  media.audio = AudioResponse{"au_1", "UklG", 99, "said"};
  const schemas::ChatMessage m = ToChatMessage(media);
  EXPECT_EQ(m.content, "here");
  // One text, one audio and three of the four images make five; the image that is not base64
  // leaves no gap, so the URL image comes right after the URL-safe one.
  ASSERT_EQ(m.content_parts.size(), 5u);
  EXPECT_EQ(m.content_parts[0].text, "here");
  EXPECT_EQ(m.content_parts[1].audio->transcript, "said");
  EXPECT_EQ(m.content_parts[1].audio->id, "au_1");
  // ToChatMessage sets this format itself.
  EXPECT_EQ(m.content_parts[1].audio->format, "wav");
  EXPECT_EQ(m.content_parts[2].image->mime_type, "image/png");
  EXPECT_TRUE(m.content_parts[2].image->is_generated);
  EXPECT_EQ(m.content_parts[2].image->revised_prompt, "a cat");
  // "-_-_" stands for "+/+/", the six-bit values 62, 63, 62, 63, which pack into the bytes FB FF
  // BF.
  EXPECT_EQ(m.content_parts[3].image->data, (schemas::Bytes{0xfb, 0xff, 0xbf}));
  EXPECT_EQ(m.content_parts[4].image->url, "https://x/i.png");
}

// One status can mean several errors, so the rows vary the body as well: a 429 is a spent quota or
// a rate limit, and a 400 is an oversized input, an unknown model or the generic error.
TEST(MapError, StatusesAndBodiesBecomeTheLayersErrors) {
  using std::chrono::seconds;
  const struct {
    int status;
    std::vector<std::pair<std::string, std::string>> headers;
    const char* body;
    const base::ErrorKind* kind;  // or a wait, or the generic text
    // Set exactly in the rows that must give a rate-limit error. Without a Retry-After header the
    // wait expected is 60 seconds.
    std::optional<seconds> rate_wait;
    // The whole message, compared when kind is null; rows with a kind compare that kind's own text
    // instead.
    const char* text;
  } cases[] = {
      {429,
       {},
       R"({"error":{"code":"insufficient_quota","message":"pay up"}})",
       &clients::ErrInsufficientQuota,
       {},
       nullptr},
      {429,
       {},
       R"({"error":{"type":"insufficient_quota"}})",
       &clients::ErrInsufficientQuota,
       {},
       nullptr},
      {429,
       {{"Retry-After", "7"}},
       R"({"error":{"code":"rate_limit_exceeded"}})",
       nullptr,
       seconds(7),
       "rate limit reached, please wait 7s"},
      {429, {}, "slow down", nullptr, seconds(60), "rate limit reached, please wait 1m0s"},
      {401, {}, "", &clients::ErrAPIKeyInvalid, {}, nullptr},
      {400,
       {},
       R"({"error":{"message":"This model's maximum context length is 8192 tokens"}})",
       &clients::ErrInputTooLarge,
       {},
       nullptr},
      {400, {}, R"({"error":{"code":"model_not_found"}})", &clients::ErrModelNotFound, {}, nullptr},
      {400,
       {},
       R"({"error":{"message":"bad temperature"}})",
       nullptr,
       {},
       R"(openai provider error: status=400 body={"error":{"message":"bad temperature"}})"},
      {404, {}, "<html>gone</html>", &clients::ErrModelNotFound, {}, nullptr},
      {413, {}, "", &clients::ErrInputTooLarge, {}, nullptr},
      {500, {}, "boom", nullptr, {}, "openai provider error: status=500 body=boom"},
  };
  for (const auto& c : cases) {
    platform::http::ResponseHead head;
    head.status = c.status;
    head.headers = c.headers;
    const base::Error e = MapError(head, c.body);
    if (c.kind != nullptr) {
      // Tests the identity of the error as well as its wording, since callers can tell errors
      // apart by kind.
      EXPECT_TRUE(e.Is(*c.kind)) << c.status << " " << c.body << ": " << e.message();
      EXPECT_EQ(e.message(), c.kind->text);
    } else {
      EXPECT_EQ(e.message(), c.text);
    }
    // Runs for every row, so the quota rows also prove that their 429 is not taken for a rate
    // limit, which would have callers wait for something waiting does not cure.
    const auto* limited = clients::AsRateLimitError(e);
    EXPECT_EQ(limited != nullptr, c.rate_wait.has_value()) << c.status << " " << c.body;
    if (limited && c.rate_wait) {
      EXPECT_EQ(limited->UntilReset(), *c.rate_wait);
    }
  }
  // A 503 becomes an error type of its own, which the table has no column for. Its wait without a
  // header is 60 seconds too.
  platform::http::ResponseHead unavailable;
  unavailable.status = 503;
  EXPECT_EQ(clients::AsServiceUnavailableError(MapError(unavailable, ""))->UntilReset(),
            seconds(60));
}

// An empty reason means there is none yet and gives no value; that differs from "other", which
// stands for a reason outside the mapping, here "function_call".
TEST(MapFinishReason, TheServicesReasonsInTheLayersWords) {
  EXPECT_EQ(MapFinishReason(""), std::nullopt);
  EXPECT_EQ(MapFinishReason("stop"), "complete");
  EXPECT_EQ(MapFinishReason("length"), "max_tokens");
  EXPECT_EQ(MapFinishReason("content_filter"), "content_filtered");
  EXPECT_EQ(MapFinishReason("tool_calls"), "tool_calls");
  EXPECT_EQ(MapFinishReason("function_call"), "other");
}

TEST(Params, YAMLKeepsTheDefaultsOfKeysItDoesNotNameAndRoundTrips) {
  // Four keys are named. The checks below look at these and at two that are not, top_p and
  // max_tokens, which must keep their defaults of 1.0 and 8192.
  auto p = ParamsFromYAML("temperature: 0.2\nstop: [\"###\"]\nuser: \"123\"\nseed: 7\n");
  ASSERT_TRUE(p.ok()) << p.error().message();
  EXPECT_EQ(p->temperature, 0.2);
  EXPECT_EQ(p->top_p, 1.0);
  EXPECT_EQ(p->max_tokens, 8192);
  // The quotes matter: in YAML an unquoted # after a space begins a comment.
  EXPECT_EQ(p->stop_words, std::vector<std::string>{"###"});
  EXPECT_EQ(p->user, "123") << "a quoted number stays a text";
  EXPECT_EQ(p->seed, 7);

  Params q = DefaultParams();
  // A zero is not written, so it cannot survive the round trip: top_p leaves as 0 and returns as
  // the default 1.0.
  q.top_p = 0;
  q.logit_bias = std::map<std::int64_t, double>{{50256, -100}};
  q.response_format = {{"type", "json_object"}};
  const std::string yaml = ParamsToYAML(q);
  EXPECT_EQ(yaml.find("top_p"), std::string::npos) << yaml;
  auto back = ParamsFromYAML(yaml);
  ASSERT_TRUE(back.ok()) << back.error().message();
  EXPECT_EQ(back->logit_bias, q.logit_bias);
  EXPECT_EQ(back->response_format, q.response_format);
  EXPECT_EQ(back->top_p, 1.0) << "a zero left out reads back as the default";
  // The root has to be a mapping of keys; a list is refused, not read as empty parameters.
  EXPECT_FALSE(ParamsFromYAML("- a list").ok());
}

// The key goes one way: it is accepted from YAML, is absent from the JSON, and is therefore empty
// after a round trip.
TEST(Config, TheKeyIsReadButNeverWrittenAndEveryParamsKeyIsWritten) {
  auto config = ConfigFromYAML(
      "base_url: https://h/v1\nchat_endpoint: /chat/completions\nmodel: m\napi_key: sk-secret\n"
      "default_params:\n  temperature: 0.5\n");
  ASSERT_TRUE(config.ok()) << config.error().message();
  EXPECT_EQ(config->api_key, "sk-secret");
  EXPECT_EQ(config->default_params->temperature, 0.5);
  EXPECT_EQ(config->default_params->max_tokens, 8192);
  const base::OrderedJson j = ConfigToJson(*config);
  // Searches the whole text for the value, so a key leaked under another name would be caught as
  // well.
  EXPECT_EQ(base::ToJsonText(j).find("sk-secret"), std::string::npos);
  EXPECT_EQ(j.at("model"), "m");
  const base::OrderedJson& params = j.at("default_params");
  // Unlike the YAML form, which leaves zeros out, the JSON form must name these keys even when
  // their values are unset.
  for (const char* key :
       {"temperature", "top_p", "max_tokens", "n", "stop", "frequency_penalty", "presence_penalty",
        "logit_bias", "user", "seed", "tools", "tool_choice", "response_format"})
    EXPECT_TRUE(params.contains(key)) << key;
  auto back = ConfigFromJson(base::ParseJson(base::ToJsonText(j)).value());
  ASSERT_TRUE(back.ok()) << back.error().message();
  EXPECT_EQ(back->default_params->temperature, 0.5);
  // The written form has no key to read back, so whoever reloads it has to supply one again.
  EXPECT_TRUE(back->api_key.empty());
}

// Joining works on the path alone: slashes at the seam collapse to one, ".." removes the segment
// before it ("/v1/beta" and "../chat" give "/v1/chat"), and a query stays behind the new path.
TEST(URLs, PathsJoinAsSegments) {
  const struct {
    const char* base;
    const char* path;
    const char* want;
  } cases[] = {
      {"https://api.example/v1", "/chat/completions", "https://api.example/v1/chat/completions"},
      {"https://api.example/v1/", "chat/completions", "https://api.example/v1/chat/completions"},
      {"http://127.0.0.1:8080", "/v1/models", "http://127.0.0.1:8080/v1/models"},
      {"https://api.example/v1/beta", "../chat", "https://api.example/v1/chat"},
      {"https://api.example/v1?key=1", "models", "https://api.example/v1/models?key=1"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(JoinURLPath(c.base, c.path).value_or("error"), c.want) << c.base << " + " << c.path;
  // Without a scheme the base is refused. GetModels relies on such a refusal to switch to its own
  // plain join.
  EXPECT_FALSE(JoinURLPath("api.example/v1", "x").ok());
  // A base URL like this one has to fail when the client is made, before a request is tried.
  EXPECT_FALSE(Client::New("p", Config{"::nope", "/chat", "m", "", "", nullptr},
                           clients::DefaultClientConfig())
                   .ok());

  EXPECT_EQ(TranscriptionsURL("https://h/v1").value(), "https://h/v1/audio/transcriptions");
  EXPECT_EQ(TranscriptionsURL("https://h/v1//").value(), "https://h/v1/audio/transcriptions");
  EXPECT_EQ(TranscriptionsURL("https://h/openai").value(),
            "https://h/openai/v1/audio/transcriptions");
}

// Checks the name given to the upload, then which message supplies the audio: the search goes
// backwards and stops at the first user message, whether or not that one has audio.
TEST(Transcription, FormatsNameTheUploadAndTheLatestUserMessageIsTheOnlyOneLookedAt) {
  EXPECT_EQ(AudioFormatToExtension("vorbis"), "ogg");
  EXPECT_EQ(AudioFormatToExtension("mpeg"), "mp3");
  EXPECT_EQ(AudioFormatToExtension("wave"), "wav");
  // Formats outside the table are used as they are, and an empty one stays empty.
  EXPECT_EQ(AudioFormatToExtension("opus"), "opus");
  EXPECT_EQ(AudioFormatToExtension(""), "");

  auto audio = [](const char* data, const char* format) {
    return schemas::NewAudioPart(schemas::DecodeBase64(data).value(), format);
  };
  schemas::ChatMessage old = UserWith({audio("UklG", "wav")});
  // The audio without data between the two texts must be passed over, leaving the mp3 as the audio
  // found; the texts around it join with one space into "transcribe this".
  schemas::ChatMessage latest =
      UserWith({schemas::NewTextPart("transcribe"), schemas::NewAudioPart({}, "wav"),
                schemas::NewTextPart("this"), audio("SUQz", "mp3")});
  schemas::ChatMessage plain{.role = "user", .content = "no parts"};
  // Both messages carry usable audio, so getting "mp3" and not "wav" shows that the later one was
  // taken.
  auto found = ExtractAudioFromMessages({old, latest});
  ASSERT_TRUE(found);
  EXPECT_EQ(found->format, "mp3");
  EXPECT_EQ(found->prompt, "transcribe this");
  EXPECT_EQ(found->data, schemas::DecodeBase64("SUQz").value());

  // This message has parts but no audio. The search must end here without a result, although the
  // older message before it has some.
  schemas::ChatMessage image_only = UserWith({Part(R"({"type":"image","image":{"url":"u"}})")});
  EXPECT_FALSE(ExtractAudioFromMessages({old, image_only})) << "an older message is not looked at";
  EXPECT_FALSE(ExtractAudioFromMessages({latest, plain}))
      << "a later text message is the turn: the older audio was answered before";
}

}  // namespace
}  // namespace openai
