// Draws the block avatars of the Studio, one portrait per role, and writes them as JPEG
// files into the folder given: generate_avatars <folder>. The portraits are plain shapes
// (a bust with hair, a hat and glasses by role, and an emblem of the role behind it), so
// they are ours to ship and stay recognisable at the small size the canvas shows them.
#include <cmath>
#include <cstdio>
#include <fstream>
#include <numbers>
#include <string>
#include <vector>

#include "platform/image/image.h"
#include "serviceStudio/avatars/canvas.h"

namespace serviceStudio::avatars {
namespace {

// The drawing functions below use fixed coordinates for a 512 by 512 canvas, so changing this
// number alone would crop or pad the portraits, not scale them.
constexpr int kDrawn = 512;  // drawn at twice the size, then scaled down
constexpr int kSize = 256;
constexpr int kQuality = 88;
constexpr double kPi = std::numbers::pi;

enum class Hair { kNone, kShort, kLong, kBun, kCurly };
// Not each hat takes the role's hat colour: the chef's hat, the crown and the helmet have fixed
// colours, and the plumed one uses it for the plume alone.
enum class Hat {
  kNone,
  kChef,
  kFedora,
  kHardHat,
  kCap,
  kHelmet,
  kWizard,
  kBeret,
  kHeadphones,
  kBandana,
  kMortarboard,
  kPlume,
  kCrown
};
enum class Glasses { kNone, kRound, kSquare, kGoggles };
enum class Emblem {
  kBook,
  kMagnifier,
  kSunCloud,
  kStar,
  kGear,
  kLeaf,
  kNote,
  kCross,
  kBolt,
  kCompass,
  kDrop,
  kBars,
  kEnvelope,
  kCamera,
  kPencil,
  kWave,
  kPlane,
  kFlame,
  kScales,
  kBread,
  kCoin,
  kBrackets,
  kRuler,
  kGlobe,
  kHeart,
  kKey,
  kChat,
  kTrophy,
  kClock,
  kPalette,
  kFlask,
  kShield,
  kMoon,
  kMap,
  kLightbulb,
  kRocket
};

// The table in Roles() fills this struct by position, so a change in the order of fields has to be
// made in each entry too.
struct Role {
  // Also becomes the file name of the portrait, so it must be unique and valid as one; a repeated
  // name would overwrite the earlier picture.
  const char* name;
  Colour background;
  Colour shirt;
  Colour collar;
  int skin;  // index into kSkins
  Hair hair;
  Colour hair_colour;
  Hat hat;
  Colour hat_colour;
  Glasses glasses;
  Emblem emblem;
};

// Role::skin indexes this table without a check, so it has to stay within 0 to 5.
constexpr Colour kSkins[] = {{255, 219, 172}, {241, 194, 125}, {224, 172, 105},
                             {198, 134, 66},  {141, 85, 36},   {92, 58, 33}};
constexpr Colour kInk{40, 36, 48};
constexpr Colour kWhite{250, 250, 247};
constexpr Colour kGold{240, 190, 50};
constexpr Colour kRed{214, 64, 60};
constexpr Colour kGrey{150, 156, 166};

// Scales each channel towards black, dropping fractions: 247 * 0.8 = 197.6 becomes 197. The factor
// has to stay within 0 to 1 so that the result fits in a byte.
constexpr Colour Darker(Colour c, double f = 0.8) {
  return {static_cast<std::uint8_t>(c.r * f), static_cast<std::uint8_t>(c.g * f),
          static_cast<std::uint8_t>(c.b * f)};
}

// Moves each channel the fraction f of the way to 255: 0 leaves the colour as it is and 1 gives
// white. A channel of 60 with f = 0.5 becomes 60 + 97.5, cut to 157.
constexpr Colour Lighter(Colour c, double f = 0.5) {
  return {static_cast<std::uint8_t>(c.r + (255 - c.r) * f),
          static_cast<std::uint8_t>(c.g + (255 - c.g) * f),
          static_cast<std::uint8_t>(c.b + (255 - c.b) * f)};
}

// A thick straight stroke from (ax, ay) to (bx, by).
void Line(Canvas& c, double ax, double ay, double bx, double by, double width, Colour colour) {
  // The two ends must differ, since the length is a divisor.
  const double len = std::hypot(bx - ax, by - ay);
  // (nx, ny) is perpendicular to the stroke and half its width long. From (0, 0) to (10, 0) with
  // width 4 it is (0, 2), so the stroke covers y from -2 to 2 and ends flat at both points.
  const double nx = -(by - ay) / len * width / 2, ny = (bx - ax) / len * width / 2;
  // The stroke is a rectangle made of two triangles that share the diagonal from a + n to b - n.
  c.Triangle(ax + nx, ay + ny, bx + nx, by + ny, bx - nx, by - ny, colour);
  c.Triangle(ax + nx, ay + ny, bx - nx, by - ny, ax - nx, ay - ny, colour);
}

// The radius r is the outer edge and the band grows inwards: r = 42 with width 12 covers 30 to 42.
// The width is therefore no more than r.
void Ring(Canvas& c, double x, double y, double r, double width, Colour colour) {
  c.Arc(x, y, r - width, r, -kPi, kPi, colour);
}

// The role's emblem, centred at (x, y) within about 70 pixels each way.
void DrawEmblem(Canvas& c, Emblem e, double x, double y, Colour bg) {
  // Both tones come from the background, so an emblem suits whichever role colour it is drawn on.
  const Colour light = Lighter(bg, 0.75);
  const Colour dark = Darker(bg, 0.55);
  switch (e) {
    case Emblem::kBook:
      c.Rect(x - 62, y - 40, x - 2, y + 42, light, 6);
      c.Rect(x + 2, y - 40, x + 62, y + 42, light, 6);
      // Three text lines on each page, 6 high and 20 apart, with tops at y - 24, y - 4 and y + 16.
      for (int i = 0; i < 3; ++i) {
        c.Rect(x - 52, y - 24 + i * 20, x - 12, y - 18 + i * 20, dark);
        c.Rect(x + 12, y - 24 + i * 20, x + 52, y - 18 + i * 20, dark);
      }
      break;
    case Emblem::kMagnifier:
      Ring(c, x - 10, y - 10, 42, 12, light);
      // The handle starts 30 right and 30 down from the ring's centre, a distance of about 42.4,
      // which is just where the ring of radius 42 ends.
      Line(c, x + 20, y + 20, x + 58, y + 58, 16, light);
      break;
    case Emblem::kSunCloud:
      c.Circle(x - 18, y - 18, 36, kGold);
      // The cloud comes after the sun so that it covers the sun's lower part.
      c.Circle(x + 8, y + 18, 28, kWhite);
      c.Circle(x + 40, y + 10, 32, kWhite);
      c.Rect(x - 20, y + 18, x + 70, y + 42, kWhite, 12);
      break;
    case Emblem::kStar:
      // Two triangles pointing opposite ways overlap into a star with six points.
      c.Triangle(x, y - 62, x - 54, y + 32, x + 54, y + 32, kGold);
      c.Triangle(x, y + 62, x - 54, y - 32, x + 54, y - 32, kGold);
      break;
    case Emblem::kGear:
      // Eight teeth, 45 degrees apart, sit on a circle of radius 48 and reach out to 62. The ring
      // drawn next covers 26 to 50, joining them and leaving the hub open.
      for (int i = 0; i < 8; ++i) {
        const double a = i * kPi / 4;
        c.Circle(x + std::cos(a) * 48, y + std::sin(a) * 48, 14, light);
      }
      Ring(c, x, y, 50, 24, light);
      break;
    case Emblem::kLeaf:
      c.Ellipse(x, y, 32, 60, Lighter({70, 170, 90}, 0.2));
      Line(c, x, y - 50, x, y + 66, 6, Darker({70, 170, 90}));
      break;
    case Emblem::kNote:
      c.Ellipse(x - 22, y + 40, 24, 18, light);
      c.Rect(x - 2, y - 56, x + 8, y + 40, light);
      c.Triangle(x + 8, y - 56, x + 50, y - 30, x + 8, y - 20, light);
      break;
    case Emblem::kCross:
      c.Circle(x, y, 60, kWhite);
      c.Rect(x - 14, y - 44, x + 14, y + 44, kRed, 4);
      c.Rect(x - 44, y - 14, x + 44, y + 14, kRed, 4);
      break;
    case Emblem::kBolt:
      // The second triangle is the first turned by half a circle about (x, y), and their overlap
      // in the middle makes the zigzag.
      c.Triangle(x + 14, y - 64, x - 38, y + 8, x + 6, y + 8, kGold);
      c.Triangle(x - 14, y + 64, x + 38, y - 8, x - 6, y - 8, kGold);
      break;
    case Emblem::kCompass:
      Ring(c, x, y, 58, 10, light);
      c.Triangle(x, y - 44, x - 14, y, x + 14, y, kRed);
      c.Triangle(x, y + 44, x - 14, y, x + 14, y, light);
      break;
    case Emblem::kDrop:
      c.Circle(x, y + 18, 40, Lighter({60, 140, 220}, 0.3));
      // The base corners, 38 to each side at y + 6, lie almost on the circle's edge (about 38.2
      // there), so the point runs into the round part without a step.
      c.Triangle(x, y - 62, x - 38, y + 6, x + 38, y + 6, Lighter({60, 140, 220}, 0.3));
      break;
    case Emblem::kBars:
      c.Rect(x - 58, y + 4, x - 28, y + 56, light, 4);
      c.Rect(x - 16, y - 24, x + 14, y + 56, light, 4);
      c.Rect(x + 26, y - 56, x + 56, y + 56, kGold, 4);
      break;
    case Emblem::kEnvelope:
      c.Rect(x - 62, y - 40, x + 62, y + 40, light, 6);
      // The light triangle drawn over the dark one ends 10 pixels higher, so a dark V remains as
      // the edge of the flap.
      c.Triangle(x - 62, y - 40, x + 62, y - 40, x, y + 8, dark);
      c.Triangle(x - 56, y - 40, x + 56, y - 40, x, y - 2, light);
      break;
    case Emblem::kCamera:
      c.Rect(x - 62, y - 34, x + 62, y + 44, light, 10);
      c.Rect(x - 24, y - 50, x + 20, y - 30, light, 4);
      c.Circle(x, y + 6, 28, dark);
      c.Circle(x, y + 6, 16, light);
      break;
    case Emblem::kPencil:
      Line(c, x - 44, y + 44, x + 40, y - 40, 26, kGold);
      // The base of the tip spans the end of the shaft: half its width is 13, which on this
      // diagonal is about 9 in each direction.
      c.Triangle(x - 44 - 9, y + 44 - 9, x - 44 + 9, y + 44 + 9, x - 64, y + 64, light);
      Line(c, x + 40, y - 40, x + 52, y - 52, 26, kRed);
      break;
    case Emblem::kWave:
      // Angles 0 to pi are the lower half of a circle because y grows downwards. The centres are
      // 40 apart and the outer radius is 24, so neighbouring arcs overlap and form one line.
      for (int i = 0; i < 3; ++i)
        c.Arc(x - 40 + i * 40, y, 14, 24, 0, kPi, light);
      c.Rect(x - 66, y - 40, x + 66, y - 30, light, 4);
      break;
    case Emblem::kPlane:
      c.Ellipse(x, y, 66, 14, light);
      c.Triangle(x - 10, y, x + 16, y, x - 26, y - 58, light);
      c.Triangle(x - 10, y, x + 16, y, x - 26, y + 58, light);
      c.Triangle(x - 52, y, x - 40, y, x - 64, y - 26, light);
      break;
    case Emblem::kFlame:
      c.Ellipse(x, y + 16, 44, 46, {245, 130, 40});
      c.Triangle(x - 40, y + 4, x + 40, y + 4, x + 6, y - 66, {245, 130, 40});
      // The smaller gold ellipse goes on last, as the bright core of the flame.
      c.Ellipse(x, y + 28, 22, 26, kGold);
      break;
    case Emblem::kScales:
      c.Rect(x - 4, y - 56, x + 4, y + 50, light);
      c.Rect(x - 56, y - 44, x + 56, y - 36, light);
      // Each pan has its apex at y - 36, the lower edge of the beam, so it appears to hang from
      // it.
      c.Triangle(x - 66, y + 4, x - 26, y + 4, x - 46, y - 36, light);
      c.Triangle(x + 26, y + 4, x + 66, y + 4, x + 46, y - 36, light);
      c.Rect(x - 30, y + 50, x + 30, y + 58, light);
      break;
    case Emblem::kBread:
      c.Ellipse(x, y, 64, 40, {205, 150, 80});
      for (int i = -1; i <= 1; ++i)
        Line(c, x + i * 28 - 10, y + 16, x + i * 28 + 10, y - 16, 7, Darker({205, 150, 80}));
      break;
    case Emblem::kCoin:
      // The darker coin is drawn first, so the brighter one lies on top of it.
      c.Circle(x - 14, y + 10, 44, Darker(kGold, 0.85));
      c.Circle(x + 14, y - 10, 44, kGold);
      Ring(c, x + 14, y - 10, 32, 6, Darker(kGold, 0.8));
      break;
    case Emblem::kBrackets:
      Line(c, x - 30, y - 44, x - 62, y, 12, light);
      Line(c, x - 62, y, x - 30, y + 44, 12, light);
      Line(c, x + 30, y - 44, x + 62, y, 12, light);
      Line(c, x + 62, y, x + 30, y + 44, 12, light);
      Line(c, x + 12, y - 50, x - 12, y + 50, 12, kGold);
      break;
    case Emblem::kRuler:
      Line(c, x - 56, y + 56, x + 56, y - 56, 30, kGold);
      // Seven marks follow the same diagonal as the ruler, 14 pixels apart each way, shifted by 4
      // up and left of its centre line.
      for (int i = -3; i <= 3; ++i)
        c.Circle(x + i * 14 - 4, y - i * 14 - 4, 4, dark);
      break;
    case Emblem::kGlobe:
      c.Circle(x, y, 58, Lighter({60, 140, 220}, 0.2));
      c.Ellipse(x - 18, y - 10, 22, 30, {90, 180, 100});
      c.Ellipse(x + 26, y + 22, 18, 14, {90, 180, 100});
      break;
    case Emblem::kHeart:
      c.Circle(x - 24, y - 14, 30, kRed);
      c.Circle(x + 24, y - 14, 30, kRed);
      c.Triangle(x - 52, y - 2, x + 52, y - 2, x, y + 56, kRed);
      break;
    case Emblem::kKey:
      Ring(c, x - 34, y, 28, 12, kGold);
      c.Rect(x - 8, y - 6, x + 62, y + 6, kGold);
      c.Rect(x + 36, y + 6, x + 46, y + 24, kGold);
      c.Rect(x + 52, y + 6, x + 62, y + 20, kGold);
      break;
    case Emblem::kChat:
      c.Rect(x - 62, y - 46, x + 62, y + 26, light, 22);
      c.Triangle(x - 30, y + 20, x - 4, y + 20, x - 40, y + 56, light);
      for (int i = -1; i <= 1; ++i)
        c.Circle(x + i * 30, y - 10, 9, dark);
      break;
    case Emblem::kTrophy:
      // An inner radius of 0 turns the band into a solid half disc, here the lower half, which
      // forms the bowl beneath the rim.
      c.Arc(x, y - 34, 0, 44, 0, kPi, kGold);
      c.Rect(x - 44, y - 50, x + 44, y - 34, kGold);
      c.Rect(x - 8, y + 6, x + 8, y + 36, kGold);
      c.Rect(x - 32, y + 36, x + 32, y + 52, kGold, 4);
      break;
    case Emblem::kClock:
      c.Circle(x, y, 58, light);
      Ring(c, x, y, 58, 8, dark);
      Line(c, x, y, x, y - 40, 8, dark);
      Line(c, x, y, x + 30, y + 12, 8, dark);
      break;
    case Emblem::kPalette:
      c.Ellipse(x, y, 64, 50, {235, 215, 180});
      // The hole is a disc in the background colour. That works because nothing but the background
      // has been drawn behind the emblem at this point.
      c.Circle(x + 22, y + 20, 12, bg);
      c.Circle(x - 32, y - 14, 10, kRed);
      c.Circle(x - 6, y - 28, 10, kGold);
      c.Circle(x + 26, y - 20, 10, {60, 140, 220});
      c.Circle(x - 30, y + 18, 10, {90, 180, 100});
      break;
    case Emblem::kFlask:
      c.Rect(x - 12, y - 62, x + 12, y - 10, light);
      // This triangle and the next share a diagonal and together make the sloping body, 24 wide at
      // the neck and 112 at the base.
      c.Triangle(x - 12, y - 14, x + 12, y - 14, x - 56, y + 54, light);
      c.Triangle(x + 12, y - 14, x + 56, y + 54, x - 56, y + 54, light);
      c.Triangle(x - 38, y + 26, x + 38, y + 26, x, y + 54, {90, 200, 160});
      c.Rect(x - 56, y + 26, x + 56, y + 54, {90, 200, 160}, 4);
      break;
    case Emblem::kShield:
      c.Rect(x - 50, y - 56, x + 50, y + 6, light, 8);
      c.Triangle(x - 50, y + 4, x + 50, y + 4, x, y + 64, light);
      c.Rect(x - 8, y - 44, x + 8, y + 36, kRed);
      c.Rect(x - 36, y - 20, x + 36, y - 6, kRed);
      break;
    case Emblem::kMoon:
      c.Circle(x, y, 54, kGold);
      // A disc in the background colour covers part of the gold one and leaves a crescent, so `bg`
      // must be the colour actually behind the emblem.
      c.Circle(x + 24, y - 16, 48, bg);
      c.Circle(x + 40, y + 40, 6, kWhite);
      break;
    case Emblem::kMap:
      c.Rect(x - 62, y - 44, x + 62, y + 44, {235, 215, 180}, 4);
      Line(c, x - 46, y + 26, x - 10, y - 8, 6, kRed);
      Line(c, x - 10, y - 8, x + 20, y + 14, 6, kRed);
      c.Circle(x + 36, y - 18, 12, kRed);
      break;
    case Emblem::kLightbulb:
      c.Circle(x, y - 14, 44, kGold);
      c.Rect(x - 20, y + 22, x + 20, y + 56, kGrey, 4);
      break;
    case Emblem::kRocket:
      c.Ellipse(x, y, 22, 56, kWhite);
      c.Triangle(x - 22, y + 14, x - 44, y + 56, x - 10, y + 40, kRed);
      c.Triangle(x + 22, y + 14, x + 44, y + 56, x + 10, y + 40, kRed);
      c.Circle(x, y - 12, 9, {60, 140, 220});
      // The exhaust goes down to y + 80, a little beyond the rocket's fins.
      c.Ellipse(x, y + 66, 10, 14, kGold);
      break;
  }
}

// Positions are fixed to the head that Draw puts at (256, 262). In the arcs below, angles from -pi
// to 0 are the upper half of a circle and, with inner radius 0, make a solid dome.
void DrawHat(Canvas& c, Hat hat, Colour colour) {
  switch (hat) {
    case Hat::kNone:
    case Hat::kHelmet:  // drawn around the head
      break;
    case Hat::kChef:
      c.Rect(186, 80, 326, 172, kWhite, 20);
      c.Circle(200, 92, 42, kWhite);
      c.Circle(256, 74, 48, kWhite);
      c.Circle(312, 92, 42, kWhite);
      // The band is drawn last so that it covers the lower edges of the crown and its puffs.
      c.Rect(172, 150, 340, 182, Darker(kWhite, 0.88), 8);
      break;
    case Hat::kFedora:
      c.Ellipse(256, 172, 156, 26, colour);
      c.Rect(176, 84, 336, 176, colour, 34);
      c.Rect(176, 138, 336, 160, Darker(colour, 0.55));
      break;
    case Hat::kHardHat:
      c.Arc(256, 186, 0, 116, -kPi, 0, colour);
      // The brim spans y from 170 to 196 and so hides the flat bottom of the dome at 186.
      c.Rect(128, 170, 384, 196, colour, 10);
      c.Rect(246, 72, 266, 186, Lighter(colour, 0.35), 6);
      break;
    case Hat::kCap:
      c.Arc(256, 190, 0, 108, -kPi, 0, colour);
      // The peak is centred 56 pixels right of the head, so the cap looks turned to that side.
      c.Ellipse(312, 186, 98, 18, Darker(colour, 0.75));
      c.Circle(256, 84, 10, Darker(colour, 0.75));
      break;
    case Hat::kWizard:
      c.Triangle(270, 8, 150, 178, 362, 178, colour);
      c.Ellipse(256, 176, 148, 24, colour);
      c.Circle(262, 96, 10, kGold);
      c.Circle(236, 140, 7, kGold);
      break;
    case Hat::kBeret:
      c.Ellipse(236, 158, 116, 44, colour);
      c.Circle(236, 112, 10, colour);
      break;
    case Hat::kHeadphones:
      c.Arc(256, 250, 110, 126, -kPi, 0, colour);
      // The cups begin at x = 130 and end at x = 382, the same as the outer ends of the band (256
      // minus and plus 126), so the two parts line up.
      c.Rect(130, 226, 172, 306, colour, 16);
      c.Rect(340, 226, 382, 306, colour, 16);
      break;
    case Hat::kBandana:
      c.Arc(256, 206, 0, 104, -kPi, 0, colour);
      c.Rect(152, 190, 360, 214, colour);
      c.Triangle(350, 200, 396, 186, 386, 236, colour);
      // Four dots at x = 200, 238, 276 and 314; i % 2 puts them at heights 168 and 154 in turn.
      for (int i = 0; i < 4; ++i)
        c.Circle(200 + i * 38, 168 - (i % 2) * 14, 7, kWhite);
      break;
    case Hat::kMortarboard:
      c.Arc(256, 186, 0, 96, -kPi, 0, colour);
      // The two triangles share the upright edge at x = 256 and form the flat board as a diamond.
      c.Triangle(256, 96, 118, 130, 256, 164, colour);
      c.Triangle(256, 96, 394, 130, 256, 164, colour);
      Line(c, 256, 130, 360, 160, 6, kGold);
      c.Rect(354, 160, 366, 214, kGold, 4);
      break;
    case Hat::kPlume:
      c.Arc(256, 214, 0, 112, -kPi, 0, kGrey);
      c.Rect(144, 196, 368, 220, Darker(kGrey, 0.8));
      c.Ellipse(256, 86, 26, 50, colour);
      break;
    case Hat::kCrown:
      c.Rect(176, 122, 336, 172, kGold, 4);
      // Five points, each 32 wide, fill the band exactly, from 176 to 176 + 5 * 32 = 336. Their
      // bases lie 2 pixels inside it, so no gap shows.
      for (int i = 0; i < 5; ++i)
        c.Triangle(176 + i * 32, 124, 208 + i * 32, 124, 192 + i * 32, 74, kGold);
      c.Circle(256, 146, 10, kRed);
      break;
  }
}

// Draw has already painted the eyes. Cases that return leave them as they are or covered, while
// cases that break go on to the bridge and paint the eyes again.
void DrawGlasses(Canvas& c, Glasses glasses, Colour skin) {
  switch (glasses) {
    case Glasses::kNone:
      return;
    case Glasses::kRound:
      Ring(c, 222, 262, 27, 6, kInk);
      Ring(c, 290, 262, 27, 6, kInk);
      break;
    case Glasses::kSquare:
      c.Rect(190, 238, 252, 286, kInk, 6);
      // Skin colour over the ink rectangle leaves a frame 6 pixels wide, but it also wipes out the
      // eye, which is why the eyes are repeated at the end.
      c.Rect(196, 244, 246, 280, skin, 3);
      c.Rect(260, 238, 322, 286, kInk, 6);
      c.Rect(266, 244, 316, 280, skin, 3);
      break;
    case Glasses::kGoggles:
      c.Rect(160, 250, 352, 266, Darker(kInk, 0.9));
      c.Rect(186, 234, 252, 292, {90, 200, 220}, 18);
      c.Rect(260, 234, 326, 292, {90, 200, 220}, 18);
      return;  // the eyes stay behind the lenses
  }
  // The bridge runs from 246 to 266 and so touches both kinds of frame: the round ones end at 249
  // and start again at 263, the square ones at 252 and 260.
  c.Rect(246, 256, 266, 264, kInk);
  c.Circle(222, 262, 10, kInk);
  c.Circle(290, 262, 10, kInk);
}

// Called twice for each portrait. The first pass paints the hair behind the neck and head; the
// second adds only the fringe, a band over the forehead that is the same for each style but kNone.
// Giving both passes the same style and colour keeps the two parts matching.
void DrawHair(Canvas& c, Hair hair, Colour colour, bool before_face) {
  if (hair == Hair::kNone) return;
  if (before_face) {
    if (hair == Hair::kLong) c.Rect(150, 200, 362, 420, colour, 60);
    if (hair == Hair::kCurly) {
      // Nine curls in steps of 22.5 degrees follow the upper half of a circle, from the left side
      // over the top to the right. The fifth, i = 4, has the angle -pi / 2 and sits at (256, 132).
      for (int i = 0; i < 9; ++i) {
        const double a = -kPi + i * kPi / 8;
        c.Circle(256 + std::cos(a) * 104, 236 + std::sin(a) * 104, 34, colour);
      }
    }
    // This cap is wider than the head (106 against 94) and reaches higher (y = 116 against 154),
    // so a rim of hair stays visible once the face is painted over it.
    c.Ellipse(256, 214, 106, 98, colour);
    if (hair == Hair::kBun) c.Circle(256, 112, 42, colour);
    return;
  }
  // The fringe over the forehead.
  c.Arc(256, 262, 70, 116, -kPi * 0.92, -kPi * 0.08, colour);
}

// Paints from back to front: emblem, back hair, body, head, fringe, features, glasses, hat. As
// later shapes cover earlier ones, moving a step changes the portrait.
platform::image::Picture Draw(const Role& role) {
  Canvas c(kDrawn, kDrawn, role.background);
  // An emblem of about 70 pixels each way covers roughly x 354 to 494 and y 22 to 162, the upper
  // right corner. Hair and hats may overlap it, as they come later.
  DrawEmblem(c, role.emblem, 424, 92, role.background);
  const Colour skin = kSkins[role.skin];
  // The helmet is made in two steps. This disc is its inside, behind the hair and head; the shell
  // and visor edge follow once the face is done.
  if (role.hat == Hat::kHelmet) c.Circle(256, 250, 156, kWhite);
  DrawHair(c, role.hair, role.hair_colour, /*before_face=*/true);
  // Shoulders, collar and neck.
  c.Ellipse(256, 560, 200, 160, role.shirt);
  // The neck reaches from inside the head, whose chin is at y = 370, to below the top of the
  // shoulders at y = 400, so neither join leaves a gap.
  c.Rect(226, 320, 286, 420, Darker(skin, 0.9), 20);
  c.Triangle(206, 404, 256, 470, 306, 404, role.collar);
  // A smaller triangle of neck colour over the collar leaves the collar visible as a V.
  c.Triangle(226, 404, 256, 440, 286, 404, Darker(skin, 0.9));
  // Head, ears and face.
  c.Circle(160, 266, 20, skin);
  c.Circle(352, 266, 20, skin);
  c.Ellipse(256, 262, 94, 108, skin);
  DrawHair(c, role.hair, role.hair_colour, /*before_face=*/false);
  c.Circle(222, 262, 10, kInk);
  c.Circle(290, 262, 10, kInk);
  c.Ellipse(256, 298, 10, 8, Darker(skin, 0.85));
  // Only the lower part of the circle is drawn, from 0.2 pi to 0.8 pi, which gives a smile.
  c.Arc(256, 312, 26, 33, kPi * 0.2, kPi * 0.8, Darker(kRed, 0.8));
  // Has to come after the eyes, because goggles cover them and square frames paint over them.
  DrawGlasses(c, role.glasses, skin);
  if (role.hat == Hat::kHelmet) {
    // The shell covers radii 130 to 156, up to the edge of the white disc behind the head, and
    // hides hair that reaches that far. The blue band then marks its inner edge.
    Ring(c, 256, 250, 156, 26, kWhite);
    c.Arc(256, 250, 130, 136, -kPi, kPi, Lighter({60, 140, 220}, 0.4));
  }
  DrawHat(c, role.hat, role.hat_colour);
  return c.Take();
}

// Our own cast: roles an assistant block may play.
const std::vector<Role>& Roles() {
  using H = Hair;
  using T = Hat;
  using G = Glasses;
  using E = Emblem;
  constexpr Colour kBrown{96, 62, 38}, kBlack{34, 30, 32}, kBlond{226, 188, 110},
      kAuburn{150, 70, 40}, kSilver{200, 200, 206}, kNavy{36, 52, 96}, kTeal{40, 120, 130},
      kPlum{110, 60, 110}, kOlive{110, 120, 60}, kRust{180, 90, 50}, kSky{120, 170, 220},
      kSand{220, 196, 150}, kForest{40, 100, 70}, kSlate{70, 80, 96}, kRose{200, 110, 130},
      kMint{120, 200, 170}, kCoral{240, 128, 100}, kIndigo{72, 70, 150};
  // Built on the first call and kept for the life of the program, so the reference returned stays
  // valid. An empty {} colour is black, and it stands where the chosen hair or hat does not use
  // one: a bald head, no hat, or a hat with fixed colours. A role that switches to a coloured hat
  // needs a real colour there.
  static const std::vector<Role> roles = {
      {"Accountant",
       kMint,
       kSlate,
       kWhite,
       0,
       H::kShort,
       kBrown,
       T::kNone,
       {},
       G::kSquare,
       E::kCoin},
      {"Analyst", kSky, kNavy, kWhite, 2, H::kShort, kBlack, T::kNone, {}, G::kRound, E::kBars},
      {"Architect", kSand, kSlate, kWhite, 1, H::kShort, kAuburn, T::kHardHat, kGold, G::kNone,
       E::kRuler},
      {"Artist", kRose, kPlum, kCoral, 3, H::kLong, kBlack, T::kBeret, kRed, G::kNone, E::kPalette},
      {"Astronaut",
       kIndigo,
       kWhite,
       kSky,
       2,
       H::kShort,
       kBrown,
       T::kHelmet,
       {},
       G::kNone,
       E::kRocket},
      {"Baker", kCoral, kWhite, kSand, 1, H::kBun, kBlond, T::kNone, {}, G::kNone, E::kBread},
      {"Captain", kTeal, kWhite, kGold, 4, H::kShort, kSilver, T::kCap, kNavy, G::kNone,
       E::kCompass},
      {"Chef", kRust, kWhite, kRed, 2, H::kShort, kBlack, T::kChef, {}, G::kNone, E::kFlame},
      {"Chemist", kTeal, kWhite, kMint, 5, H::kShort, kBlack, T::kNone, {}, G::kGoggles, E::kFlask},
      {"Coach", kForest, kRed, kWhite, 3, H::kNone, {}, T::kCap, kRed, G::kNone, E::kTrophy},
      {"Courier", kGold, kCoral, kWhite, 4, H::kCurly, kBlack, T::kCap, kSlate, G::kNone,
       E::kEnvelope},
      {"Detective",
       kSlate,
       {150, 120, 80},
       kWhite,
       1,
       H::kShort,
       kBrown,
       T::kFedora,
       {120, 90, 60},
       G::kNone,
       E::kMagnifier},
      {"Doctor", kSky, kWhite, kTeal, 0, H::kShort, kSilver, T::kNone, {}, G::kRound, E::kCross},
      {"Editor", kPlum, kSand, kWhite, 2, H::kBun, kAuburn, T::kNone, {}, G::kSquare, E::kPencil},
      {"Engineer",
       kSlate,
       kTeal,
       kWhite,
       5,
       H::kNone,
       {},
       T::kHardHat,
       kWhite,
       G::kSquare,
       E::kGear},
      {"Explorer", kForest, kSand, kOlive, 2, H::kLong, kBlond, T::kFedora, kSand, G::kNone,
       E::kCompass},
      {"Farmer", kGold, kForest, kSand, 3, H::kShort, kAuburn, T::kCap, kOlive, G::kNone, E::kLeaf},
      {"Firefighter", kSlate, kGold, kSlate, 1, H::kShort, kBlack, T::kHardHat, kRed, G::kNone,
       E::kFlame},
      {"Gardener", kMint, kOlive, kSand, 4, H::kBun, kBlack, T::kNone, {}, G::kNone, E::kLeaf},
      {"Guardian", kIndigo, kSlate, kGold, 2, H::kNone, {}, T::kPlume, kRed, G::kNone, E::kShield},
      {"Historian", kSand, kRust, kWhite, 0, H::kNone, {}, T::kNone, {}, G::kRound, E::kClock},
      {"Inventor",
       kTeal,
       kRust,
       kWhite,
       1,
       H::kCurly,
       kSilver,
       T::kNone,
       {},
       G::kGoggles,
       E::kLightbulb},
      {"Journalist", kCoral, kNavy, kWhite, 3, H::kLong, kBrown, T::kNone, {}, G::kNone, E::kChat},
      {"Judge", kPlum, kBlack, kWhite, 4, H::kShort, kSilver, T::kNone, {}, G::kSquare, E::kScales},
      {"Librarian", kForest, kPlum, kWhite, 1, H::kBun, kSilver, T::kNone, {}, G::kRound, E::kBook},
      {"Mentor", kRose, kIndigo, kWhite, 5, H::kShort, kSilver, T::kNone, {}, G::kNone, E::kHeart},
      {"Musician", kIndigo, kBlack, kCoral, 2, H::kCurly, kBrown, T::kHeadphones, kRed, G::kNone,
       E::kNote},
      {"Photographer", kSlate, kCoral, kBlack, 0, H::kLong, kAuburn, T::kBeret, kBlack, G::kNone,
       E::kCamera},
      {"Pilot", kSky, kNavy, kGold, 1, H::kShort, kBlond, T::kCap, kNavy, G::kNone, E::kPlane},
      {"Programmer", kBlack, kTeal, kMint, 2, H::kShort, kBlack, T::kHeadphones, kSlate, G::kSquare,
       E::kBrackets},
      {"Sailor", kNavy, kWhite, kSky, 3, H::kShort, kBlond, T::kBandana, kRed, G::kNone, E::kWave},
      {"Scholar", kOlive, kBlack, kWhite, 4, H::kShort, kBlack, T::kMortarboard, kBlack, G::kRound,
       E::kBook},
      {"Stargazer", kIndigo, kPlum, kGold, 1, H::kLong, kSilver, T::kWizard, kPlum, G::kNone,
       E::kMoon},
      {"Strategist", kRust, kSlate, kGold, 5, H::kShort, kBlack, T::kCrown, {}, G::kNone, E::kStar},
      {"Translator", kTeal, kCoral, kWhite, 0, H::kCurly, kBlond, T::kNone, {}, G::kNone, E::kChat},
      {"WeatherReporter",
       kSky,
       kCoral,
       kWhite,
       2,
       H::kLong,
       kAuburn,
       T::kNone,
       {},
       G::kNone,
       E::kSunCloud},
  };
  return roles;
}

}  // namespace
}  // namespace serviceStudio::avatars

