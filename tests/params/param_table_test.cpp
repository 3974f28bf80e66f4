// The control table as data: its structure and the ranges it declares.
#include "params/param_table.h"
#include "params/preset_records.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

namespace kelix {
namespace {

TEST(ParamTable, RowsAreInIndexOrderWithUniqueIdsInRange) {
    std::set<int> ids;
    for (std::size_t i = 0; i < kParamTable.size(); ++i) {
        const ParamRow& s = kParamTable[i];
        EXPECT_EQ(s.index, int(i) + 1) << s.name;
        EXPECT_GE(s.id, 3) << s.name;
        EXPECT_LE(s.id, kMaxParamId) << s.name;
        EXPECT_TRUE(ids.insert(s.id).second) << "duplicate id " << s.id;
        EXPECT_LT(std::string(s.name).size(), 32u) << s.name;
        EXPECT_EQ(findParamRow(s.id), &s);
    }
    for (int undeclared : {0, 1, 2, 12, 1000, 1135, -5}) {
        EXPECT_EQ(findParamRow(undeclared), nullptr) << undeclared;
    }
}

// Group paths are written per row; they must agree with the start and end
// rows around them, and every group must close.
TEST(ParamTable, GroupPathsFollowTheNesting) {
    std::vector<std::string> open;
    auto joined = [&open] {
        std::string path;
        for (const std::string& g : open) {
            path += (path.empty() ? "" : "/") + g;
        }
        return path;
    };
    for (const ParamRow& s : kParamTable) {
        if (s.kind == ParamKind::GroupEnd) {
            ASSERT_FALSE(open.empty()) << "group end " << s.id << " closes nothing";
            EXPECT_EQ(s.groupPath, joined()) << s.id;
            open.pop_back();
            continue;
        }
        EXPECT_EQ(s.groupPath, joined()) << s.name;
        if (s.kind == ParamKind::GroupStart) {
            open.push_back(s.name);
        }
    }
    EXPECT_TRUE(open.empty());
    EXPECT_EQ(paramPath(*findParamRow(129)), "Distortion/Glow Distortion/Random Seed");
    EXPECT_EQ(paramPath(*findParamRow(51)), "Render Settings/Motion Blur/Motion Blur");
    EXPECT_EQ(paramPath(*findParamRow(114)), "Preset");
}

// The distortion groups are read by one routine with a base of 0 or 1000.
TEST(ParamTable, CoreDistortionControlsAreTheirGlowTwinsPlus1000) {
    const ParamRow* glowGroup = findParamRow(79);
    const ParamRow* coreGroup = findParamRow(1079);
    ASSERT_NE(glowGroup, nullptr);
    ASSERT_NE(coreGroup, nullptr);
    int twins = 0;
    for (const ParamRow& core : kParamTable) {
        if (std::string(core.groupPath) != "Distortion/Core Distortion" || core.id < 1000) {
            continue;
        }
        const ParamRow* glow = findParamRow(core.id - kCoreDistortionIdBase);
        ASSERT_NE(glow, nullptr) << core.name;
        EXPECT_STREQ(glow->groupPath, "Distortion/Glow Distortion");
        EXPECT_STREQ(glow->name, core.name);
        EXPECT_EQ(glow->kind, core.kind);
        EXPECT_EQ(glow->validMin, core.validMin);
        EXPECT_EQ(glow->validMax, core.validMax);
        ++twins;
    }
    // Thirteen controls and the group end; "Blend on Top" (106) stays below 1000.
    EXPECT_EQ(twins, 14);
}

TEST(ParamTable, SliderRangesComeFromTheFractions) {
    struct Case {
        int id;
        float sliderMin, sliderMax;
    };
    const Case cases[] = {
        {88, -2, 2},     // "Wind Speed": typed values -200 to 200
        {1088, -2, 2},   // its core twin
        {4, 0, 125},     // "Glow Intensity": typed values up to 500 %
        {5, 0, 25},      // "Core Size"
        {62, 0, 20},     // "Glow Intensity Multiplier"
        {121, 0, 20},    // "Motion Blur Clamp"
        {72, -360, 360}, // "Motion Blur Phase": fraction 1 keeps a negative minimum
        {83, 0.1f, 3},   // "Noise Bias": a positive minimum is never scaled
    };
    for (const Case& c : cases) {
        const ParamRow* s = findParamRow(c.id);
        ASSERT_NE(s, nullptr) << c.id;
        EXPECT_FLOAT_EQ(sliderMinimum(s->validMin, s->sliderFraction), c.sliderMin) << s->name;
        EXPECT_FLOAT_EQ(sliderMaximum(s->validMax, s->sliderFraction), c.sliderMax) << s->name;
    }
}

TEST(ParamTable, PopupItems) {
    const ParamRow* preset = findParamRow(114);
    ASSERT_NE(preset, nullptr);
    EXPECT_EQ(popupChoiceCount(preset->popupItems), 52);
    std::string expected = "Select";
    for (const char* name : kPresetNames) {
        expected += std::string("|") + name;
    }
    EXPECT_EQ(preset->popupItems, expected);
    EXPECT_EQ(popupChoiceCount(findParamRow(109)->popupItems), 3);
    EXPECT_EQ(popupChoiceCount(findParamRow(57)->popupItems), 4);
    EXPECT_EQ(popupChoiceCount("one"), 1);
}

} // namespace
} // namespace kelix
