// Text layers of the reference host: glyph outlines and alpha coverage of one
// line of text, from FreeType on a real font file.
//
// Coordinates are layer pixels, x to the right, y downwards. The text is laid
// out from `originX`, `originY` (the baseline's left end) along +x with the
// font's advances and its kerning pairs, unhinted, so outlines scale exactly
// with the size. The pen moves in 1/64-pixel steps, FreeType's own unit:
// every coordinate below is a multiple of 1/64, and the coverage is rendered
// from exactly the same outlines.
#pragma once

#include <stdexcept>
#include <string>
#include <vector>

namespace refhost {

// A font that cannot be read, or a size or position FreeType cannot take. The
// message names the font file.
struct TextLayoutError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// DejaVu Sans Bold from Debian's fonts-dejavu-core: the font of the default
// scene and the tests.
inline constexpr const char* kDefaultFontFile =
    "/usr/share/fonts/truetype/dejavu/DejaVuSans-Bold.ttf";

struct TextStyle {
    std::string fontFile = kDefaultFontFile;
    double sizePixels = 0.0; // pixels per em, > 0
    double originX = 0.0;    // the baseline's left end
    double originY = 0.0;
};

// A path vertex with ABSOLUTE tangents: tanIn is the control point of the
// segment arriving here, tanOut of the segment leaving. A straight segment
// has both tangents of its ends equal to their vertex.
struct TextPathVertex {
    double x = 0.0;
    double y = 0.0;
    double tanInX = 0.0;
    double tanInY = 0.0;
    double tanOutX = 0.0;
    double tanOutY = 0.0;
};

// One closed glyph contour. The first vertex is not repeated at the end: the
// last segment runs from the last vertex back to the first, so a path of V
// vertices has V segments.
struct TextPath {
    std::vector<TextPathVertex> vertices;
};

// Every glyph's contours, glyph by glyph in string order, each glyph's in the
// font's order. Quadratic segments are converted exactly to cubic ones (the
// implicit on-curve points between consecutive off-curve points become
// vertices). The string is UTF-8 (malformed bytes read as U+FFFD) laid out as
// one line; characters the font lacks get its missing-glyph shape. An empty
// string gives no contours. Throws TextLayoutError, also for an empty string
// when the font cannot be read.
std::vector<TextPath> textOutlines(const std::string& utf8, const TextStyle& style);

// The text's alpha coverage, 0..1, into a width x height buffer, row-major,
// row 0 at the top, pixel (x, y) covering [x, x+1) x [y, y+1). Rendered by
// FreeType's anti-aliasing rasterizer; where glyphs overlap the larger
// coverage wins. Glyphs outside the buffer are clipped. Throws
// TextLayoutError; negative sizes count as 0.
std::vector<float> renderTextCoverage(const std::string& utf8, const TextStyle& style, int width,
                                      int height);

} // namespace refhost
