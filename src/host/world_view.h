// A view of a host pixel world for the stages that take ImageView.
#pragma once

#include "hostapi/ae_effect.h"
#include "render/types/image.h"

#include <cstdint>

namespace kelix {

// The world's record does not carry its depth (a smart render gives it in the
// extra record), so the caller passes the bytes per channel.
inline ImageView viewOfWorld(const PF_EffectWorld& world, std::uint8_t bytesPerChannel) {
    ImageView v;
    v.rowBytes = world.rowbytes;
    v.bytesPerChannel = bytesPerChannel;
    v.originX = world.origin_x;
    v.originY = world.origin_y;
    v.width = world.width;
    v.height = world.height;
    v.data = world.data;
    return v;
}

} // namespace kelix
