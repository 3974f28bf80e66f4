// What a loaded module declared at params setup, in the form a host shows it
// to a user or to another program: every control's name and the groups around
// it, its kind, ranges and default, a popup's items. A host that drives the
// module from outside (the renderer, a filter for another host) finds controls
// here by the names the module gave them, so it never needs its own copy of
// the effect's control table.
//
// The catalogue copies what it keeps: a popup's item text lives in the
// module, which may be unloaded while the catalogue is still in use.
#pragma once

#include "hostapi/ae_effect.h"
#include "refhost/params.h"

#include <string>
#include <vector>

namespace refhost {

enum class ControlKind { FloatSlider, Point, Popup, Angle, Checkbox, Color, Layer };

struct DeclaredControl {
    int index = 0; // host index (0 is the input layer, never listed)
    A_long id = 0; // the module's stable parameter id
    ControlKind kind = ControlKind::FloatSlider;
    std::string name;
    std::vector<std::string> groups; // enclosing groups, outermost first

    // Float sliders, in the single precision they are declared in: valid
    // range, the range the slider shows, decimals shown, percent display.
    float validMin = 0.0f, validMax = 0.0f;
    float sliderMin = 0.0f, sliderMax = 0.0f;
    int precision = 0;
    bool percent = false;
    // A slider's value, a popup's item (1-based), a checkbox's 0 or 1, an
    // angle's degrees.
    double defaultValue = 0.0;
    double defaultX = 0.0, defaultY = 0.0; // points: percent of the layer
    PF_Pixel defaultColor{0, 0, 0, 0};     // colours
    std::vector<std::string> items;        // popups, in item order
    bool supervised = false;               // the module is told of every change

    // The groups, then the name, joined by "/": "Distortion/Glow Distortion/Random Seed".
    std::string path() const;
};

// A twirl-down group; it holds controls but cannot be set.
struct DeclaredGroup {
    A_long id = 0;
    std::string name;
    std::vector<std::string> groups; // the groups around it, outermost first
};

class ControlCatalogue {
  public:
    ControlCatalogue() = default;
    // Reads the definitions as the module declared them. Kinds a user cannot
    // set from outside (arbitrary data, custom UI) are left out; a group end
    // closes the innermost open group.
    explicit ControlCatalogue(const ParamModel& params);

    // In declaration order.
    const std::vector<DeclaredControl>& controls() const { return controls_; }
    const std::vector<DeclaredGroup>& groups() const { return groups_; }

    // The control with this id, or null (groups have ids too, but are no control).
    const DeclaredControl* findId(A_long id) const;
    // Every control whose path ends in `path`, compared on whole names from
    // the innermost: "Random Seed" matches each control of that name,
    // "Flicker/Random Seed" only the one in a group "Flicker". With
    // `ignoreCase`, letters are compared without regard to case.
    std::vector<const DeclaredControl*> matching(const std::string& path,
                                                 bool ignoreCase = false) const;

  private:
    std::vector<DeclaredControl> controls_;
    std::vector<DeclaredGroup> groups_;
};

// Loads the module, runs global setup and params setup, reads the catalogue
// and unloads the module again. Throws what Host throws for a module that
// cannot be loaded, and std::runtime_error when a setup command fails.
ControlCatalogue readControlCatalogue(const std::string& modulePath);

} // namespace refhost
