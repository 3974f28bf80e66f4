#include "params/param_table.h"

#include "params/preset_records.h"

#include <algorithm>
#include <string_view>

namespace kelix {
namespace {

constexpr bool kPercent = true;
constexpr bool kCollapsed = true;
constexpr bool kOn = true, kOff = false;

constexpr ParamRow slider(int index, int id, const char* name, const char* group, double dflt,
                           float validMin, float validMax, float fraction, int precision,
                           bool percent = false) {
    ParamRow s{index, id, ParamKind::FloatSlider, name, group};
    s.defaultValue = dflt;
    s.validMin = validMin;
    s.validMax = validMax;
    s.sliderFraction = fraction;
    s.precision = precision;
    s.percent = percent;
    return s;
}

constexpr ParamRow popup(int index, int id, const char* name, const char* group, int dflt,
                          const char* items, bool supervise = false) {
    ParamRow s{index, id, ParamKind::Popup, name, group};
    s.defaultValue = dflt;
    s.popupItems = items;
    s.supervise = supervise;
    return s;
}

constexpr ParamRow checkbox(int index, int id, const char* name, const char* group, bool on) {
    ParamRow s{index, id, ParamKind::Checkbox, name, group};
    s.defaultValue = on ? 1.0 : 0.0;
    return s;
}

constexpr ParamRow point(int index, int id, const char* name, const char* group, float xPercent,
                          float yPercent) {
    ParamRow s{index, id, ParamKind::Point, name, group};
    s.defaultX = xPercent;
    s.defaultY = yPercent;
    return s;
}

// Angles always start collapsed: the dial is large and rarely needed.
constexpr ParamRow angle(int index, int id, const char* name, const char* group) {
    ParamRow s{index, id, ParamKind::Angle, name, group};
    s.startCollapsed = true;
    return s;
}

constexpr ParamRow color(int index, int id, const char* name, const char* group, ParamColor dflt) {
    ParamRow s{index, id, ParamKind::Color, name, group};
    s.defaultColor = dflt;
    return s;
}

constexpr ParamRow layer(int index, int id, const char* name, const char* group) {
    return ParamRow{index, id, ParamKind::Layer, name, group};
}

constexpr ParamRow groupStart(int index, int id, const char* name, const char* group,
                               bool collapsed) {
    ParamRow s{index, id, ParamKind::GroupStart, name, group};
    s.startCollapsed = collapsed;
    return s;
}

// A group end carries the path of the group it closes.
constexpr ParamRow groupEnd(int index, int id, const char* group) {
    return ParamRow{index, id, ParamKind::GroupEnd, "", group};
}

// "Select", then the preset names, joined by "|" at compile time so the
// popup can never disagree with the preset list.
constexpr std::size_t presetItemsLength() {
    std::size_t n = std::string_view(kPresetSelectItem).size();
    for (const char* name : kPresetNames) {
        n += 1 + std::string_view(name).size();
    }
    return n + 1;
}

constexpr auto kPresetItems = [] {
    std::array<char, presetItemsLength()> text{};
    std::size_t at = 0;
    for (char c : std::string_view(kPresetSelectItem)) {
        text[at++] = c;
    }
    for (const char* name : kPresetNames) {
        text[at++] = '|';
        for (char c : std::string_view(name)) {
            text[at++] = c;
        }
    }
    text[at] = '\0';
    return text;
}();

constexpr const char* kCustomizeCore = "Customize Core";
constexpr const char* kFlicker = "Flicker";
constexpr const char* kDistortion = "Distortion";
constexpr const char* kGlowDistortion = "Distortion/Glow Distortion";
constexpr const char* kCoreDistortion = "Distortion/Core Distortion";
constexpr const char* kGlowSettings = "Glow Settings";
constexpr const char* kRenderSettings = "Render Settings";
constexpr const char* kMotionBlurGroup = "Render Settings/Motion Blur";
constexpr const char* kTop = "";

constexpr const char* kDistortionTypes = "Smoke|Fluid|Energy";

} // namespace

// clang-format off
constinit const std::array<ParamRow, kParamCount> kParamTable{{
    popup(1, 114, "Preset", kTop, 1, kPresetItems.data(), /*supervise=*/true),
    checkbox(2, 99, "Enable Glow", kTop, kOn),
    color(3, 3, "Glow Color", kTop, kDefaultGlowColor),
    // Sliders: index, id, name, group, default, valid min, valid max,
    // slider fraction, precision, percent display.
    slider(4, 4, "Glow Intensity", kTop,        50,   0, 500,  0.25f,  1, kPercent),
    slider(5, 73, "Glow Spread", kTop,          0.5,  0, 2,    0.5f,   2),
    slider(6, 123, "Glow Bias", kTop,           0.5,  0, 5,    0.5f,   2),
    slider(7, 5, "Core Size", kTop,             3,    0, 200,  0.125f, 2),
    point(8, 6, "Core Start", kTop, 50, 85),
    point(9, 7, "Core End", kTop, 50, 15),
    groupStart(10, 9, "Customize Core", kTop, kCollapsed),
    popup(11, 109, "Core Type", kCustomizeCore, 1, "Kelix|Layer Masks|Text Layer"),
    layer(12, 132, "Text Layer", kCustomizeCore),
    angle(13, 119, "Mask Evolution", kCustomizeCore),
    slider(14, 10, "Start Size", kCustomizeCore,      100, 0, 200,  1, 0, kPercent),
    slider(15, 111, "Start Offset", kCustomizeCore,   0,   0, 100,  1, 0, kPercent),
    slider(16, 13, "Start Roundness", kCustomizeCore, 0.5, 0, 2,    1, 2),
    slider(17, 11, "End Size", kCustomizeCore,        100, 0, 200,  1, 0, kPercent),
    slider(18, 8, "End Offset", kCustomizeCore,       100, 0, 100,  1, 0, kPercent),
    slider(19, 14, "End Roundness", kCustomizeCore,   0.5, 0, 2,    1, 2),
    checkbox(20, 118, "Offset Size", kCustomizeCore, kOn),
    slider(21, 77, "Halo Intensity", kCustomizeCore,  100, 0, 1000, 0.2f, 0, kPercent),
    slider(22, 78, "Halo Size", kCustomizeCore,       100, 0, 1000, 1, 0, kPercent),
    slider(23, 112, "Core Softness", kCustomizeCore,  0,   0, 25,   1, 1),
    groupEnd(24, 16, kCustomizeCore),
    groupStart(25, 63, "Flicker", kTop, kCollapsed),
    slider(26, 18, "Flicker Intensity", kFlicker,     0,    0, 500,    1, 0, kPercent),
    slider(27, 17, "Flicker Speed", kFlicker,         15,   0, 30,     1, 2),
    checkbox(28, 110, "Mask Randomization", kFlicker, kOff),
    slider(29, 120, "Random Seed", kFlicker,          5000, 0, 100000, 1, 0),
    groupEnd(30, 64, kFlicker),
    groupStart(31, 97, "Distortion", kTop, kCollapsed),
    groupStart(32, 79, "Glow Distortion", kDistortion, kCollapsed),
    slider(33, 94, "Distortion Amount", kGlowDistortion,   0,    0, 200,    1, 1),
    popup(34, 80, "Distortion Type", kGlowDistortion, 1, kDistortionTypes),
    popup(35, 130, "Composite", kGlowDistortion, 1, "Distortion|Multiply"),
    checkbox(36, 134, "Invert", kGlowDistortion, kOff),
    slider(37, 88, "Wind Speed", kGlowDistortion,          1.5,  -200, 200, 0.01f, 2),
    angle(38, 89, "Wind Direction Offset", kGlowDistortion),
    slider(39, 85, "Noise Speed", kGlowDistortion,         1.5,  0, 5,      1, 2),
    slider(40, 84, "Noise Scale", kGlowDistortion,         150,  1, 1000,   1, 1),
    slider(41, 83, "Noise Bias", kGlowDistortion,          1,    0.1f, 3,   1, 2),
    slider(42, 92, "Noise Complexity", kGlowDistortion,    5,    1, 10,     1, 0),
    slider(43, 91, "Noise Aspect Ratio", kGlowDistortion,  1,    0, 10,     1, 2),
    slider(44, 107, "Motion Blur", kGlowDistortion,        0,    0, 10,     1, 2),
    slider(45, 129, "Random Seed", kGlowDistortion,        5000, 0, 100000, 1, 0),
    checkbox(46, 104, "Lock Noise to Kelix", kGlowDistortion, kOn),
    groupEnd(47, 95, kGlowDistortion),
    groupStart(48, 1079, "Core Distortion", kDistortion, kCollapsed),
    slider(49, 1094, "Distortion Amount", kCoreDistortion,  0,    0, 200,    1, 1),
    popup(50, 1080, "Distortion Type", kCoreDistortion, 1, kDistortionTypes),
    slider(51, 1088, "Wind Speed", kCoreDistortion,         0.5,  -200, 200, 0.01f, 2),
    angle(52, 1089, "Wind Direction Offset", kCoreDistortion),
    checkbox(53, 1134, "Invert", kCoreDistortion, kOff),
    slider(54, 1085, "Noise Speed", kCoreDistortion,        1,    0, 5,      1, 2),
    slider(55, 1084, "Noise Scale", kCoreDistortion,        100,  1, 1000,   1, 1),
    slider(56, 1083, "Noise Bias", kCoreDistortion,         1,    0.1f, 3,   1, 2),
    slider(57, 1092, "Noise Complexity", kCoreDistortion,   3,    1, 10,     1, 0),
    slider(58, 1091, "Noise Aspect Ratio", kCoreDistortion, 1,    0, 10,     1, 2),
    slider(59, 1107, "Motion Blur", kCoreDistortion,        0,    0, 10,     1, 2),
    slider(60, 1129, "Random Seed", kCoreDistortion,        5000, 0, 100000, 1, 0),
    checkbox(61, 1104, "Lock Noise to Kelix", kCoreDistortion, kOn),
    checkbox(62, 106, "Blend on Top", kCoreDistortion, kOn),
    groupEnd(63, 1095, kCoreDistortion),
    groupEnd(64, 98, kDistortion),
    groupStart(65, 19, "Glow Settings", kTop, kCollapsed),
    slider(66, 62, "Glow Intensity Multiplier", kGlowSettings, 67.64, 0, 1000, 0.02f, 2),
    slider(67, 61, "Glow Size Multiplier", kGlowSettings,      3.07,  0, 1000, 0.01f, 2),
    slider(68, 122, "Glow Pre Gamma", kGlowSettings,           1,     0.1f, 5, 1, 2),
    slider(69, 35, "Glow 1 Intensity", kGlowSettings,          2.13,  0, 100,  0.1f, 2),
    slider(70, 34, "Glow 1 Size", kGlowSettings,               60,    0, 500,  1, 2),
    slider(71, 37, "Glow 2 Intensity", kGlowSettings,          0.86,  0, 100,  0.1f, 2),
    slider(72, 36, "Glow 2 Size", kGlowSettings,               19.9,  0, 500,  1, 2),
    slider(73, 39, "Glow 3 Intensity", kGlowSettings,          0.37,  0, 100,  0.1f, 2),
    slider(74, 38, "Glow 3 Size", kGlowSettings,               8,     0, 500,  1, 2),
    slider(75, 41, "Glow 4 Intensity", kGlowSettings,          0.16,  0, 100,  0.1f, 2),
    slider(76, 40, "Glow 4 Size", kGlowSettings,               2.9,   0, 500,  1, 2),
    groupEnd(77, 49, kGlowSettings),
    groupStart(78, 50, "Render Settings", kTop, kCollapsed),
    // The only group that opens expanded.
    groupStart(79, 75, "Motion Blur", kRenderSettings, false),
    popup(80, 51, "Motion Blur", kMotionBlurGroup, 1, "On|Off|Composition"),
    slider(81, 71, "Motion Blur Multiplier", kMotionBlurGroup, 1, 0, 2,      1, 2),
    slider(82, 72, "Motion Blur Phase", kMotionBlurGroup,      0, -360, 360, 1, 1),
    slider(83, 121, "Motion Blur Clamp", kMotionBlurGroup,     0, 0, 200,    0.1f, 1),
    groupEnd(84, 76, kMotionBlurGroup),
    slider(85, 105, "Gamma", kRenderSettings,       1,   0.1f, 10, 1, 2),
    slider(86, 108, "Brightness", kRenderSettings,  1,   0, 5,     1, 2),
    slider(87, 115, "Saturation", kRenderSettings,  1.2, 0, 2,     1, 2),
    slider(88, 74, "Alpha Boost", kRenderSettings,  0,   0, 1,     1, 2),
    popup(89, 52, "Composite Settings", kRenderSettings, 2, "Transparent|Black|Add"),
    groupEnd(90, 54, kRenderSettings),
    popup(91, 57, "Alpha Mode", kTop, 4, "Enable Masks|Mask Core|Mask Glow|Disable"),
    checkbox(92, 131, "Invert Masks", kTop, kOff),
    checkbox(93, 133, "Use Text Alpha", kTop, kOn),
}};
// clang-format on

const char* paramKindName(ParamKind kind) {
    switch (kind) {
    case ParamKind::FloatSlider:
        return "float slider";
    case ParamKind::Point:
        return "point";
    case ParamKind::Popup:
        return "popup";
    case ParamKind::Angle:
        return "angle";
    case ParamKind::Checkbox:
        return "checkbox";
    case ParamKind::Color:
        return "colour";
    case ParamKind::Layer:
        return "layer";
    case ParamKind::GroupStart:
        return "group start";
    case ParamKind::GroupEnd:
        return "group end";
    }
    return "unknown";
}

const ParamRow* findParamRow(int id) {
    const auto it = std::find_if(kParamTable.begin(), kParamTable.end(),
                                 [id](const ParamRow& s) { return s.id == id; });
    return it == kParamTable.end() ? nullptr : &*it;
}

std::string paramPath(const ParamRow& row) {
    std::string path = row.groupPath;
    if (!path.empty() && row.name[0] != '\0') {
        path += '/';
    }
    return path + row.name;
}

float sliderMinimum(float validMin, float sliderFraction) {
    return validMin >= 0.0f ? validMin : validMin * sliderFraction;
}

float sliderMaximum(float validMax, float sliderFraction) {
    return validMax * sliderFraction;
}

int popupChoiceCount(const char* items) {
    const std::string_view text(items);
    return int(std::count(text.begin(), text.end(), '|')) + 1;
}

} // namespace kelix
