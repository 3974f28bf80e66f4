#include "refhost/params.h"

#include "refhost/host.h"

#include <cstring>
#include <stdexcept>

namespace refhost {

ParamModel::ParamModel() {
    reset();
}

void ParamModel::reset() {
    controls_.clear();
    Control input;
    input.declared.param_type = PF_Param_LAYER;
    std::strcpy(input.declared.name, "Input");
    input.current = input.declared;
    controls_.push_back(input);
}

void ParamModel::declare(const PF_ParamDef& def, int layerWidth, int layerHeight) {
    Control c;
    c.id = def.uu.id;
    c.declared = def;
    c.current = def;
    if (def.param_type == PF_Param_POINT) {
        // Declared in 16.16 percent of the layer; kept in layer pixels.
        auto toPixels = [](PF_Fixed percent, int extent) {
            return PF_Fixed(double(percent) / 100.0 * extent);
        };
        c.current.u.td.x_value = toPixels(def.u.td.x_value, layerWidth);
        c.current.u.td.y_value = toPixels(def.u.td.y_value, layerHeight);
    }
    controls_.push_back(c);
}

int ParamModel::indexOf(A_long id) const {
    for (int i = 1; i < size(); ++i) {
        if (controls_[i].id == id) {
            return i;
        }
    }
    return -1;
}

} // namespace refhost

// ---- The Host's side: setting, delivering, and the AEGP objects ---------

