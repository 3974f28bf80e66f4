// Scene files for kelix-render: a composition, the effect's layer (a solid
// or an image, with masks), text layers and the effect's controls, as JSON.
//
// Parsing checks the file's structure: unknown keys, wrong types, values that
// cannot be (negative sizes, keyframes at negative times). What a control's
// value must be is checked later against the parameter table.
#pragma once

#include <nlohmann/json.hpp>

#include <array>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace kelix::cli {

// A bad scene: the message names the file and the place in it.
struct SceneError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

struct MaskVertex {
    double x = 0, y = 0;
    double inX = 0, inY = 0;   // incoming tangent, relative to the vertex
    double outX = 0, outY = 0; // outgoing tangent, relative to the vertex
};

struct MaskShape {
    double frame = 0; // keyframe time in frames
    std::vector<MaskVertex> vertices;
};

struct SceneMask {
    bool closed = true;
    std::vector<MaskShape> shapes; // one shape (constant) or keyframes in time order
};

struct SceneTextLayer {
    std::string name;
    std::string text;
    std::string font;                     // path of a font file
    double size = 100;                    // pixels per em
    std::array<double, 2> position{0, 0}; // baseline origin of the first line, layer pixels
    int width = 0, height = 0;            // 0: the composition's size
};

// One control value at one time (or the constant value).
struct ControlKey {
    double frame = 0;
    nlohmann::json value;
};

struct SceneControl {
    std::string key;              // as written: a name, "Group/Name", or "id:N"
    std::string where;            // "controls.<key>" for messages
    std::vector<ControlKey> keys; // size 1 without keyframes
    bool keyframed = false;
};

struct Scene {
    std::string file; // for messages
    // Composition.
    int width = 1920;
    int height = 1080;
    double frameRate = 30;
    std::array<int, 2> pixelAspect{1, 1};
    int durationFrames = 1;
    bool compMotionBlur = false;
    // The effect's layer.
    int layerWidth = 0, layerHeight = 0;       // 0: the composition's size
    std::array<double, 2> layerPosition{0, 0}; // top-left corner in the composition
    std::array<float, 4> solidArgb{1, 0, 0, 0};
    std::string image; // when set, the layer's pixels come from this file
    bool layerMotionBlur = false;
    std::vector<SceneMask> masks;
    std::vector<SceneTextLayer> textLayers;
    std::vector<SceneControl> controls;
};

// Parses a scene from text (`file` names it in messages). Throws SceneError.
Scene parseScene(const std::string& text, const std::string& file);
// Reads and parses a file. Throws SceneError.
Scene loadScene(const std::string& path);

// The built-in default scene: 1920 x 1080, one frame, a black solid, every
// control at its default.
Scene defaultScene();

} // namespace kelix::cli
