// The value area of a parameter definition (PF_ParamDefUnion), filled per
// kind from declaration arguments. The declaration hands these to the host;
// the preset records store the same area with the preset's value in front.
#pragma once

#include "hostapi/ae_effect.h"
#include "params/param_table.h"

namespace kelix {

// Valid range; slider range from the fraction (see sliderMinimum); default
// and current value = dflt as a double.
PF_FloatSliderDef floatSliderArea(float validMin, float validMax, float dflt, A_short precision,
                                  float sliderFraction, PF_ValueDisplayFlags displayFlags);
// Default and current value = percent x 65536, truncated: the host reads a
// point's declaration as 16.16 percent of the layer. Bounds not restricted.
PF_PointDef pointArea(float xPercent, float yPercent);
// `items` is kept by pointer: it must outlive every use the host makes of it.
PF_PopupDef popupArea(const char* items, A_short dflt);
PF_AngleDef angleArea();
// The text beside the box is empty.
PF_CheckBoxDef checkboxArea(bool dflt);
PF_ColorDef colorArea(ParamColor dflt);

// The area as a row of the table declares it, with every pointer null (a
// pointer means nothing outside the loaded module). Group starts, group ends
// and layers declare nothing beyond a layer's "no default layer".
PF_ParamDefUnion declaredValueArea(const ParamRow& row);

} // namespace kelix
