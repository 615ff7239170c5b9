// Entering a flow through its Input blocks: the input is classified, made into
// a message and run once from every Input block that takes its kind.
#include <algorithm>
#include <array>
#include <cstring>
#include <optional>
#include <span>

#include "flowmanager/cancel_answers.h"
#include "flowmanager/flow.h"

namespace flowmanager {
namespace {

// Sniffing looks at the first 1445 bytes only, as the content sniffing
// standard's resource header; the largest MPEG audio frame ends in it.
constexpr std::size_t kResourceHeader = 1445;
using Header = std::span<const std::uint8_t>;

struct Signature {
  std::string_view pattern;
  std::string_view mask;  // empty: every byte must match
  std::string_view type;
};

using namespace std::string_view_literals;

// The image, audio and video signatures of the content sniffing standard;
// none of its rows before these (markup, PDF, byte order marks) can start
// like an image or audio signature, so they are left out;
// 0xFF in a mask compares the byte, 0x00 lets any byte pass.
constexpr std::array kSignatures{
    Signature{"\x00\x00\x01\x00"sv, ""sv, "image/x-icon"sv},
    Signature{"\x00\x00\x02\x00"sv, ""sv, "image/x-icon"sv},
    Signature{"BM"sv, ""sv, "image/bmp"sv},
    Signature{"GIF87a"sv, ""sv, "image/gif"sv},
    Signature{"GIF89a"sv, ""sv, "image/gif"sv},
    Signature{"RIFF\x00\x00\x00\x00WEBPVP"sv,
              "\xFF\xFF\xFF\xFF\x00\x00\x00\x00\xFF\xFF\xFF\xFF\xFF\xFF"sv, "image/webp"sv},
    Signature{"\x89PNG\r\n\x1A\n"sv, ""sv, "image/png"sv},
    Signature{"\xFF\xD8\xFF"sv, ""sv, "image/jpeg"sv},
    Signature{"FORM\x00\x00\x00\x00"
              "AIFF"sv,
              "\xFF\xFF\xFF\xFF\x00\x00\x00\x00\xFF\xFF\xFF\xFF"sv, "audio/aiff"sv},
    Signature{"ID3"sv, ""sv, "audio/mpeg"sv},
    Signature{"OggS\x00"sv, ""sv, "application/ogg"sv},
    Signature{"MThd\x00\x00\x00\x06"sv, ""sv, "audio/midi"sv},
    Signature{"RIFF\x00\x00\x00\x00"
              "AVI "sv,
              "\xFF\xFF\xFF\xFF\x00\x00\x00\x00\xFF\xFF\xFF\xFF"sv, "video/avi"sv},
    Signature{"RIFF\x00\x00\x00\x00WAVE"sv, "\xFF\xFF\xFF\xFF\x00\x00\x00\x00\xFF\xFF\xFF\xFF"sv,
              "audio/wave"sv},
};

bool Matches(Header data, const Signature& s) {
  if (data.size() < s.pattern.size()) return false;
  for (std::size_t i = 0; i < s.pattern.size(); ++i) {
    const auto mask = s.mask.empty() ? 0xFF : static_cast<unsigned char>(s.mask[i]);
    if ((data[i] & mask) != (static_cast<unsigned char>(s.pattern[i]) & mask)) return false;
  }
  return true;
}

// An ISO base media file whose brands name mp4.
bool IsMp4(Header data) {
  if (data.size() < 12) return false;
  const std::size_t box = (std::size_t{data[0]} << 24) | (std::size_t{data[1]} << 16) |
                          (std::size_t{data[2]} << 8) | data[3];
  if (data.size() < box || box % 4 != 0 || box < 12) return false;
  if (std::memcmp(&data[4], "ftyp", 4) != 0) return false;
  if (std::memcmp(&data[8], "mp4", 3) == 0) return true;
  for (std::size_t at = 16; at + 3 <= box; at += 4)
    if (std::memcmp(&data[at], "mp4", 3) == 0) return true;
  return false;
}

// A Matroska file whose document type is webm.
bool IsWebm(Header data) {
  if (data.size() < 4 || data[0] != 0x1A || data[1] != 0x45 || data[2] != 0xDF || data[3] != 0xA3)
    return false;
  for (std::size_t at = 4; at + 6 <= data.size() && at < 38; ++at) {
    if (data[at] == 0x42 && data[at + 1] == 0x82) {
      for (std::size_t w = at + 2; w + 4 <= data.size() && w < at + 12; ++w)
        if (std::memcmp(&data[w], "webm", 4) == 0) return true;
    }
  }
  return false;
}

// An MPEG-1, -2 or -2.5 Layer III frame header at `at`: the 11 sync bits, a
// known version, a bitrate other than "bad" and a known sample rate.
bool IsMp3Header(Header data, std::size_t at) {
  if (data.size() < 4 || at > data.size() - 4) return false;
  if (data[at] != 0xFF || (data[at + 1] & 0xE0) != 0xE0) return false;
  const int version = (data[at + 1] >> 3) & 0x03;
  const int layer = (data[at + 1] >> 1) & 0x03;
  const int bitrate = data[at + 2] >> 4;
  const int sample_rate = (data[at + 2] >> 2) & 0x03;
  return version != 1 && layer == 1 && bitrate != 15 && sample_rate != 3;
}

// The byte length of the Layer III frame whose header is at `at`. The
// standard's wording swaps the two bitrate tables and gives MPEG-2.5 frames
// half their length; this is the length real encoders write.
std::size_t Mp3FrameSize(Header data, std::size_t at) {
  constexpr std::array<std::size_t, 15> kMpeg1Rates{0,      32000,  40000,  48000,  56000,
                                                    64000,  80000,  96000,  112000, 128000,
                                                    160000, 192000, 224000, 256000, 320000};
  constexpr std::array<std::size_t, 15> kMpeg2Rates{0,     8000,   16000,  24000,  32000,
                                                    40000, 48000,  56000,  64000,  80000,
                                                    96000, 112000, 128000, 144000, 160000};
  constexpr std::array<std::size_t, 3> kMpeg1SampleRates{44100, 48000, 32000};
  const int version = (data[at + 1] >> 3) & 0x03;  // 3: MPEG-1, 2: MPEG-2, 0: MPEG-2.5
  const bool mpeg1 = version == 3;
  const std::size_t bitrate = (mpeg1 ? kMpeg1Rates : kMpeg2Rates)[data[at + 2] >> 4];
  // MPEG-2 halves the MPEG-1 sample rates, MPEG-2.5 quarters them.
  const std::size_t frequency =
      kMpeg1SampleRates[(data[at + 2] >> 2) & 0x03] >> (mpeg1          ? 0
                                                        : version == 2 ? 1
                                                                       : 2);
  std::size_t size = (mpeg1 ? 144 : 72) * bitrate / frequency;
  if ((data[at + 2] & 0x02) != 0) ++size;  // the padding byte
  return size;
}

// MPEG audio without an ID3 tag: a frame header at the start, and another one
// where the first frame's length says the next frame begins.
bool IsMp3WithoutId3(Header data) {
  if (!IsMp3Header(data, 0)) return false;
  const std::size_t skipped = Mp3FrameSize(data, 0);
  if (skipped < 4 || skipped > data.size()) return false;
  return IsMp3Header(data, skipped);
}

std::string SniffMediaType(const Bytes& bytes) {
  const Header data = Header(bytes).first(std::min(bytes.size(), kResourceHeader));
  for (const Signature& s : kSignatures)
    if (Matches(data, s)) return std::string(s.type);
  if (IsMp4(data)) return "video/mp4";
  if (IsWebm(data)) return "video/webm";
  if (IsMp3WithoutId3(data)) return "audio/mpeg";
  return "application/octet-stream";
}

// The length of "[1 20 255]", the default text form of bytes, without making it.
std::size_t RenderedLength(const Value& value) {
  if (const auto* text = value.get_if<std::string>()) return text->size();
  if (const auto* bytes = value.get_if<Bytes>()) {
    std::size_t n = 2 + (bytes->empty() ? 0 : bytes->size() - 1);
    for (const std::uint8_t b : *bytes)
      n += b >= 100 ? 3 : b >= 10 ? 2 : 1;
    return n;
  }
  return FormatValue(value).size();
}

// A cancelled run of a later Input block keeps the answers of the earlier ones before
// its own.
base::Error WithEarlierAnswers(base::Error error, std::vector<MessagePtr> earlier) {
  if (earlier.empty() || !error.Is(ErrFlowCanceled)) return error;
  std::vector<std::string> cut_off;
  if (const auto* own = error.Detail<AnswersBeforeCancel>()) {
    earlier.insert(earlier.end(), own->answers.begin(), own->answers.end());
    cut_off = own->cut_off;
  }
  return base::Error(ErrFlowCanceled)
      .WithDetail(AnswersBeforeCancel{std::move(earlier), std::move(cut_off)});
}

}  // namespace

std::string ClassifyInput(const Value& value) {
  if (value.get_if<std::string>() != nullptr) return "text";
  if (const auto* bytes = value.get_if<Bytes>()) {
    const std::string type = SniffMediaType(*bytes);
    if (type.starts_with("image/")) return "image";
    if (type.starts_with("audio/")) return "audio";
    return "binary";
  }
  return "unknown";
}

base::Result<std::vector<MessagePtr>> Flow::Input(const Value& value) {
  Trace("Input", "Received input in flow " + name_);
  const std::string kind = ClassifyInput(value);
  MessagePtr message;
  if (kind == "text") {
    message = NewLLMFlowMessage("", *value.get_if<std::string>(), "", {});
  } else if (kind == "image" || kind == "audio") {
    message = NewDefaultFlowMessage(kind == "image" ? MessageTypeImage : MessageTypeAudio, value);
  }
  std::vector<MessagePtr> answers;
  const std::size_t size = RenderedLength(value);
  for (const InputChannelRecord& input : GetInputs()) {
    if (input.input_data_max_size > 0 &&
        size > static_cast<std::size_t>(input.input_data_max_size)) {
      Trace("Input",
            "Input data size exceeds maximum size for block " + input.name + " in flow " + name_);
      continue;
    }
    if (input.input_data_type != kind || message == nullptr) continue;
    auto run = Execute(input.name, message, execute_timeout_);
    if (!run.ok()) return WithEarlierAnswers(run.error(), std::move(answers));
    answers.insert(answers.end(), run->begin(), run->end());
  }
  return answers;
}

base::Result<std::vector<MessagePtr>> Flow::InputMessage(MessagePtr message,
                                                         const std::string& kind) {
  Trace("InputMessage", "Received multimodal input in flow " + name_);
  std::vector<MessagePtr> answers;
  for (const InputChannelRecord& input : GetInputs()) {
    if (input.input_data_type != kind) continue;
    auto run = Execute(input.name, message, execute_timeout_);
    if (!run.ok()) return WithEarlierAnswers(run.error(), std::move(answers));
    answers.insert(answers.end(), run->begin(), run->end());
  }
  return answers;
}

}  // namespace flowmanager
