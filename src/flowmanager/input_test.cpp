#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <iterator>

#include "flowmanager/flow.h"

namespace flowmanager {
namespace {

// The first 1445 bytes of files that lame encoded from a half-second tone,
// without an ID3 tag or an info frame, at the MPEG version, bitrate and sample
// rate the name gives:
//   sox -n -r 44100 -c 1 -b 16 tone.wav synth 0.5 sine 440
//   lame --quiet -t -b KBPS --resample KHZ tone.wav out.mp3 && head -c 1445 out.mp3
// (lame writes 64 kbps at most at 8 kHz.)
Bytes Media(const std::string& name) {
  const char* root = std::getenv("ORLUNE_SOURCE_DIR");
  std::ifstream in(
      std::string(root != nullptr ? root : ".") + "/src/flowmanager/testdata/media/" + name,
      std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), {});
}

Bytes Slice(const Bytes& bytes, std::size_t from, std::size_t count) {
  return Bytes(bytes.begin() + static_cast<std::ptrdiff_t>(from),
               bytes.begin() + static_cast<std::ptrdiff_t>(std::min(bytes.size(), from + count)));
}

Bytes With(Bytes bytes, std::size_t at, std::uint8_t value) {
  bytes[at] = value;
  return bytes;
}

TEST(FlowInput, MpegAudioWithoutTagIsFoundByItsFirstTwoFrames) {
  const Bytes mpeg1 = Media("mpeg1-128k-44100.mp3");   // frames of 417 and 418 bytes
  const Bytes widest = Media("mpeg1-320k-32000.mp3");  // 1440: the next header ends at byte 1444
  const Bytes mpeg2 = Media("mpeg2-64k-22050.mp3");    // 208
  const Bytes mpeg25 = Media("mpeg2.5-64k-8000.mp3");  // 576
  for (const Bytes* fixture : {&mpeg1, &widest, &mpeg2, &mpeg25})
    ASSERT_EQ(fixture->size(), 1445u);
  Bytes longer = mpeg1;
  longer.resize(5000, 0);

  const struct {
    const char* name;
    Bytes bytes;
    const char* kind;
  } cases[] = {
      {"MPEG-1", mpeg1, "audio"},
      {"from a padded frame on", Slice(mpeg1, 417, 1445), "audio"},
      {"the largest frame", widest, "audio"},
      {"MPEG-2", mpeg2, "audio"},
      {"MPEG-2.5", mpeg25, "audio"},
      {"bytes past the first 1445 do not count", longer, "audio"},
      {"just both headers", Slice(mpeg1, 0, 421), "audio"},
      {"the second header cut short", Slice(mpeg1, 0, 420), "binary"},
      {"a padding bit the stream does not have", With(mpeg1, 2, 0x92), "binary"},
      {"a broken second header", With(mpeg1, 417, 0xFE), "binary"},
      {"layer II", With(mpeg1, 1, 0xFD), "binary"},
      {"layer I", With(mpeg1, 1, 0xFF), "binary"},
      {"the reserved version", With(mpeg1, 1, 0xEB), "binary"},
      {"the bad bitrate", With(mpeg1, 2, 0xF0), "binary"},
      {"free bitrate", With(mpeg1, 2, 0x00), "binary"},
      {"the reserved sample rate", With(mpeg1, 2, 0x9C), "binary"},
      {"eleven sync bits are needed", With(mpeg1, 1, 0xDB), "binary"},
      // AAC in ADTS frames shares the sync bits but has no layer.
      {"ADTS", Bytes{0xFF, 0xF1, 0x50, 0x80, 0x02, 0x1F, 0xFC}, "binary"},
      {"four bytes", Slice(mpeg1, 0, 4), "binary"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(ClassifyInput(Value(c.bytes)), c.kind);
  }
}

}  // namespace
}  // namespace flowmanager
