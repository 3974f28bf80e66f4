#include "refhost/text_outlines.h"

#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_OUTLINE_H

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <functional>
#include <memory>

namespace refhost {
namespace {

// FreeType's 26.6 fixed point: 64 units per pixel.
constexpr double kUnitsPerPixel = 64.0;
// Beyond this FreeType rejects the size (its pixel sizes are 16-bit).
constexpr double kMaxSizePixels = 16384.0;
// Positions far beyond any layer; keeps the 26.6 conversion in range.
constexpr double kMaxOrigin = 1.0e9;
constexpr char32_t kReplacementCharacter = 0xFFFD;

struct LibraryDeleter {
    void operator()(FT_Library library) const { FT_Done_FreeType(library); }
};
struct FaceDeleter {
    void operator()(FT_Face face) const { FT_Done_Face(face); }
};
using Library = std::unique_ptr<std::remove_pointer_t<FT_Library>, LibraryDeleter>;
using Face = std::unique_ptr<std::remove_pointer_t<FT_Face>, FaceDeleter>;

[[noreturn]] void fail(const TextStyle& style, const std::string& what) {
    throw TextLayoutError("font file '" + style.fontFile + "': " + what);
}

std::string describe(FT_Error error) {
    switch (error) {
    case FT_Err_Cannot_Open_Resource:
        return "cannot be opened";
    case FT_Err_Unknown_File_Format:
        return "is not a font";
    case FT_Err_Invalid_File_Format:
        return "is not a valid font";
    default:
        return "FreeType error " + std::to_string(error);
    }
}

// Decodes UTF-8; a malformed, truncated, overlong or surrogate sequence
// reads as one U+FFFD and decoding resumes at the next byte.
std::u32string decodeUtf8(const std::string& text) {
    std::u32string out;
    const auto* s = reinterpret_cast<const unsigned char*>(text.data());
    const std::size_t n = text.size();
    std::size_t i = 0;
    while (i < n) {
        const unsigned char lead = s[i];
        if (lead < 0x80) {
            out.push_back(lead);
            ++i;
            continue;
        }
        int extra = 0;
        char32_t c = 0, minimum = 0;
        if ((lead & 0xE0) == 0xC0) {
            extra = 1, c = lead & 0x1F, minimum = 0x80;
        } else if ((lead & 0xF0) == 0xE0) {
            extra = 2, c = lead & 0x0F, minimum = 0x800;
        } else if ((lead & 0xF8) == 0xF0) {
            extra = 3, c = lead & 0x07, minimum = 0x10000;
        }
        bool valid = extra > 0 && i + extra < n;
        for (int k = 1; valid && k <= extra; ++k) {
            valid = (s[i + k] & 0xC0) == 0x80;
            c = (c << 6) | (s[i + k] & 0x3F);
        }
        if (!valid || c < minimum || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) {
            out.push_back(kReplacementCharacter);
            ++i;
            continue;
        }
        out.push_back(c);
        i += extra + 1;
    }
    return out;
}

FT_Pos toUnits(double pixels) {
    return static_cast<FT_Pos>(std::llround(pixels * kUnitsPerPixel));
}

struct LoadedFont {
    Library library;
    Face face;
};

LoadedFont openFont(const TextStyle& style) {
    if (!(style.sizePixels > 0.0 && style.sizePixels <= kMaxSizePixels)) {
        fail(style, "size " + std::to_string(style.sizePixels) + " px is out of range");
    }
    if (!(std::abs(style.originX) <= kMaxOrigin && std::abs(style.originY) <= kMaxOrigin)) {
        fail(style, "text position is out of range");
    }
    FT_Library rawLibrary = nullptr;
    if (const FT_Error error = FT_Init_FreeType(&rawLibrary)) {
        fail(style, "FreeType cannot start: " + describe(error));
    }
    LoadedFont font{Library(rawLibrary), nullptr};
    FT_Face rawFace = nullptr;
    if (const FT_Error error = FT_New_Face(rawLibrary, style.fontFile.c_str(), 0, &rawFace)) {
        fail(style, describe(error));
    }
    font.face.reset(rawFace);
    if (!FT_IS_SCALABLE(rawFace)) {
        fail(style, "has no outlines");
    }
    // At 72 dpi a point is a pixel, so the character size is the em in pixels.
    if (const FT_Error error = FT_Set_Char_Size(rawFace, 0, toUnits(style.sizePixels), 72, 72)) {
        fail(style,
             "cannot be set to " + std::to_string(style.sizePixels) + " px: " + describe(error));
    }
    return font;
}

// Calls `glyph` with each laid-out glyph's outline (26.6, y up, relative to
// the glyph's origin on the baseline) and the origin's x in 26.6 layer units.
// The outline is the glyph slot's: the callback may transform it.
void layOut(const std::string& utf8, const TextStyle& style,
            const std::function<void(FT_Library, FT_Outline&, FT_Pos penX)>& glyph) {
    // The font is read even for an empty string, so that a bad font file is
    // reported whatever the text.
    const LoadedFont font = openFont(style);
    const std::u32string text = decodeUtf8(utf8);
    FT_Face face = font.face.get();
    const bool kerning = FT_HAS_KERNING(face);
    FT_Pos penX = toUnits(style.originX);
    FT_UInt previous = 0;
    for (const char32_t c : text) {
        const FT_UInt index = FT_Get_Char_Index(face, c);
        if (kerning && previous != 0 && index != 0) {
            FT_Vector delta{};
            FT_Get_Kerning(face, previous, index, FT_KERNING_UNFITTED, &delta);
            penX += delta.x;
        }
        // Unhinted: outlines keep the font's shapes at any size.
        if (const FT_Error error =
                FT_Load_Glyph(face, index, FT_LOAD_NO_HINTING | FT_LOAD_NO_BITMAP)) {
            fail(style, "glyph " + std::to_string(index) + " cannot be loaded: " + describe(error));
        }
        if (face->glyph->format == FT_GLYPH_FORMAT_OUTLINE) {
            glyph(font.library.get(), face->glyph->outline, penX);
        }
        penX += face->glyph->advance.x;
        previous = index;
    }
}

// Collects FreeType's segment stream of one glyph into closed paths.
struct PathBuilder {
    std::vector<TextPath>* paths;
    FT_Pos penX, baseline; // 26.6 layer units

