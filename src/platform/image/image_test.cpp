#include "platform/image/image.h"

#include <gtest/gtest.h>

#include <string>

#include "base/path.h"

namespace platform::image {
namespace {

Bytes Fixture(const std::string& name) {
  auto text = base::ReadFile(std::string(ORLUNE_IMAGE_TESTDATA) + "/" + name);
  EXPECT_TRUE(text.ok()) << name;
  return text.ok() ? Bytes(text->begin(), text->end()) : Bytes{};
}

struct RGBA {
  int r, g, b, a;
  bool operator==(const RGBA&) const = default;
};

std::ostream& operator<<(std::ostream& os, const RGBA& p) {
  return os << "(" << p.r << "," << p.g << "," << p.b << "," << p.a << ")";
}

RGBA At(const Picture& picture, int x, int y) {
  const std::size_t i = (static_cast<std::size_t>(y) * picture.width + x) * 4;
  return {picture.rgba[i], picture.rgba[i + 1], picture.rgba[i + 2], picture.rgba[i + 3]};
}

Picture Filled(int width, int height, RGBA colour) {
  Picture picture{width, height, {}};
  for (int i = 0; i < width * height; ++i) {
    picture.rgba.insert(picture.rgba.end(),
                        {static_cast<std::uint8_t>(colour.r), static_cast<std::uint8_t>(colour.g),
                         static_cast<std::uint8_t>(colour.b), static_cast<std::uint8_t>(colour.a)});
  }
  return picture;
}

TEST(ImageDecodeTest, EveryFormatFromFilesOfRealWriters) {
  const RGBA red{255, 0, 0, 255}, green{0, 255, 0, 255}, blue{0, 0, 255, 255};
  for (const char* name : {"quad.png", "quad.webp"}) {
    SCOPED_TRACE(name);
    auto picture = Decode(Fixture(name));
    ASSERT_TRUE(picture.ok()) << picture.error().message();
    ASSERT_EQ(picture->width, 2);
    ASSERT_EQ(picture->height, 2);
    EXPECT_EQ(At(*picture, 0, 0), red);
    EXPECT_EQ(At(*picture, 1, 0), green);
    EXPECT_EQ(At(*picture, 0, 1), blue);
    EXPECT_EQ(At(*picture, 1, 1).a, 0);
  }

  // The animation's first frame is red, its second blue.
  auto gif = Decode(Fixture("frames.gif"));
  ASSERT_TRUE(gif.ok()) << gif.error().message();
  ASSERT_EQ(gif->width, 3);
  ASSERT_EQ(gif->height, 2);
  for (int y = 0; y < 2; ++y) {
    for (int x = 0; x < 3; ++x)
      EXPECT_EQ(At(*gif, x, y), red);
  }

  auto jpeg = Decode(Fixture("photo.jpg"));
  ASSERT_TRUE(jpeg.ok()) << jpeg.error().message();
  ASSERT_EQ(jpeg->width, 16);
  ASSERT_EQ(jpeg->height, 8);
  const RGBA p = At(*jpeg, 7, 3);
  EXPECT_NEAR(p.r, 200, 3);
  EXPECT_NEAR(p.g, 100, 3);
  EXPECT_NEAR(p.b, 50, 3);
  EXPECT_EQ(p.a, 255);
}

TEST(ImageDecodeTest, ProbeReadsFormatAndSizeFromTheHeader) {
  struct Case {
    const char* name;
    Format format;
    int width, height;
  };
  const Case cases[] = {
      {"quad.png", Format::kPNG, 2, 2},         {"quad.webp", Format::kWebP, 2, 2},
      {"frames.gif", Format::kGIF, 3, 2},       {"photo.jpg", Format::kJPEG, 16, 8},
      {"bomb.png", Format::kPNG, 10000, 10000}, {"bomb.webp", Format::kWebP, 10000, 10000},
  };
  for (const auto& c : cases) {
    auto info = Probe(Fixture(c.name));
    ASSERT_TRUE(info.ok()) << c.name << ": " << info.error().message();
    EXPECT_EQ(info->format, c.format) << c.name;
    EXPECT_EQ(info->width, c.width) << c.name;
    EXPECT_EQ(info->height, c.height) << c.name;
  }
}

TEST(ImageDecodeTest, PicturesAboveThePixelLimitAreRefusedFromTheirHeader) {
  for (const char* name : {"bomb.png", "bomb.webp"}) {
    SCOPED_TRACE(name);
    Bytes data = Fixture(name);
    auto picture = Decode(data);
    ASSERT_FALSE(picture.ok());
    EXPECT_EQ(picture.error().message(),
              "picture of 10000x10000 pixels is larger than 64000000 pixels");
    // Cut to its header, the file would fail any decoder; the refusal comes
    // first, so nothing was decoded.
    data.resize(64);
    picture = Decode(data);
    ASSERT_FALSE(picture.ok());
    EXPECT_EQ(picture.error().message(),
              "picture of 10000x10000 pixels is larger than 64000000 pixels");
  }
  auto small = Decode(Fixture("photo.jpg"), 16 * 8 - 1);
  ASSERT_FALSE(small.ok());
  EXPECT_EQ(small.error().message(), "picture of 16x8 pixels is larger than 127 pixels");
  EXPECT_TRUE(Decode(Fixture("photo.jpg"), 16 * 8).ok());
}

TEST(ImageDecodeTest, ImageDataBeyondWhatTheHeaderNeedsIsNotInflated) {
  // One pixel, then 20 MiB of zeros in the compressed stream: the decoder's
  // buffer stops growing long before, and the file is refused.
  const Bytes bomb = Fixture("inflate-bomb.png");
  ASSERT_LT(bomb.size(), 32768u);
  auto info = Probe(bomb);
  ASSERT_TRUE(info.ok());
  EXPECT_EQ(info->width, 1);
  auto picture = Decode(bomb);
  ASSERT_FALSE(picture.ok());
  EXPECT_EQ(picture.error().message(), "outofmem");
  // The bound holds only during a decode.
  EXPECT_TRUE(Decode(Fixture("square.png")).ok());
}

TEST(ImageDecodeTest, DataThatIsNoPictureFails) {
  const Bytes text = {'h', 'e', 'l', 'l', 'o'};
  auto picture = Decode(text);
  ASSERT_FALSE(picture.ok());
  EXPECT_EQ(picture.error().message(), "unknown format");
  EXPECT_FALSE(Decode(Bytes{}).ok());

  // A BMP is a picture, but not one of the formats offered.
  const Bytes bmp = {'B', 'M', 0, 0, 0, 0, 0, 0, 0, 0, 54, 0, 0, 0};
  picture = Decode(bmp);
  ASSERT_FALSE(picture.ok());
  EXPECT_EQ(picture.error().message(), "unknown format");

  // Damaged after a good header: the decoder's own reason.
  for (const char* name : {"square.png", "square.jpg", "quad.webp", "frames.gif"}) {
    Bytes cut = Fixture(name);
    cut.resize(cut.size() / 2);
    if (cut.size() > 40) cut[cut.size() - 20] ^= 0xff;
    picture = Decode(cut);
    EXPECT_FALSE(picture.ok()) << name;
  }
}

TEST(ImageScaleTest, CatmullRomKeepsTheSamplesItPassesThrough) {
  // Three times as wide: every third output pixel sits on an input pixel's
  // centre, where an interpolating kernel gives that pixel back exactly (a
  // smoothing one such as Mitchell's would blur the step).
  Picture row{4, 1, {}};
  for (int v : {64, 64, 192, 192}) {
    const auto b = static_cast<std::uint8_t>(v);
    row.rgba.insert(row.rgba.end(), {b, b, b, 255});
  }
  auto wide = Scale(row, 12, 1);
  ASSERT_TRUE(wide.ok()) << wide.error().message();
  EXPECT_NEAR(At(*wide, 4, 0).r, 64, 1);
  EXPECT_NEAR(At(*wide, 7, 0).r, 192, 1);
  // Its negative lobes overshoot on both sides of the step.
  EXPECT_LT(At(*wide, 3, 0).r, 60);
  EXPECT_GT(At(*wide, 8, 0).r, 196);
}

TEST(ImageScaleTest, ExactTargetSizeWithoutColourBleedingFromTransparentPixels) {
  auto half = Scale(Filled(1024, 1024, {30, 144, 255, 255}), 512, 300);
  ASSERT_TRUE(half.ok()) << half.error().message();
  EXPECT_EQ(half->width, 512);
  EXPECT_EQ(half->height, 300);
  EXPECT_EQ(half->rgba.size(), 512u * 300 * 4);
  EXPECT_EQ(At(*half, 100, 100), (RGBA{30, 144, 255, 255}));

  // Transparent red beside opaque blue: the mix is half transparent and blue.
  Picture pair{2, 1, {255, 0, 0, 0, 0, 0, 255, 255}};
  auto one = Scale(pair, 1, 1);
  ASSERT_TRUE(one.ok()) << one.error().message();
  const RGBA p = At(*one, 0, 0);
  EXPECT_NEAR(p.a, 128, 2);
  EXPECT_EQ(p.r, 0);
  EXPECT_EQ(p.b, 255);

  EXPECT_FALSE(Scale(pair, 0, 1).ok());
  EXPECT_FALSE(Scale(pair, 1, -1).ok());
  auto huge = Scale(pair, 100000, 1000);
  ASSERT_FALSE(huge.ok());
  EXPECT_EQ(huge.error().message(), "target of 100000x1000 pixels is larger than 64000000 pixels");
}

// The quantiser of the first DC coefficient in the first table of a JPEG.
int FirstQuantiser(const Bytes& jpeg) {
  for (std::size_t i = 0; i + 5 < jpeg.size(); ++i) {
    if (jpeg[i] == 0xff && jpeg[i + 1] == 0xdb) return jpeg[i + 5];
  }
  return -1;
}

TEST(ImageEncodeTest, PNGRoundTripsAndDropsAnAlphaChannelItDoesNotNeed) {
  auto quad = Decode(Fixture("quad.png"));
  ASSERT_TRUE(quad.ok());
  auto png = EncodePNG(*quad);
  ASSERT_TRUE(png.ok()) << png.error().message();
  auto back = Decode(*png);
  ASSERT_TRUE(back.ok()) << back.error().message();
  EXPECT_EQ(back->rgba, quad->rgba);
  // IHDR colour type: 6 is RGBA, 2 is RGB.
  ASSERT_GT(png->size(), 25u);
  EXPECT_EQ((*png)[25], 6);

  const Picture opaque = Filled(5, 3, {1, 2, 3, 255});
  png = EncodePNG(opaque);
  ASSERT_TRUE(png.ok());
  EXPECT_EQ((*png)[25], 2);
  back = Decode(*png);
  ASSERT_TRUE(back.ok());
  EXPECT_EQ(back->rgba, opaque.rgba);

  EXPECT_FALSE(EncodePNG(Picture{}).ok());
  EXPECT_FALSE(EncodePNG(Picture{2, 2, Bytes(3)}).ok());
}

TEST(ImageEncodeTest, JPEGCarriesItsQuality) {
  const Picture picture = Filled(32, 16, {200, 100, 50, 255});
  auto q95 = EncodeJPEG(picture, 95);
  ASSERT_TRUE(q95.ok()) << q95.error().message();
  auto back = Decode(*q95);
  ASSERT_TRUE(back.ok()) << back.error().message();
  EXPECT_EQ(back->width, 32);
  EXPECT_EQ(back->height, 16);
  EXPECT_NEAR(At(*back, 10, 10).r, 200, 3);
  EXPECT_NEAR(At(*back, 10, 10).g, 100, 3);
  // The standard luminance table starts at 16; quality q scales it by
  // (200 - 2q) / 100 above 50, so 95 gives 2 and 50 leaves 16.
  EXPECT_EQ(FirstQuantiser(*q95), 2);
  auto q50 = EncodeJPEG(picture, 50);
  ASSERT_TRUE(q50.ok());
  EXPECT_EQ(FirstQuantiser(*q50), 16);
}

}  // namespace
}  // namespace platform::image
