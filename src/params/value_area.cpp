#include "params/value_area.h"

#include <cstring>

namespace kelix {
namespace {

// Records are compared and stored byte for byte: padding must be zero too.
template <typename T>
T zeroed() {
    T value;
    std::memset(static_cast<void*>(&value), 0, sizeof(value));
    return value;
}

} // namespace

PF_FloatSliderDef floatSliderArea(float validMin, float validMax, float dflt, A_short precision,
                                  float sliderFraction, PF_ValueDisplayFlags displayFlags) {
    auto fs = zeroed<PF_FloatSliderDef>();
    fs.value = dflt;
    fs.dephault = dflt;
    fs.valid_min = validMin;
    fs.valid_max = validMax;
    fs.slider_min = sliderMinimum(validMin, sliderFraction);
    fs.slider_max = sliderMaximum(validMax, sliderFraction);
    fs.precision = precision;
    fs.display_flags = displayFlags;
    return fs;
}

PF_PointDef pointArea(float xPercent, float yPercent) {
    auto td = zeroed<PF_PointDef>();
    td.x_dephault = td.x_value = PF_Fixed(xPercent * 65536.0f);
    td.y_dephault = td.y_value = PF_Fixed(yPercent * 65536.0f);
    td.restrict_bounds = 0;
    return td;
}

PF_PopupDef popupArea(const char* items, A_short dflt) {
    auto pd = zeroed<PF_PopupDef>();
    pd.value = dflt;
    pd.dephault = dflt;
    pd.num_choices = A_short(popupChoiceCount(items));
    pd.namesptr = items;
    return pd;
}

PF_AngleDef angleArea() {
    return zeroed<PF_AngleDef>();
}

PF_CheckBoxDef checkboxArea(bool dflt) {
    auto bd = zeroed<PF_CheckBoxDef>();
    bd.value = dflt ? 1 : 0;
    bd.dephault = dflt ? 1 : 0;
    bd.nameptr = "";
    return bd;
}

PF_ColorDef colorArea(ParamColor dflt) {
    auto cd = zeroed<PF_ColorDef>();
    cd.value = cd.dephault = PF_Pixel{dflt.alpha, dflt.red, dflt.green, dflt.blue};
    return cd;
}

PF_ParamDefUnion declaredValueArea(const ParamRow& row) {
    auto u = zeroed<PF_ParamDefUnion>();
    switch (row.kind) {
    case ParamKind::FloatSlider:
        u.fs_d =
            floatSliderArea(row.validMin, row.validMax, float(row.defaultValue),
                            A_short(row.precision), row.sliderFraction,
                            row.percent ? PF_ValueDisplayFlag_PERCENT : PF_ValueDisplayFlag_NONE);
        break;
    case ParamKind::Point:
        u.td = pointArea(row.defaultX, row.defaultY);
        break;
    case ParamKind::Popup:
        u.pd = popupArea(row.popupItems, A_short(row.defaultValue));
        u.pd.namesptr = nullptr;
        break;
    case ParamKind::Angle:
        u.ad = angleArea();
        break;
    case ParamKind::Checkbox:
        u.bd = checkboxArea(row.defaultValue != 0.0);
        u.bd.nameptr = nullptr;
        break;
    case ParamKind::Color:
        u.cd = colorArea(row.defaultColor);
        break;
    case ParamKind::Layer:
        u.ld.dephault = PF_LayerDefault_NONE;
        break;
    case ParamKind::GroupStart:
    case ParamKind::GroupEnd:
        break;
    }
    return u;
}

} // namespace kelix
