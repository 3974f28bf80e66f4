// The colour conventions of kelix-render's files. The effect's values are
// display-referred, as the host's default working space is: PNG files and
// streams carry them as they are. EXR files are scene-linear by default: the
// values are decoded with the sRGB transfer curve on the way out and encoded
// with it on the way in (EXR plates), the curve extended beyond 0..1 (the same
// formula above 1, mirrored below 0) so that light brighter than white keeps
// its value.
#pragma once

#include "refhost/image_io.h"

namespace kelix::cli {

// The piecewise sRGB curves, exactly as the sRGB standard defines them, in
// double precision.
double srgbToLinear(double encoded);
double linearToSrgb(double linear);

// The colour channels of straight ARGB pixels through a curve; alpha stays.
void decodeSrgb(refhost::Image& image); // display-referred -> scene-linear
// The same, its rows spread over `parallel`'s threads (the same values).
void decodeSrgb(refhost::Image& image, const refhost::ParallelFor& parallel);
void encodeSrgb(refhost::Image& image); // scene-linear -> display-referred

// True when the file starts with OpenEXR's magic number.
bool isExrFile(const std::string& path);

} // namespace kelix::cli
