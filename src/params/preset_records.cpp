#include "params/preset_records.h"

#include "hostapi/ae_effect.h"
#include "params/param_table.h"
#include "params/value_area.h"

#include <cstring>
#include <memory>
#include <stdexcept>

namespace kelix {
namespace {

PresetEntryValue number(double v) {
    return PresetEntryValue{v, {}};
}

double distortionValue(const PresetDistortion& d, int glowId) {
    switch (glowId) {
    case 94:
        return d.amount;
    case 84:
        return d.noiseScale;
    case 85:
        return d.noiseSpeed;
    case 88:
        return d.windSpeed;
    case 89:
        return 0.0; // "Wind Direction Offset": carried, never applied
    case 91:
        return d.aspectRatio;
    case 92:
        return d.complexity;
    case 107:
        return d.motionBlur;
    case 80:
        return d.type;
    case 134:
        return d.invert ? 1.0 : 0.0;
    case 83:
        return d.noiseBias;
    case 129:
        return d.randomSeed;
    default:
        throw std::invalid_argument("not a distortion control");
    }
}

void writeU32(std::uint8_t* at, std::uint32_t v) {
    at[0] = std::uint8_t(v);
    at[1] = std::uint8_t(v >> 8);
    at[2] = std::uint8_t(v >> 16);
    at[3] = std::uint8_t(v >> 24);
}

// The value area with the preset's value in front of the declared rest.
PF_ParamDefUnion payloadArea(const ParamRow& row, const PresetEntryValue& value) {
    PF_ParamDefUnion u = declaredValueArea(row);
    switch (row.kind) {
    case ParamKind::FloatSlider:
        u.fs_d.value = value.number;
        break;
    case ParamKind::Popup:
        u.pd.value = A_long(value.number);
        break;
    case ParamKind::Checkbox:
        u.bd.value = A_long(value.number);
        break;
    case ParamKind::Color:
        u.cd.value = {value.argb[0], value.argb[1], value.argb[2], value.argb[3]};
        break;
    default:
        break; // angles keep the declared 0
    }
    return u;
}

} // namespace

PresetEntryValue presetEntryValue(const PresetLook& look, int id) {
    const PresetBeam& b = look.beam;
    const PresetGlowLayers& g = look.glow;
    const PresetFinish& f = look.finish;
    switch (id) {
    case 99:
        return number(b.enableGlow ? 1.0 : 0.0);
    case 3:
        return PresetEntryValue{0.0, {255, b.red, b.green, b.blue}};
    case 4:
        return number(b.glowIntensity);
    case 73:
        return number(b.glowSpread);
    case 123:
        return number(b.glowBias);
    case 5:
        return number(b.coreSize);
    case 122:
        return number(g.preGamma);
    case 35:
    case 37:
    case 39:
    case 41:
        return number(g.layers[(id - 35) / 2].intensity);
    case 34:
    case 36:
    case 38:
    case 40:
        return number(g.layers[(id - 34) / 2].size);
    case 61:
        return number(g.sizeMultiplier);
    case 62:
        return number(g.intensityMultiplier);
    case 77:
        return number(look.halo.intensity);
    case 78:
        return number(look.halo.size);
    case 112:
        return number(look.halo.coreSoftness);
    case 130:
        return number(look.glowComposite);
    case 106:
        return number(f.blendOnTop ? 1.0 : 0.0);
    case 74:
        return number(f.alphaBoost);
    case 105:
        return number(f.gamma);
    case 108:
        return number(f.brightness);
    case 115:
        return number(f.saturation);
    default:
        break;
    }
    if (id > kCoreDistortionIdBase) {
        return number(distortionValue(look.coreDistortion, id - kCoreDistortionIdBase));
    }
    return number(distortionValue(look.glowDistortion, id));
}

PresetRecord encodePresetRecord(const PresetLook& look) {
    PresetRecord record{};
    std::memcpy(record.data(), "QOLTA\0\0\1", kPresetHeaderSize);
    std::uint8_t* at = record.data() + kPresetHeaderSize;
    for (int id : kPresetEntryIds) {
        const ParamRow* row = findParamRow(id);
        const PF_ParamDefUnion area = payloadArea(*row, presetEntryValue(look, id));
        static_assert(sizeof(area) == kPresetPayloadSize);
        writeU32(at, std::uint32_t(id));
        writeU32(at + 4, std::uint32_t(kPresetPayloadSize));
        std::memcpy(at + kPresetEntryHeaderSize, &area, kPresetPayloadSize);
        at += kPresetEntryHeaderSize + kPresetPayloadSize;
    }
    return record;
}

const std::array<const std::uint8_t*, kLastPresetItem + 1>& presetRecords() {
    struct Store {
        std::array<PresetRecord, kPresetCount> records;
        std::array<const std::uint8_t*, kLastPresetItem + 1> byItem{};
    };
    // Built once; C++ guarantees a thread-safe first initialisation.
    static const std::unique_ptr<const Store> store = [] {
        auto s = std::make_unique<Store>();
        for (int i = 0; i < kPresetCount; ++i) {
            s->records[i] = encodePresetRecord(kPresetLooks[i]);
            s->byItem[kFirstPresetItem + i] = s->records[i].data();
        }
        return s;
    }();
    return store->byItem;
}

} // namespace kelix