    TextPathVertex at(const FT_Vector* v) const {
        const double x = static_cast<double>(penX + v->x) / kUnitsPerPixel;
        const double y = static_cast<double>(baseline - v->y) / kUnitsPerPixel;
        return {x, y, x, y, x, y};
    }
    TextPath& path() { return paths->back(); }
    TextPathVertex& last() { return path().vertices.back(); }

    // FreeType closes every contour with a segment back to its start; the
    // start is then vertex 0 taking that segment's incoming tangent.
    void finishContour() {
        if (paths->empty()) {
            return;
        }
        std::vector<TextPathVertex>& v = path().vertices;
        if (v.size() >= 2 && v.back().x == v.front().x && v.back().y == v.front().y) {
            v.front().tanInX = v.back().tanInX;
            v.front().tanInY = v.back().tanInY;
            v.pop_back();
        }
    }
    static int moveTo(const FT_Vector* to, void* user) {
        auto& b = *static_cast<PathBuilder*>(user);
        b.finishContour();
        b.paths->push_back({});
        b.path().vertices.push_back(b.at(to));
        return 0;
    }
    static int lineTo(const FT_Vector* to, void* user) {
        auto& b = *static_cast<PathBuilder*>(user);
        const TextPathVertex v = b.at(to);
        if (v.x == b.last().x && v.y == b.last().y) {
            return 0; // a closing line from a point already at the start
        }
        b.path().vertices.push_back(v);
        return 0;
    }
    static int conicTo(const FT_Vector* control, const FT_Vector* to, void* user) {
        auto& b = *static_cast<PathBuilder*>(user);
        const TextPathVertex q = b.at(control);
        TextPathVertex p1 = b.at(to);
        TextPathVertex& p0 = b.last();
        // The cubic with these control points traces the quadratic exactly.
        p0.tanOutX = p0.x + 2.0 / 3.0 * (q.x - p0.x);
        p0.tanOutY = p0.y + 2.0 / 3.0 * (q.y - p0.y);
        p1.tanInX = p1.x + 2.0 / 3.0 * (q.x - p1.x);
        p1.tanInY = p1.y + 2.0 / 3.0 * (q.y - p1.y);
        b.path().vertices.push_back(p1);
        return 0;
    }
    static int cubicTo(const FT_Vector* c1, const FT_Vector* c2, const FT_Vector* to, void* user) {
        auto& b = *static_cast<PathBuilder*>(user);
        const TextPathVertex a = b.at(c1);
        TextPathVertex p1 = b.at(to);
        p1.tanInX = b.at(c2).x;
        p1.tanInY = b.at(c2).y;
        b.last().tanOutX = a.x;
        b.last().tanOutY = a.y;
        b.path().vertices.push_back(p1);
        return 0;
    }
};

} // namespace

std::vector<TextPath> textOutlines(const std::string& utf8, const TextStyle& style) {
    std::vector<TextPath> paths;
    const FT_Pos baseline = toUnits(style.originY);
    layOut(utf8, style, [&](FT_Library, FT_Outline& outline, FT_Pos penX) {
        const FT_Outline_Funcs funcs{&PathBuilder::moveTo,
                                     &PathBuilder::lineTo,
                                     &PathBuilder::conicTo,
                                     &PathBuilder::cubicTo,
                                     0,
                                     0};
        const std::size_t first = paths.size();
        PathBuilder builder{&paths, penX, baseline};
        if (FT_Outline_Decompose(&outline, &funcs, &builder) != 0) {
            paths.resize(first); // a broken glyph program: drop the glyph, keep the rest
            return;
        }
        if (paths.size() > first) {
            builder.finishContour();
        }
    });
    return paths;
}

std::vector<float> renderTextCoverage(const std::string& utf8, const TextStyle& style, int width,
                                      int height) {
    width = std::max(width, 0);
    height = std::max(height, 0);
    std::vector<float> coverage(static_cast<std::size_t>(width) * height, 0.0f);
    if (width == 0 || height == 0) {
        return coverage;
    }
    // The rasterizer's y runs up from the bitmap's bottom row; shifting the
    // baseline to height - originY puts layer row y at bitmap row y.
    const FT_Pos shiftY = toUnits(static_cast<double>(height)) - toUnits(style.originY);
    std::vector<unsigned char> bitmapRows;
    layOut(utf8, style, [&](FT_Library library, FT_Outline& outline, FT_Pos penX) {
        FT_Outline_Translate(&outline, penX, shiftY);
        FT_BBox box;
        FT_Outline_Get_CBox(&outline, &box);
        const auto floorPixel = [](FT_Pos v) {
            return static_cast<long>(std::floor(v / kUnitsPerPixel));
        };
        const auto ceilPixel = [](FT_Pos v) {
            return static_cast<long>(std::ceil(v / kUnitsPerPixel));
        };
        const long x0 = std::max(0L, floorPixel(box.xMin));
        const long x1 = std::min<long>(width, ceilPixel(box.xMax));
        const long y0 = std::max(0L, floorPixel(box.yMin));
        const long y1 = std::min<long>(height, ceilPixel(box.yMax));
        if (x0 >= x1 || y0 >= y1) {
            return;
        }
        const int w = static_cast<int>(x1 - x0), h = static_cast<int>(y1 - y0);
        bitmapRows.assign(static_cast<std::size_t>(w) * h, 0);
        FT_Bitmap bitmap{};
        bitmap.rows = static_cast<unsigned>(h);
        bitmap.width = static_cast<unsigned>(w);
        bitmap.pitch = w; // positive: first row is the top
        bitmap.buffer = bitmapRows.data();
        bitmap.num_grays = 256;
        bitmap.pixel_mode = FT_PIXEL_MODE_GRAY;
        FT_Outline_Translate(&outline, -x0 * 64, -y0 * 64);
        if (FT_Outline_Get_Bitmap(library, &outline, &bitmap) != 0) {
            return;
        }
        // Bitmap row r is rasterizer row y1 - 1 - r, layer row height - y1 + r.
        for (int r = 0; r < h; ++r) {
            float* out = coverage.data() + static_cast<std::size_t>(height - y1 + r) * width + x0;
            const unsigned char* in = bitmapRows.data() + static_cast<std::size_t>(r) * w;
            for (int c = 0; c < w; ++c) {
                out[c] = std::max(out[c], in[c] / 255.0f);
            }
        }
    });
    return coverage;
}

} // namespace refhost
