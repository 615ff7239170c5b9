/*
 * Pins down the rules the Generate Image block relies on for sizes, MIME types, scaling, file
 * names and saved copies. Text rules run as tables of input and expected result, while scaling
 * works on fixture pictures whose output is probed or decoded again. The saving tests share a
 * fixture with a fresh data folder and a fixed time, which makes file names predictable and lets
 * tests force collisions. The last test alone uses the process-wide configured data folder, and
 * clears it before its final checks.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <filesystem>
#include <limits>
#include <set>
#include <thread>

#include "flowmanager/blocks/genimage_copies.h"
#include "flowmanager/blocks/genimage_sizes.h"
#include "flowmanager/blocks/testing/genimage_test_support.h"
#include "platform/image/image.h"
#include "registrymanager/config.h"

namespace flowmanager::blocks {
namespace {

using testing::FileBytes;
using testing::FirstQuantiser;
using testing::ImageFixture;
using testing::TempDir;

// A size is two positive numbers around an "x" of either case. Spaces around the numbers, a
// leading "+" and leading zeros are accepted, so "+0512 X 256" reads as 512 by 256, while "1 2x5"
// with a space inside a number is refused. 9223372036854775808 is one more than a signed 64-bit
// integer holds and must be refused rather than wrap.
TEST(GenImageSizes, ParsingAndNormalising) {
  const struct {
    const char* text;
    std::int64_t width, height;  // 0: not a size
    const char* normalized;
  } cases[] = {
      {"1024x1024", 1024, 1024, "1024x1024"},
      {"1024X768", 1024, 768, "1024x768"},
      {"  512 x 512  ", 512, 512, "512x512"},
      {"+0512 X 256", 512, 256, "512x256"},
      {"512x512x2", 0, 0, "512x512x2"},
      {"x512", 0, 0, "x512"},
      {"0x512", 0, 0, "0x512"},
      {"-5x5", 0, 0, "-5x5"},
      {"5x+-5", 0, 0, "5x+-5"},
      {"1 2x5", 0, 0, "1 2x5"},
      {"9223372036854775808x1", 0, 0, "9223372036854775808x1"},
      {" auto ", 0, 0, "auto"},
      {"", 0, 0, "1024x1024"},
      {" \t", 0, 0, "1024x1024"},
  };
  for (const auto& c : cases) {
    const auto size = ParseImageSize(c.text);
    // Zero can mark "not a size" in the table because the parser itself refuses a zero side, as
    // "0x512" shows.
    if (c.width == 0) {
      EXPECT_FALSE(size.has_value()) << c.text;
    } else {
      ASSERT_TRUE(size.has_value()) << c.text;
      EXPECT_EQ(size->width, c.width) << c.text;
      EXPECT_EQ(size->height, c.height) << c.text;
    }
    // Normalising does not validate: text that is no size comes back trimmed and otherwise
    // unchanged, so "auto" gets through. Blank text becomes "1024x1024".
    EXPECT_EQ(NormalizeRequestedImageSize(c.text), c.normalized) << c.text;
  }

  // "url" is recognised in any case and with spaces around it; an empty or unknown format falls
  // back to "b64_json".
  EXPECT_EQ(NormalizeResponseFormat(" URL "), "url");
  EXPECT_EQ(NormalizeResponseFormat("b64_json"), "b64_json");
  EXPECT_EQ(NormalizeResponseFormat(""), "b64_json");
  EXPECT_EQ(NormalizeResponseFormat("png"), "b64_json");
}

// The shorter side is raised to 1024 and the longer one keeps the ratio, rounded up. 300x200 gives
// 1024 * 300 / 200 = 1536; 700x500 gives 1433.6, so 1434; 1023x1024 gives just over 1025, so 1026.
// When both sides are 1024 or more, or the text is no size, it passes through without a resize.
TEST(GenImageSizes, ProviderIsAskedForAtLeast1024OnEachSide) {
  const struct {
    const char* size;
    const char* provider;
    bool resize;
  } cases[] = {
      {"512x512", "1024x1024", true},    {"256x512", "1024x2048", true},
      {"1024x512", "2048x1024", true},   {"300x200", "1536x1024", true},
      {"700x500", "1434x1024", true},    {"1023x1024", "1024x1026", true},
      {"1792x1024", "1792x1024", false}, {"1024x1024", "1024x1024", false},
      {"auto", "auto", false},           {"", "", false},
  };
  for (const auto& c : cases) {
    const ProviderRequestSize got = ComputeProviderRequestSize(c.size);
    EXPECT_EQ(got.size, c.provider) << c.size;
    EXPECT_EQ(got.resize, c.resize) << c.size;
    if (c.resize) {
      // `requested` must hold the user's own size, not the enlarged one, as it is the target the
      // block later scales to.
      const auto asked = ParseImageSize(c.size);
      EXPECT_EQ(got.requested.width, asked->width) << c.size;
      EXPECT_EQ(got.requested.height, asked->height) << c.size;
    }
  }
  // Absurd requests stay within the integer range instead of overflowing.
  const auto huge = ComputeProviderRequestSize("1x9223372036854775807");
  // Keeping the ratio would need 1024 times the largest 64-bit integer, so the long side stops at
  // that maximum.
  EXPECT_TRUE(huge.resize);
  EXPECT_EQ(huge.size, "1024x9223372036854775807");
}

// The MIME type is trimmed, lower-cased and stripped of parameters, and blank means PNG. Unknown
// types keep their name but get ".png" as extension. "image/jpg" is one of these: just
// "image/jpeg" maps to ".jpg".
TEST(GenImageSizes, MIMETypesAndExtensions) {
  const struct {
    const char* text;
    const char* mime;
    const char* extension;
  } cases[] = {
      {"", "image/png", ".png"},
      {"  ", "image/png", ".png"},
      {"Image/PNG; q=1", "image/png", ".png"},
      {" image/jpeg ", "image/jpeg", ".jpg"},
      {"Image/JPEG", "image/jpeg", ".jpg"},
      {"image/jpg", "image/jpg", ".png"},
      {"image/webp", "image/webp", ".webp"},
      {"image/svg+xml; charset=utf-8", "image/svg+xml", ".svg"},
      {"image/GIF", "image/gif", ".gif"},
      {"PNG", "png", ".png"},
      {"text/plain", "text/plain", ".png"},
      // Not a media type: kept as written, trimmed.
      {" image/png; =x ", "image/png; =x", ".png"},
      {"a b", "a b", ".png"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(DefaultImageMIMEType(c.text), c.mime) << c.text;
    EXPECT_EQ(FileExtensionForMIMEType(c.text), c.extension) << c.text;
  }
}

// The target of 512 by 300 does not have the shape of the square source, so the result must be
// stretched to exactly the sides given. JPEG types, "image/jpg" included, come back as
// "image/jpeg"; GIF and WebP input comes back as PNG.
TEST(GenImageResize, ScaledToTheRequestedSizeInTheFormatTheMIMETypeNames) {
  const struct {
    const char* fixture;
    const char* mime;
    const char* want_mime;
  } cases[] = {
      {"square.png", "image/png", "image/png"},
      {"square.png", "", "image/png"},
      {"square.jpg", "image/jpeg", "image/jpeg"},
      {"square.jpg", "image/jpg", "image/jpeg"},
      {"square.jpg", "Image/JPEG; x=1", "image/jpeg"},
      // The MIME type decides, not the data: a JPEG said to be a PNG comes back as PNG.
      {"square.jpg", "image/png", "image/png"},
      {"frames.gif", "image/gif", "image/png"},
      {"quad.webp", "image/webp", "image/png"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.fixture) + " " + c.mime);
    auto resized = ResizeGeneratedImageBytes(ImageFixture(c.fixture), c.mime, 512, 300);
    ASSERT_TRUE(resized.ok()) << resized.error().message();
    EXPECT_EQ(resized->mime_type, c.want_mime);
    auto info = platform::image::Probe(resized->data);
    ASSERT_TRUE(info.ok());
    EXPECT_EQ(info->width, 512);
    EXPECT_EQ(info->height, 300);
    if (std::string_view(c.want_mime) == "image/jpeg") {
      EXPECT_EQ(info->format, platform::image::Format::kJPEG);
      // Under the usual libjpeg scaling the first luminance entry, 16, becomes (16 * 10 + 50) /
      // 100 = 2 at quality 95. Quality 92 would give 3 and quality 96 would give 1, so a clear
      // change of quality shows up here.
      EXPECT_EQ(FirstQuantiser(resized->data), 2);  // quality 95
    } else {
      EXPECT_EQ(info->format, platform::image::Format::kPNG);
    }
  }

  // The square is light with a dark middle; scaling keeps where each lies.
  auto half = ResizeGeneratedImageBytes(ImageFixture("square.png"), "image/png", 512, 512);
  ASSERT_TRUE(half.ok());
  auto picture = platform::image::Decode(half->data);
  ASSERT_TRUE(picture.ok());
  // Pixels lie row by row, four bytes each in the order red, green, blue, alpha. For (10, 10) the
  // bytes start at (10 * 512 + 10) * 4 = 20520.
  auto pixel = [&](int x, int y) {
    return std::vector<int>(picture->rgba.begin() + (y * 512 + x) * 4,
                            picture->rgba.begin() + (y * 512 + x) * 4 + 4);
  };
  // One sample from the light border and one from the dark middle; swapped channels or a shifted
  // picture would change them.
  EXPECT_EQ(pixel(10, 10), (std::vector<int>{30, 144, 255, 255}));
  EXPECT_EQ(pixel(256, 256), (std::vector<int>{10, 40, 90, 255}));
}

// With nothing to scale, the JPEG is not encoded again, which would lose quality. The MIME type is
// still tidied, yet stays "image/jpg" and does not turn into "image/jpeg" as it does after a real
// resize.
TEST(GenImageResize, APictureOfTheRightSizeComesBackUntouched) {
  const Bytes jpeg = ImageFixture("square.jpg");
  auto same = ResizeGeneratedImageBytes(jpeg, " Image/JPG ; q=1", 1024, 1024);
  ASSERT_TRUE(same.ok()) << same.error().message();
  EXPECT_EQ(same->data, jpeg);
  EXPECT_EQ(same->mime_type, "image/jpg");
}

// Peak signal-to-noise ratio of two pictures of the same size, over all four
// channels; infinite for equal pixels.
double PSNR(const platform::image::Picture& a, const platform::image::Picture& b) {
  double sum = 0;
  // The index runs over the first picture's bytes and is used for both, so callers must make sure
  // the sizes agree.
  for (std::size_t i = 0; i < a.rgba.size(); ++i) {
    const double d = double(a.rgba[i]) - double(b.rgba[i]);
    sum += d * d;
  }
  if (sum == 0) return std::numeric_limits<double>::infinity();
  // 255 is the largest channel value. A mean squared error of 10 gives 10 * log10(65025 / 10),
  // about 38.1 dB, so the bound of 38 used below allows an average squared error of roughly 10.3
  // and the bound of 36 roughly 16.3.
  return 10 * std::log10(255.0 * 255.0 / (sum / double(a.rgba.size())));
}

// The references are Pillow's BICUBIC resize of the same files, made by
// src/platform/image/testdata/make-scale-references: an independent cubic
// filter, so a wrong kernel, a shifted sample grid or swapped channels fall
// far below the bound while rounding and decoder differences stay above it.
TEST(GenImageResize, PixelsMatchAnIndependentBicubicResize) {
  const struct {
    const char* file;
    const char* mime;
    platform::image::Format want_format;
    double min_psnr;
  } cases[] = {
      {"png", "image/png", platform::image::Format::kPNG, 38},
      {"gif", "image/gif", platform::image::Format::kPNG, 38},
      {"webp", "image/webp", platform::image::Format::kPNG, 38},
      // Two decoders of the lossy source and the quality-95 encoding of the result.
      {"jpg", "image/jpeg", platform::image::Format::kJPEG, 36},
  };
  for (const auto& c : cases) {
    const Bytes source = ImageFixture(std::string("scale/picture.") + c.file);
    ASSERT_FALSE(source.empty()) << c.file;
    // The sources are 48 by 40. The first target shrinks both sides by the same factor, 0.625; the
    // second enlarges them by different ones, 80 / 48 and 64 / 40, so swapped horizontal and
    // vertical factors would show.
    for (const auto& [w, h] : {std::pair{30, 25}, std::pair{80, 64}}) {
      SCOPED_TRACE(std::string(c.file) + " to " + std::to_string(w) + "x" + std::to_string(h));
      auto resized = ResizeGeneratedImageBytes(source, c.mime, w, h);
      ASSERT_TRUE(resized.ok()) << resized.error().message();
      auto info = platform::image::Probe(resized->data);
      ASSERT_TRUE(info.ok());
      EXPECT_EQ(info->format, c.want_format);
      auto got = platform::image::Decode(resized->data);
      // The references are stored as PNG for every source format, so reading them adds no loss of
      // its own.
      auto want = platform::image::Decode(ImageFixture(std::string("scale/picture-") + c.file +
                                                       "-" + std::to_string(w) + "x" +
                                                       std::to_string(h) + ".png"));
      ASSERT_TRUE(got.ok() && want.ok());
      // These have to be assertions that stop the test: PSNR reads both pictures with one index
      // and would run past the end of a smaller one.
      ASSERT_EQ(got->width, w);
      ASSERT_EQ(got->height, h);
      ASSERT_EQ(want->width, w);
      ASSERT_EQ(want->height, h);
      EXPECT_GE(PSNR(*got, *want), c.min_psnr);
    }
    // Of the size asked for already: the very same bytes, whatever the format.
    auto same = ResizeGeneratedImageBytes(source, c.mime, 48, 40);
    ASSERT_TRUE(same.ok()) << same.error().message();
    EXPECT_EQ(same->data, source) << c.file;
  }
}

// Bad targets are refused by their numbers: sides must be positive and the area at most 64000000
// pixels. 100000 by 100000 is ten billion, and the case with the largest 64-bit side checks that
// the area test copes with extreme values. The same limit applies to the source, where 10000 by
// 10000 makes 100 million.
TEST(GenImageResize, Failures) {
  const struct {
    Bytes data;
    std::int64_t width, height;
    const char* error;
  } cases[] = {
      {{}, 512, 512, "image data is empty"},
      {ImageFixture("square.png"), 0, 5, "invalid resize target 0x5"},
      {ImageFixture("square.png"), 5, -1, "invalid resize target 5x-1"},
      {ImageFixture("square.png"), 100000, 100000,
       "invalid resize target 100000x100000: more than 64000000 pixels"},
      {ImageFixture("square.png"), 1, 9223372036854775807,
       "invalid resize target 1x9223372036854775807: more than 64000000 pixels"},
      {Bytes{'n', 'o', 't', ' ', 'a', 'n', ' ', 'i', 'm', 'a', 'g', 'e'}, 512, 512,
       "decode image: unknown format"},
      // A few kilobytes that would decode to 100 million pixels.
      {ImageFixture("bomb.png"), 512, 512,
       "decode image: picture of 10000x10000 pixels is larger than 64000000 pixels"},
      {ImageFixture("bomb.webp"), 512, 512,
       "decode image: picture of 10000x10000 pixels is larger than 64000000 pixels"},
  };
  for (const auto& c : cases) {
    auto resized = ResizeGeneratedImageBytes(c.data, "image/png", c.width, c.height);
    ASSERT_FALSE(resized.ok()) << c.error;
    EXPECT_EQ(resized.error().message(), c.error);
  }
  // Half a PNG still has its signature and header, so this gets past format detection and fails on
  // the picture data. The rest of the message is the decoder's, hence the check of the prefix
  // alone.
  Bytes cut = ImageFixture("square.png");
  cut.resize(cut.size() / 2);
  auto damaged = ResizeGeneratedImageBytes(cut, "image/png", 512, 512);
  ASSERT_FALSE(damaged.ok());
  EXPECT_TRUE(damaged.error().message().starts_with("decode image: ")) << damaged.error().message();
}

// Bytes outside the kept set merge into one dash with their neighbours: in "Café au lait" the
// accented letter and the space after it give a single "-". A lone 0xFF byte, which is not valid
// UTF-8, is treated the same way. A name with nothing left falls back to the default.
TEST(GenImageCopies, NamesOfFilesAndDataSpaces) {
  const struct {
    const char* text;
    const char* want;
  } components[] = {
      {"My Photo!", "my-photo"},
      {"Sunset, Beach!", "sunset-beach"},
      {"a - b", "a--b"},
      {"__a__", "a"},
      {"!!!", "generated-image"},
      {"", "generated-image"},
      {"  ", "generated-image"},
      {"Café au lait", "caf-au-lait"},
      {"Ünïcode", "n-code"},
      {"-x-", "x"},
      {"a\xff"
       "b",
       "a-b"},
      {"\u212Aelvin", "kelvin"},  // the Kelvin sign lowers to an ASCII k
  };
  for (const auto& c : components) {
    EXPECT_EQ(SanitizeGeneratedImageFileComponent(c.text), c.want) << c.text;
  }

  const struct {
    const char* name;
    bool safe;
  } names[] = {
      {"notes", true},
      {" notes ", true},
      {"a..b", true},
      {"", false},
      {"  ", false},
      {".", false},
      {"..", false},
      {" .. ", false},
      {"../x", false},
      {"a/b", false},
      {"a\\b", false},
      {"a\tb", false},
      {"a\x7f"
       "b",
       false},
  };
  for (const auto& c : names)
    EXPECT_EQ(IsSafeDataspaceName(c.name), c.safe) << c.name;
  // Built with an explicit length, because a plain C string would end at the NUL and test just
  // "a", which is a good name.
  EXPECT_FALSE(IsSafeDataspaceName(std::string("a\0b", 3)));

  // Items are compared after trimming but with case, so " notes " and "notes" are one while
  // "Notes" stays a second entry.
  EXPECT_EQ(DedupeStringSlice({" notes ", "notes", "", "photos", " ", "Notes"}),
            (TextList{"notes", "photos", "Notes"}));
  EXPECT_TRUE(DedupeStringSlice({}).empty());

  // 2026-01-02 03:04:05.006 UTC.
  const Clock::time_point when{std::chrono::milliseconds(1767323045006)};
  // Prefix and MIME type are both cleaned on the way: "My Photo!" becomes "my-photo", and
  // "Image/JPEG" gives ".jpg".
  EXPECT_EQ(BuildGeneratedImageFilename("My Photo!", "Image/JPEG", when),
            "my-photo-20260102-030405.006.jpg");
  // The empty prefix takes the default, and "image/jpg" gets ".png" by the extension rule for
  // types that are not known.
  EXPECT_EQ(BuildGeneratedImageFilename("", "image/jpg", when),
            "generated-image-20260102-030405.006.png");
}

// GoogleTest builds a new object for each test, so each starts with its own data folder and files
// left by one cannot affect another.
class GenImageSave : public ::testing::Test {
 protected:
  std::string Gene(const std::string& rel) const { return data_ / ("Gene/" + rel); }

  TempDir data_;
  // The moment used in the name tests above, so each copy's name contains "20260102-030405.006".
  const Clock::time_point when_{std::chrono::milliseconds(1767323045006)};
  const Bytes image_ = ImageFixture("quad.png");
};

// " notes " and "notes" count as one data space and the empty name is dropped, so four entries
// give two copies, in first-seen order.
TEST_F(GenImageSave, OneCopyPerDataSpaceUnderTheSameName) {
  auto paths = SaveGeneratedImageCopiesIn(data_.path(), image_, "image/png",
                                          {" notes ", "notes", "", "photos"}, "Sunset", when_);
  ASSERT_TRUE(paths.ok()) << paths.error().message();
  const std::string name = "sunset-20260102-030405.006.png";
  ASSERT_EQ(*paths, (TextList{Gene("notes/generated_images/" + name),
                              Gene("photos/generated_images/" + name)}));
  for (const auto& path : *paths) {
    EXPECT_EQ(FileBytes(path), image_) << path;
    struct stat st {};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    // The mask 0137 covers execute for the owner, write and execute for the group and everything
    // for others. Testing that these bits are off, rather than comparing the full mode, also lets
    // the test pass under a stricter umask.
    EXPECT_EQ(st.st_mode & 0137, 0u) << "no more than rw-r-----";
  }
  struct stat st {};
  ASSERT_EQ(::stat(Gene("notes/generated_images").c_str(), &st), 0);
  // Here 0027 is write for the group and everything for others; folders need their execute bits to
  // be entered, so those are allowed.
  EXPECT_EQ(st.st_mode & 0027, 0u) << "no more than rwxr-x---";

  // No data spaces: nothing to do, but the folder of all data spaces is there.
  auto none = SaveGeneratedImageCopiesIn(data_.path(), image_, "image/png", {" ", ""}, "", when_);
  ASSERT_TRUE(none.ok());
  EXPECT_TRUE(none->empty());
}

// The fixed time and prefix give all three saves the same name, and the extension follows the MIME
// type, which is "image/png" even for the WebP bytes. The number therefore has to settle it,
// placed after the milliseconds and before the extension.
TEST_F(GenImageSave, CopiesOfTheSameMomentNeverReplaceEachOther) {
  const Bytes other = ImageFixture("quad.webp");
  std::vector<std::string> paths;
  for (const Bytes* data : {&image_, &other, &image_}) {
    auto saved =
        SaveGeneratedImageCopiesIn(data_.path(), *data, "image/png", {"notes"}, "x", when_);
    ASSERT_TRUE(saved.ok()) << saved.error().message();
    ASSERT_EQ(saved->size(), 1u);
    paths.push_back(saved->front());
  }
  const std::string dir = Gene("notes/generated_images/");
  EXPECT_EQ(paths, (std::vector<std::string>{dir + "x-20260102-030405.006.png",
                                             dir + "x-20260102-030405.006-1.png",
                                             dir + "x-20260102-030405.006-2.png"}));
  // Read after all three saves, so a later save that wrote over an earlier file would be noticed.
  EXPECT_EQ(FileBytes(paths[0]), image_);
  EXPECT_EQ(FileBytes(paths[1]), other);
}

// Eight threads ask for the same name at the same moment. Looking for a free name and creating the
// file as separate steps would let two threads pick the same one, and one picture would be lost.
TEST_F(GenImageSave, CopiesSavedAtOnceFromManyThreadsAllStay) {
  constexpr int kThreads = 8;
  std::vector<Bytes> images;
  // Each picture has its own length and fill byte, 1000 zeros up to 1007 sevens, so mixed or
  // overwritten files cannot pass for one another.
  for (int i = 0; i < kThreads; ++i)
    images.push_back(Bytes(1000 + i, static_cast<std::uint8_t>(i)));
  std::vector<std::string> paths(kThreads);
  {
    // The threads join when this vector goes out of scope at the end of the block, so `paths` is
    // complete before it is read.
    std::vector<std::jthread> threads;
    for (int i = 0; i < kThreads; ++i) {
      threads.emplace_back([&, i] {
        auto saved =
            SaveGeneratedImageCopiesIn(data_.path(), images[i], "image/png", {"notes"}, "x", when_);
        // Each thread writes its own slot, so no lock is needed. A failed save leaves an empty
        // path: two of them lower the number of distinct paths, and a single one is caught by the
        // comparison of contents.
        if (saved.ok() && saved->size() == 1) paths[i] = saved->front();
      });
    }
  }
  std::set<std::string> distinct(paths.begin(), paths.end());
  EXPECT_EQ(distinct.size(), static_cast<std::size_t>(kThreads));
  for (int i = 0; i < kThreads; ++i)
    EXPECT_EQ(FileBytes(paths[i]), images[i]) << paths[i];
}

TEST_F(GenImageSave, LinksInsideADataSpaceCannotLeadOut) {
  TempDir outside;
  // The images folder is a link to a folder outside.
  std::filesystem::create_directories(Gene("notes"));
  // The link sits where the images folder would be created, so the refusal comes while folders are
  // prepared, before any file is opened.
  std::filesystem::create_directory_symlink(outside.path(), Gene("notes/generated_images"));
  auto saved = SaveGeneratedImageCopiesIn(data_.path(), image_, "image/png", {"notes"}, "x", when_);
  ASSERT_FALSE(saved.ok());
  EXPECT_TRUE(saved.error().message().starts_with("failed to create dataspace directory notes: "))
      << saved.error().message();
  EXPECT_TRUE(std::filesystem::is_empty(outside.path()));

  // A link in the images folder, with the name the copy will take, to a file outside.
  std::filesystem::create_directories(Gene("photos/generated_images"));
  // The target does not exist. Opening the name for writing in the plain way would follow the link
  // and create "stolen.png" outside, which the check for an empty folder would reveal.
  std::filesystem::create_symlink(outside / "stolen.png",
                                  Gene("photos/generated_images/x-20260102-030405.006.png"));
  saved = SaveGeneratedImageCopiesIn(data_.path(), image_, "image/png", {"photos"}, "x", when_);
  ASSERT_FALSE(saved.ok());
  EXPECT_TRUE(
      saved.error().message().starts_with("failed to save image copy to dataspace photos: "))
      << saved.error().message();
  // A link leading out is an error of its own and not a taken name, so the save must not move on
  // to "-1".
  EXPECT_TRUE(saved.error().message().ends_with("path leads outside the data space"))
      << saved.error().message();
  EXPECT_TRUE(std::filesystem::is_empty(outside.path()));

  // A link that stays inside is followed.
  std::filesystem::create_directories(Gene("art/kept"));
  // "kept" is relative and resolves from the folder holding the link, so it names Gene/art/kept.
  std::filesystem::create_directory_symlink("kept", Gene("art/generated_images"));
  saved = SaveGeneratedImageCopiesIn(data_.path(), image_, "image/png", {"art"}, "x", when_);
  ASSERT_TRUE(saved.ok()) << saved.error().message();
  EXPECT_EQ(FileBytes(Gene("art/kept/x-20260102-030405.006.png")), image_);
}

// Names are checked as the walk reaches them, not all beforehand: "first" already has its copy
// when the bad name fails, and "last" is not even created.
TEST_F(GenImageSave, FailuresStopTheWalkAndKeepEarlierCopies) {
  for (const char* bad : {"../x", "a/b", "a\\b", ".", ".."}) {
    TempDir data;
    auto saved = SaveGeneratedImageCopiesIn(data.path(), image_, "image/png",
                                            {"first", bad, "last"}, "x", when_);
    ASSERT_FALSE(saved.ok()) << bad;
    EXPECT_EQ(saved.error().message(), std::string("invalid dataspace name: ") + bad);
    EXPECT_TRUE(
        std::filesystem::exists(data / "Gene/first/generated_images/x-20260102-030405.006.png"));
    EXPECT_FALSE(std::filesystem::exists(data / "Gene/last"));
  }

  auto empty = SaveGeneratedImageCopiesIn(data_.path(), {}, "image/png", {"notes"}, "x", when_);
  ASSERT_FALSE(empty.ok());
  EXPECT_EQ(empty.error().message(), "image data is empty");

  // A file where the data space's folder would go.
  std::filesystem::create_directories(Gene(""));
  // The temporary stream is closed at the end of this statement, so the file exists before the
  // save runs.
  std::ofstream(Gene("taken")) << "file";
  auto blocked =
      SaveGeneratedImageCopiesIn(data_.path(), image_, "image/png", {"taken"}, "x", when_);
  ASSERT_FALSE(blocked.ok());
  EXPECT_TRUE(blocked.error().message().starts_with("failed to create dataspace directory taken: "))
      << blocked.error().message();

  // A file where the folder of all data spaces would go.
  TempDir other;
  // Needs a data folder of its own, since the fixture's already has a real Gene folder from the
  // steps above.
  std::ofstream(other / "Gene") << "file";
  auto root = SaveGeneratedImageCopiesIn(other.path(), image_, "image/png", {"notes"}, "x", when_);
  ASSERT_FALSE(root.ok());
  // The three message openings tell the stages apart: preparing the common root, creating a data
  // space's folders, and writing the copy.
  EXPECT_TRUE(root.error().message().starts_with("failed to prepare dataspace root: "))
      << root.error().message();
}

TEST_F(GenImageSave, TheConfiguredDataFolder) {
  // A value of spaces counts as not set; taken literally it would name a folder relative to the
  // working directory.
  registrymanager::CurrentConfig().data_dir = " ";
  auto unset = SaveGeneratedImageCopies(image_, "image/png", {"notes"}, "x");
  ASSERT_FALSE(unset.ok());
  EXPECT_EQ(unset.error().message(), "DataDir is not configured");
  EXPECT_TRUE(std::filesystem::is_empty(data_.path()));

  registrymanager::CurrentConfig().data_dir = data_.path();
  auto saved = SaveGeneratedImageCopies(image_, "Image/JPEG", {"notes"}, "");
  // Cleared before the assertions, because a failed one leaves the test at once and would hand the
  // setting to later tests.
  registrymanager::CurrentConfig().data_dir.clear();
  ASSERT_TRUE(saved.ok()) << saved.error().message();
  ASSERT_EQ(saved->size(), 1u);
  // This function takes no time argument, so the stamp is unknown and just the start and end of
  // the path are compared. The extension follows the MIME type passed in although the bytes come
  // from a PNG file.
  EXPECT_TRUE(saved->front().starts_with(Gene("notes/generated_images/generated-image-")));
  EXPECT_TRUE(saved->front().ends_with(".jpg"));
}

}  // namespace
}  // namespace flowmanager::blocks
