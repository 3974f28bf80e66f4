#include "refhost/control_catalogue.h"

#include "refhost/host.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <stdexcept>

namespace refhost {
namespace {

std::vector<std::string> splitPath(const std::string& path) {
    std::vector<std::string> parts;
    std::size_t start = 0;
    while (start <= path.size()) {
        const std::size_t slash = std::min(path.find('/', start), path.size());
        parts.push_back(path.substr(start, slash - start));
        start = slash + 1;
    }
    return parts;
}

std::vector<std::string> splitItems(const char* items) {
    std::vector<std::string> out;
    if (items == nullptr) {
        return out;
    }
    std::string part;
    for (const char* c = items;; ++c) {
        if (*c == '|' || *c == '\0') {
            out.push_back(part);
            part.clear();
            if (*c == '\0') {
                break;
            }
        } else {
            part.push_back(*c);
        }
    }
    return out;
}

// The name field is fixed-size; a name that fills it has no terminator.
std::string nameOf(const PF_ParamDef& def) {
    return std::string(def.name, strnlen(def.name, sizeof(def.name)));
}

} // namespace

std::string DeclaredControl::path() const {
    std::string out;
    for (const std::string& g : groups) {
        out += g + "/";
    }
    return out + name;
}

ControlCatalogue::ControlCatalogue(const ParamModel& params) {
    std::vector<std::string> open;
    for (int index = 1; index < params.size(); ++index) {
        const PF_ParamDef& def = params.declared(index);
        DeclaredControl c;
        c.index = index;
        c.id = params.idAt(index);
        c.name = nameOf(def);
        c.groups = open;
        c.supervised = (def.flags & PF_ParamFlag_SUPERVISE) != 0;
        switch (def.param_type) {
        case PF_Param_GROUP_START:
            groups_.push_back({c.id, c.name, open});
            open.push_back(c.name);
            continue;
        case PF_Param_GROUP_END:
            if (!open.empty()) {
                open.pop_back();
            }
            continue;
        case PF_Param_FLOAT_SLIDER: {
            const PF_FloatSliderDef& fs = def.u.fs_d;
            c.kind = ControlKind::FloatSlider;
            c.validMin = fs.valid_min;
            c.validMax = fs.valid_max;
            c.sliderMin = fs.slider_min;
            c.sliderMax = fs.slider_max;
            c.precision = fs.precision;
            c.percent = (fs.display_flags & PF_ValueDisplayFlag_PERCENT) != 0;
            c.defaultValue = fs.dephault;
            break;
        }
        case PF_Param_POINT:
            // Declared as 16.16 percent of the layer.
            c.kind = ControlKind::Point;
            c.defaultX = def.u.td.x_dephault / 65536.0;
            c.defaultY = def.u.td.y_dephault / 65536.0;
            break;
        case PF_Param_POPUP:
            c.kind = ControlKind::Popup;
            c.items = splitItems(def.u.pd.namesptr);
            c.defaultValue = def.u.pd.dephault;
            break;
        case PF_Param_ANGLE:
            c.kind = ControlKind::Angle;
            c.defaultValue = def.u.ad.dephault / 65536.0;
            break;
        case PF_Param_CHECKBOX:
            c.kind = ControlKind::Checkbox;
            c.defaultValue = def.u.bd.dephault != 0 ? 1.0 : 0.0;
            break;
        case PF_Param_COLOR:
            c.kind = ControlKind::Color;
            c.defaultColor = def.u.cd.dephault;
            break;
        case PF_Param_LAYER:
            c.kind = ControlKind::Layer;
            break;
        default:
            continue;
        }
        controls_.push_back(std::move(c));
    }
}

const DeclaredControl* ControlCatalogue::findId(A_long id) const {
    const auto it = std::find_if(controls_.begin(), controls_.end(),
                                 [id](const DeclaredControl& c) { return c.id == id; });
    return it == controls_.end() ? nullptr : &*it;
}

std::vector<const DeclaredControl*> ControlCatalogue::matching(const std::string& path,
                                                               bool ignoreCase) const {
    auto folded = [ignoreCase](std::string s) {
        if (ignoreCase) {
            for (char& ch : s) {
                ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
            }
        }
        return s;
    };
    const std::vector<std::string> wanted = splitPath(folded(path));
    std::vector<const DeclaredControl*> found;
    for (const DeclaredControl& c : controls_) {
        // The joined path is split again, so a name holding a "/" is matched as written.
        const std::vector<std::string> parts = splitPath(folded(c.path()));
        if (wanted.size() <= parts.size() &&
            std::equal(wanted.rbegin(), wanted.rend(), parts.rbegin())) {
            found.push_back(&c);
        }
    }
    return found;
}

ControlCatalogue readControlCatalogue(const std::string& modulePath) {
    Host host(modulePath);
    if (host.globalSetup() != PF_Err_NONE || host.paramsSetup() != PF_Err_NONE) {
        throw std::runtime_error("the module could not be set up");
    }
    return ControlCatalogue(host.params());
}

} // namespace refhost
