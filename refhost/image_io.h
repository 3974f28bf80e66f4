// Images in and out of the reference host: 8 and 16-bit PNG, half and float
// OpenEXR. Colours are straight (not premultiplied) in memory and in PNG
// files, as the effect writes them; EXR files hold premultiplied colour, as
// EXR readers expect, and are converted on the way in and out.
//
// The codec moves values; what they mean is the caller's. PNG files are
// tagged sRGB (their values are display-referred); EXR files carry Rec.709
// primaries with a D65 white point (the sRGB primaries) and the pixel aspect.
// An EXR pixel with alpha 0 but colour (pure light, as additive passes hold)
// has no straight form; it is read with alpha 2^-20 and its colour divided by
// that, which premultiplies back to the same light when written again.
#pragma once

#include "refhost/world.h"

#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

namespace refhost {

struct ImageIoError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// Straight ARGB float pixels, row-major, 4 floats per pixel, nominally 0..1.
struct Image {
    int width = 0;
    int height = 0;
    std::vector<float> argb;
    float* pixel(int x, int y) {
        return argb.data() + (static_cast<std::size_t>(y) * width + x) * 4;
    }
    const float* pixel(int x, int y) const {
        return argb.data() + (static_cast<std::size_t>(y) * width + x) * 4;
    }
};

enum class ImageFormat { Png8, Png16, ExrHalf, ExrFloat };

// Runs task(0) ... task(count - 1), in any order and perhaps at once on
// several threads, and returns when all are done (rethrowing what one threw).
// The work is cut the same way whatever runs it, so results never depend on
// the number of threads.
using ParallelFor = std::function<void(int count, const std::function<void(int)>& task)>;
void runSerially(int count, const std::function<void(int)>& task);

// The processors this process may run on: its affinity on Linux (a farm's
// task is often given a few of a node's), otherwise all the machine has.
int usableProcessors();

// The pixels of a world, normalised (8-bit / 255, 16-bit / 32768, float as is).
Image imageFromWorld(const World& world, const ParallelFor& parallel = runSerially);
// The same into `image`, whose memory is used again when it is large enough.
void imageFromWorld(const World& world, Image& image, const ParallelFor& parallel = runSerially);

// Writes the image, first to a temporary file in the same folder, then renamed
// into place, so that an interrupted write never leaves a truncated image
// under the final name. Throws ImageIoError naming the file (never the
// temporary one).
struct ImageInfo {
    double pixelAspect = 1.0; // width / height of a pixel, for the EXR header
};
// How a write goes about it: which temporary file it goes through (empty:
// temporaryPathFor(path)), and what spreads its work over threads.
struct WriteSetup {
    std::string temporary;
    ParallelFor parallel = runSerially;
};
void writeImage(const Image& image, const std::string& path, ImageFormat format,
                const ImageInfo& info = {}, const WriteSetup& setup = {});

// Writes a world as writeImage writes imageFromWorld(world), the same pixels,
// but PNG rows of an 8 or 16-bit world straight from its samples, without the
// float image in between.
void writeImage(const World& world, const std::string& path, ImageFormat format,
                const ImageInfo& info = {}, const WriteSetup& setup = {});

// The alpha an EXR pixel with alpha 0 and some colour is read with.
inline constexpr float kLightOnlyAlpha = 1.0f / 1048576.0f;

// The temporary file writeImage uses for `path`: a short name of its own in
// the same folder (".kelix-<process id>-<random>.tmp"), so that an output
// name of any length that fits the folder can be written. It stays the same
// for the life of the process, so a signal handler can remove it.
std::string temporaryPathFor(const std::string& path);
// A temporary name of its own for each `serial`, for writes that overlap in
// one folder (".kelix-<process id>-<random>-<serial>.tmp").
std::string temporaryPathFor(const std::string& path, unsigned long long serial);

// The largest image readImage takes. The size a file declares is checked
// before any pixel memory is allocated, so a small file claiming a huge image
// (or decompressing to one) costs nothing.
struct ImageLimits {
    int maxSide = 32768;
    long long maxPixels = 8192LL * 8192;
};

// Reads a PNG (8 or 16-bit, any colour type) or an EXR file (by its magic
// number, not its name). Throws ImageIoError naming the file when it cannot be
// read, is neither, or is larger than the limits.
Image readImage(const std::string& path, const ImageLimits& limits = {});

} // namespace refhost