namespace refhost {

int Host::indexOrThrow(A_long id) const {
    const int index = params_.indexOf(id);
    if (index < 0) {
        throw std::invalid_argument("no control has id " + std::to_string(id));
    }
    return index;
}

int Host::indexOfKind(A_long id, PF_ParamType type) const {
    const int index = indexOrThrow(id);
    if (params_.declared(index).param_type != type) {
        throw std::invalid_argument("control " + std::to_string(id) + " is of another kind");
    }
    return index;
}

PF_ParamDef& Host::param(A_long id) {
    return params_.current(indexOrThrow(id));
}

PF_Err Host::changed(int index) {
    const bool supervised = (params_.declared(index).flags & PF_ParamFlag_SUPERVISE) != 0;
    return supervised ? userChangedParam(index) : PF_Err_NONE;
}

PF_Err Host::setFloat(A_long id, double value) {
    const int index = indexOfKind(id, PF_Param_FLOAT_SLIDER);
    params_.current(index).u.fs_d.value = value;
    return changed(index);
}

PF_Err Host::setInt(A_long id, A_long value) {
    const int index = indexOrThrow(id);
    PF_ParamDef& def = params_.current(index);
    if (def.param_type == PF_Param_POPUP) {
        def.u.pd.value = value;
    } else if (def.param_type == PF_Param_CHECKBOX) {
        def.u.bd.value = value;
    } else {
        throw std::invalid_argument("control " + std::to_string(id) + " is no popup or checkbox");
    }
    return changed(index);
}

PF_Err Host::setColor(A_long id, PF_Pixel value) {
    const int index = indexOfKind(id, PF_Param_COLOR);
    params_.current(index).u.cd.value = value;
    return changed(index);
}

PF_Err Host::setAngle(A_long id, double degrees) {
    const int index = indexOfKind(id, PF_Param_ANGLE);
    params_.current(index).u.ad.value = PF_Fixed(degrees * 65536.0);
    return changed(index);
}

PF_Err Host::setPoint(A_long id, double x, double y) {
    const int index = indexOfKind(id, PF_Param_POINT);
    params_.current(index).u.td.x_value = PF_Fixed(x * 65536.0);
    params_.current(index).u.td.y_value = PF_Fixed(y * 65536.0);
    return changed(index);
}

PF_Err Host::setLayer(A_long id, int layerNumber) {
    const int index = indexOfKind(id, PF_Param_LAYER);
    if (layerNumber < 0 || layerNumber > int(layers.size())) {
        throw std::invalid_argument("no layer " + std::to_string(layerNumber));
    }
    params_.layerChoice(index) = layerNumber;
    return changed(index);
}

PF_EffectWorld* Host::layerPixels(int layerNumber) {
    std::lock_guard lock(aegpMutex_);
    if (layerWorlds_.size() < layers.size()) {
        layerWorlds_.resize(layers.size());
    }
    const CompLayer& other = layers.at(layerNumber - 1);
    const int w = (other.width + downsample - 1) / downsample;
    const int h = (other.height + downsample - 1) / downsample;
    std::unique_ptr<World>& world = layerWorlds_[layerNumber - 1];
    if (!world || world->width() != w || world->height() != h) {
        world = std::make_unique<World>();
        world->allocate(w, h, 8);
    }
    return world->pf();
}

PF_ParamDef Host::deliverParam(int index) {
    PF_ParamDef def = params_.current(index);
    if (def.param_type == PF_Param_POINT) {
        def.u.td.x_value /= downsample;
        def.u.td.y_value /= downsample;
    } else if (def.param_type == PF_Param_LAYER && index != 0) {
        std::memset(&def.u.ld, 0, sizeof(def.u.ld));
        if (const int choice = params_.layerChoice(index); choice != 0) {
            def.u.ld = *layerPixels(choice);
        }
    }
    return def;
}

namespace {
// What the AEGP handles point to; the host alone looks inside.
struct EffectObject {
    AEGP_PluginID pluginId;
};
struct StreamObject {
    int index;
};
} // namespace

AEGP_EffectRefH Host::newEffectRef(AEGP_PluginID pluginId) {
    std::lock_guard lock(aegpMutex_);
    auto* effect = new EffectObject{pluginId};
    liveEffects_.insert(effect);
    return reinterpret_cast<AEGP_EffectRefH>(effect);
}

bool Host::disposeEffectRef(AEGP_EffectRefH effect) {
    std::lock_guard lock(aegpMutex_);
    if (liveEffects_.erase(effect) == 0) {
        return false;
    }
    delete reinterpret_cast<EffectObject*>(effect);
    return true;
}

AEGP_StreamRefH Host::newEffectStream(AEGP_EffectRefH effect, int index) {
    std::lock_guard lock(aegpMutex_);
    if (liveEffects_.count(effect) == 0 || index < 0 || index >= params_.size()) {
        return nullptr;
    }
    auto* stream = new StreamObject{index};
    liveStreams_[stream] = index;
    return reinterpret_cast<AEGP_StreamRefH>(stream);
}

bool Host::disposeStream(AEGP_StreamRefH stream) {
    std::lock_guard lock(aegpMutex_);
    if (liveStreams_.erase(stream) == 0) {
        return false;
    }
    delete reinterpret_cast<StreamObject*>(stream);
    return true;
}

int Host::streamIndex(AEGP_StreamRefH stream) {
    std::lock_guard lock(aegpMutex_);
    const auto it = liveStreams_.find(stream);
    return it == liveStreams_.end() ? -1 : it->second;
}

int Host::liveEffectRefs() const {
    std::lock_guard lock(aegpMutex_);
    return int(liveEffects_.size());
}

int Host::liveStreams() const {
    std::lock_guard lock(aegpMutex_);
    return int(liveStreams_.size());
}

void Host::recordUiUpdate(int index, const PF_ParamDef& def) {
    ControlUi& ui = params_.ui(index);
    ui.uiFlags = def.ui_flags;
    ui.paramFlags = def.flags;
    ++ui.uiUpdates;
    params_.current(index).ui_flags = def.ui_flags;
    params_.uiEvents().push_back({index, false, def.ui_flags, def.flags, false, false});
}

void Host::recordHidden(int index, bool hidden, bool undoable) {
    ControlUi& ui = params_.ui(index);
    ui.hidden = hidden;
    ++ui.hiddenUpdates;
    params_.uiEvents().push_back({index, true, 0, 0, hidden, undoable});
}

} // namespace refhost