// Exits with 2 for wrong usage, 1 for the first portrait that cannot be made or written, and 0
// when all are done. Pictures written before a failure stay in the folder.
int main(int argc, char** argv) {
  using namespace serviceStudio::avatars;
  if (argc != 2) {
    std::fprintf(stderr, "usage: generate_avatars <folder>\n");
    return 2;
  }
  for (const Role& role : Roles()) {
    // Each portrait is drawn at 512 and halved to 256 before encoding.
    auto small = platform::image::Scale(Draw(role), kSize, kSize);
    if (!small.ok()) {
      std::fprintf(stderr, "%s: %s\n", role.name, small.error().message().c_str());
      return 1;
    }
    auto jpeg = platform::image::EncodeJPEG(*small, kQuality);
    if (!jpeg.ok()) {
      std::fprintf(stderr, "%s: %s\n", role.name, jpeg.error().message().c_str());
      return 1;
    }
    // The folder is not created here, so it has to exist; if it does not, opening the file fails.
    const std::string path = std::string(argv[1]) + "/" + role.name + ".jpg";
    // Binary mode keeps platforms that translate line endings from altering the JPEG bytes.
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(jpeg->data()),
              static_cast<std::streamsize>(jpeg->size()));
    // One check serves both steps: after a failed open the stream is already in a failed state,
    // and the write does nothing.
    if (!out) {
      std::fprintf(stderr, "cannot write %s\n", path.c_str());
      return 1;
    }
  }
  // The size of the table is the number written, because any failure has returned before this
  // point.
  std::printf("%zu avatars written to %s\n", Roles().size(), argv[1]);
  return 0;
}
