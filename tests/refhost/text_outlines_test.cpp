#include "refhost/text_outlines.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

namespace refhost {
namespace {

TextStyle style(double size, double x, double y) {
    TextStyle s;
    s.sizePixels = size;
    s.originX = x;
    s.originY = y;
    return s;
}

struct Point {
    double x, y;
};

// The cubic of segment k (vertex k to vertex k + 1, wrapping) at t.
Point cubicAt(const TextPath& path, std::size_t k, double t) {
    const TextPathVertex& a = path.vertices[k];
    const TextPathVertex& b = path.vertices[(k + 1) % path.vertices.size()];
    const double m = 1.0 - t;
    const auto bez = [&](double p0, double c1, double c2, double p1) {
        return m * m * m * p0 + 3 * m * m * t * c1 + 3 * m * t * t * c2 + t * t * t * p1;
    };
    return {bez(a.x, a.tanOutX, b.tanInX, b.x), bez(a.y, a.tanOutY, b.tanInY, b.y)};
}

// Signed area and first moments of a contour, from 32 samples per segment.
struct Moments {
    double area = 0, mx = 0, my = 0;
};
Moments moments(const std::vector<TextPath>& paths) {
    Moments m;
    for (const TextPath& path : paths) {
        std::vector<Point> pts;
        for (std::size_t k = 0; k < path.vertices.size(); ++k) {
            for (int j = 0; j < 32; ++j) {
                pts.push_back(cubicAt(path, k, j / 32.0));
            }
        }
        for (std::size_t i = 0; i < pts.size(); ++i) {
            const Point p = pts[i], q = pts[(i + 1) % pts.size()];
            const double cross = p.x * q.y - q.x * p.y;
            m.area += cross / 2;
            m.mx += (p.x + q.x) * cross / 6;
            m.my += (p.y + q.y) * cross / 6;
        }
    }
    return m;
}

struct Box {
    double x0 = 1e300, y0 = 1e300, x1 = -1e300, y1 = -1e300;
    void add(const TextPath& path) {
        for (const TextPathVertex& v : path.vertices) {
            for (const auto& [x, y] : {std::pair{v.x, v.y}, std::pair{v.tanInX, v.tanInY},
                                       std::pair{v.tanOutX, v.tanOutY}}) {
                x0 = std::min(x0, x), y0 = std::min(y0, y), x1 = std::max(x1, x),
                y1 = std::max(y1, y);
            }
        }
    }
};

TEST(TextOutlines, LetterOHasAnOuterContourAndACounter) {
    const std::vector<TextPath> o = textOutlines("O", style(100, 20, 150));
    ASSERT_EQ(o.size(), 2u);
    Box outer, counter;
    outer.add(o[0]);
    counter.add(o[1]);
    if (counter.x1 - counter.x0 > outer.x1 - outer.x0) {
        std::swap(outer, counter);
    }
    EXPECT_GT(counter.x0, outer.x0);
    EXPECT_LT(counter.x1, outer.x1);
    EXPECT_GT(counter.y0, outer.y0);
    EXPECT_LT(counter.y1, outer.y1);
    // Above the baseline (y downwards), about a cap height tall.
    EXPECT_LT(outer.y1, 152.0);
    EXPECT_NEAR(outer.y1 - outer.y0, 75.0, 8.0);
    // The two contours wind in opposite directions.
    EXPECT_LT(moments({o[0]}).area * moments({o[1]}).area, 0.0);
}

TEST(TextOutlines, QuadraticSegmentsBecomeExactCubics) {
    const std::vector<TextPath> o = textOutlines("O", style(100, 20, 150));
    int curved = 0;
    for (const TextPath& path : o) {
        for (std::size_t k = 0; k < path.vertices.size(); ++k) {
            const TextPathVertex& a = path.vertices[k];
            const TextPathVertex& b = path.vertices[(k + 1) % path.vertices.size()];
            // An elevated quadratic has both handles pointing at one control
            // point q, two thirds of the way.
            const Point qa{a.x + 1.5 * (a.tanOutX - a.x), a.y + 1.5 * (a.tanOutY - a.y)};
            const Point qb{b.x + 1.5 * (b.tanInX - b.x), b.y + 1.5 * (b.tanInY - b.y)};
            EXPECT_NEAR(qa.x, qb.x, 1e-9);
            EXPECT_NEAR(qa.y, qb.y, 1e-9);
            if (std::hypot(a.tanOutX - a.x, a.tanOutY - a.y) > 1.0) {
                ++curved;
            }
            for (const double t : {0.25, 0.5, 0.8}) {
                const double m = 1.0 - t;
                const Point c = cubicAt(path, k, t);
                EXPECT_NEAR(c.x, m * m * a.x + 2 * m * t * qa.x + t * t * b.x, 1e-9);
                EXPECT_NEAR(c.y, m * m * a.y + 2 * m * t * qa.y + t * t * b.y, 1e-9);
            }
        }
    }
    EXPECT_GE(curved, 8);
}

TEST(TextOutlines, StraightGlyphsHaveTangentsOnTheirVertices) {
    const std::vector<TextPath> i = textOutlines("I", style(64, 0, 64));
    ASSERT_EQ(i.size(), 1u);
    ASSERT_EQ(i[0].vertices.size(), 4u); // a rectangle, first vertex not repeated
    for (const TextPathVertex& v : i[0].vertices) {
        EXPECT_EQ(v.tanInX, v.x);
        EXPECT_EQ(v.tanInY, v.y);
        EXPECT_EQ(v.tanOutX, v.x);
        EXPECT_EQ(v.tanOutY, v.y);
        EXPECT_EQ(v.x * 64, std::round(v.x * 64)); // on FreeType's 1/64 grid
    }
}

TEST(TextOutlines, WordIsLaidOutGlyphByGlyphOnTheBaseline) {
    const TextStyle s = style(100, 50, 200);
    const std::vector<TextPath> word = textOutlines("KELIX", s);
    std::size_t expected = 0;
    for (const char c : std::string("KELIX")) {
        const std::size_t n = textOutlines(std::string(1, c), s).size();
        EXPECT_GE(n, 1u) << c;
        expected += n;
    }
    ASSERT_EQ(word.size(), expected);
    Box all;
    double previousLeft = 0;
    for (std::size_t g = 0; g < word.size(); ++g) {
        Box b;
        b.add(word[g]);
        all.add(word[g]);
        EXPECT_GT(b.x0, previousLeft) << "glyph " << g << " is not right of the previous one";
        previousLeft = b.x0;
    }
    EXPECT_GE(all.x0, 50.0);
    EXPECT_LT(all.x1, 50.0 + 5 * 100);
    EXPECT_GE(all.y0, 200.0 - 100);
    EXPECT_LE(all.y1, 200.0); // no descenders
}

TEST(TextOutlines, KerningPullsAVTogether) {
    // Shift of the second glyph against the same glyph set alone: the first
    // glyph's advance plus the pair's kerning. "AH" is not kerned.
    const TextStyle s = style(100, 0, 100);
    const auto secondShift = [&](const std::string& pair) {
        const std::vector<TextPath> both = textOutlines(pair, s);
        const std::vector<TextPath> alone = textOutlines(pair.substr(1), s);
        return both.back().vertices[0].x - alone.back().vertices[0].x;
    };
    const double av = secondShift("AV"), ah = secondShift("AH");
    EXPECT_GT(ah, 50.0);
    EXPECT_LT(av, ah - 3.0);
}

TEST(TextOutlines, EmptyStringHasNoContours) {
    EXPECT_TRUE(textOutlines("", style(100, 0, 100)).empty());
    EXPECT_TRUE(textOutlines("   ", style(100, 0, 100)).empty());
    // Malformed UTF-8 still lays out (as replacement glyphs), without a crash.
    EXPECT_NO_THROW(textOutlines("\xC3\x28\xF0\x9F\x98", style(100, 0, 100)));
}

TEST(TextOutlines, UnreadableFontsAreErrorsNamingTheFile) {
    const std::string notAFont = testing::TempDir() + "not_a_font.ttf";
    std::ofstream(notAFont) << "this is plain text, not a font\n";
    struct Case {
        const char* name;
        TextStyle style;
        std::string text;
    };
    TextStyle missing = style(100, 0, 100), plain = missing, badSize = missing;
    missing.fontFile = "/nonexistent/kelix/NoSuchFont.ttf";
    plain.fontFile = notAFont;
    badSize.sizePixels = std::nan("");
    const std::vector<Case> cases = {
        {"missing", missing, "KELIX"},
        {"missing, empty text", missing, ""},
        {"not a font", plain, "KELIX"},
        {"NaN size", badSize, "KELIX"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        for (const bool coverage : {false, true}) {
            try {
                if (coverage) {
                    renderTextCoverage(c.text, c.style, 64, 64);
                } else {
                    textOutlines(c.text, c.style);
                }
                ADD_FAILURE() << "no error";
            } catch (const TextLayoutError& e) {
                EXPECT_NE(std::string(e.what()).find(c.style.fontFile), std::string::npos)
                    << e.what();
            }
        }
    }
    std::remove(notAFont.c_str());
}

TEST(TextCoverage, MatchesTheOutlinesInAreaAndPosition) {
    // A fractional origin, so a coverage that ignores the pen's fraction or
    // flips a row shows.
    const TextStyle s = style(80, 10.3, 90.7);
    const int width = 400, height = 120;
    const std::vector<float> alpha = renderTextCoverage("KELIX", s, width, height);
    double sum = 0, sx = 0, sy = 0;
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            const double a = alpha[static_cast<std::size_t>(y) * width + x];
            EXPECT_TRUE(a >= 0 && a <= 1);
            sum += a, sx += a * (x + 0.5), sy += a * (y + 0.5);
        }
    }
    const Moments m = moments(textOutlines("KELIX", s));
    ASSERT_GT(std::abs(m.area), 1000.0);
    EXPECT_NEAR(sum / std::abs(m.area), 1.0, 0.01);
    EXPECT_NEAR(sx / sum, m.mx / m.area, 0.05);
    EXPECT_NEAR(sy / sum, m.my / m.area, 0.05);
    // Nothing below the baseline or left of the origin.
    for (int y = 92; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            EXPECT_EQ(alpha[static_cast<std::size_t>(y) * width + x], 0.0f);
        }
    }
}

TEST(TextCoverage, GlyphsPartlyOutsideTheBufferAreClipped) {
    const std::vector<float> alpha = renderTextCoverage("O", style(200, -60, 120), 50, 40);
    ASSERT_EQ(alpha.size(), 50u * 40u);
    EXPECT_GT(*std::max_element(alpha.begin(), alpha.end()), 0.5f);
    EXPECT_TRUE(renderTextCoverage("O", style(20, 0, 20), 0, 10).empty());
    EXPECT_TRUE(renderTextCoverage("O", style(20, 0, 20), -5, 10).empty());
}

} // namespace
} // namespace refhost
