#include "cli/output.h"

#include "cli/colour.h"
#include "cli/options.h"
#include "cli/scene_file.h"
#include "cli/suggest.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <filesystem>

namespace kelix::cli {
namespace {

namespace fs = std::filesystem;

// The folder entry a path names: its folder resolved (symbolic links, "..")
// and its own name as written.
std::string entryOf(const std::string& path) {
    std::error_code ec;
    const fs::path p = fs::absolute(path, ec);
    const fs::path dir = fs::weakly_canonical(p.parent_path(), ec);
    return (dir / p.filename()).string();
}

std::string lowerExtension(const std::string& path) {
    return lowerCase(fs::path(path).extension().string());
}

// A sample as the PNG writer stores it: clamped to 0..1 (NaN as 0), rounded.
unsigned quantised(float v, double maxValue) {
    const float c = std::isnan(v) ? 0.0f : std::clamp(v, 0.0f, 1.0f);
    return static_cast<unsigned>(std::lround(c * maxValue));
}

// A folder files can be made in.
bool writableFolder(const fs::path& folder) {
#if defined(_WIN32)
    // Windows has no search permission on folders; writing is what counts.
    return ::access(folder.string().c_str(), W_OK) == 0;
#else
    return ::access(folder.c_str(), W_OK | X_OK) == 0;
#endif
}

void writeAll(const unsigned char* data, std::size_t size) {
    while (size > 0) {
        const ssize_t n = ::write(STDOUT_FILENO, data, size);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            throw refhost::ImageIoError(std::string("cannot write to standard output: ") +
                                        std::strerror(errno));
        }
        data += n;
        size -= static_cast<std::size_t>(n);
    }
}

} // namespace

StreamFormat streamFormatNamed(const std::string& name) {
    const std::pair<const char*, StreamFormat> formats[] = {{"rgba", StreamFormat::Rgba},
                                                            {"rgba64le", StreamFormat::Rgba64le},
                                                            {"y4m", StreamFormat::Y4m}};
    for (const auto& [text, format] : formats) {
        if (lowerCase(name) == text) {
            return format;
        }
    }
    throw UsageError("--format: unknown stream format \"" + name + "\" (rgba, rgba64le or y4m)" +
                     didYouMean(name, {"rgba", "rgba64le", "y4m"}));
}

ExrColour exrColourNamed(const std::string& name) {
    if (lowerCase(name) == "linear") {
        return ExrColour::Linear;
    }
    if (lowerCase(name) == "display") {
        return ExrColour::Display;
    }
    throw UsageError("--exr-colour: unknown colour mode \"" + name + "\" (linear or display)" +
                     didYouMean(name, {"linear", "display"}));
}

void InputFiles::add(const std::string& path) {
    names_.insert(entryOf(path));
    std::error_code ec;
    const fs::path target = fs::canonical(path, ec);
    if (!ec) {
        names_.insert(target.string());
    }
}

bool InputFiles::contains(const std::string& path) const {
    if (names_.count(entryOf(path)) != 0) {
        return true;
    }
    std::error_code ec;
    const fs::path target = fs::canonical(path, ec);
    return !ec && names_.count(target.string()) != 0;
}

FrameOutput::FrameOutput(const OutputRequest& request, const std::vector<int>& frames,
                         const InputFiles& inputs)
    : exrColour_(request.exrColour), noOverwrite_(request.noOverwrite) {
    if (request.path == "-") {
        stream_ = true;
        if (request.noOverwrite) {
            throw UsageError("--no-overwrite: standard output has no frames to keep");
        }
        if (::isatty(STDOUT_FILENO) == 1) {
            throw UsageError("-o -: standard output is a terminal; pipe it into a program "
                             "(ffmpeg -f rawvideo ...) or a file");
        }
#if defined(_WIN32)
        // Frames are bytes: no line-end translation on their way out.
        ::_setmode(STDOUT_FILENO, _O_BINARY);
#endif
        streamFormat_ = request.streamFormatGiven ? request.streamFormat
                        : request.bitDepth == 8   ? StreamFormat::Rgba
                                                  : StreamFormat::Rgba64le;
        return;
    }
    if (request.streamFormatGiven) {
        throw UsageError("--format: only for a stream to standard output (-o -)");
    }
    const std::string& path = request.path;
    try {
        pattern_ = FramePattern(path);
    } catch (const PatternError& e) {
        throw UsageError("--output: " + std::string(e.what()));
    }
    if (!path.empty() && path.back() == '/') {
        throw UsageError("--output: " + path + " is a folder; name the file (" + path +
                         "beam.####.png)");
    }
    const std::string ext = lowerExtension(path);
    if (ext == ".exr") {
        format_ = request.exrHalf ? refhost::ImageFormat::ExrHalf : refhost::ImageFormat::ExrFloat;
    } else if (ext == ".png") {
        format_ = request.bitDepth == 8 ? refhost::ImageFormat::Png8 : refhost::ImageFormat::Png16;
    } else {
        throw UsageError("the output " + path + " must end in .png or .exr (or be - for a stream)");
    }

    const fs::path p(path);
    folder_ = p.has_parent_path() ? p.parent_path().string() : std::string(".");
    std::error_code ec;
    if (fs::exists(folder_, ec)) {
        if (!fs::is_directory(folder_, ec)) {
            throw SceneError(path + ": the output folder " + folder_ + " is not a folder");
        }
        if (!writableFolder(folder_)) {
            throw SceneError(path + ": the output folder " + folder_ + " cannot be written");
        }
    } else {
        // Made before the first frame; the nearest folder that exists must take it.
        fs::path existing = fs::absolute(folder_, ec);
        while (!existing.empty() && !fs::exists(existing, ec)) {
            existing = existing.parent_path();
        }
        if (!fs::is_directory(existing, ec) || !writableFolder(existing)) {
            throw SceneError(path + ": the output folder " + folder_ +
                             " does not exist and cannot be made in " + existing.string());
        }
    }
    for (int frame : frames) {
        const std::string file = pathOf(frame);
        if (fs::is_directory(file, ec)) {
            throw UsageError("--output: " + file + " is a folder; name the file (" + file +
                             "/beam.####.png)");
        }
        if (inputs.contains(file)) {
            throw UsageError("--output: " + file +
                             " is one of the scene's input files; it would be overwritten");
        }
    }
}

bool FrameOutput::skips(int frame) const {
    std::error_code ec;
    return noOverwrite_ && !stream_ && fs::exists(pathOf(frame), ec);
}

void FrameOutput::prepare() const {
    if (stream_) {
        return;
    }
    std::error_code ec;
    fs::create_directories(folder_, ec);
    if (ec) {
        throw SceneError("cannot make the output folder " + folder_ + ": " + ec.message());
    }
}

std::string FrameOutput::temporaryPath(int frame) const {
    return stream_ ? std::string() : refhost::temporaryPathFor(pathOf(frame));
}

void FrameOutput::write(refhost::Image image, int frame, std::array<int, 2> frameRate,
                        std::array<int, 2> pixelAspect, const refhost::WriteSetup& setup) {
    if (stream_) {
        writeStream(image, frameRate, pixelAspect);
        return;
    }
    writeFile(image, frame, pixelAspect, setup);
}

void FrameOutput::writeFile(refhost::Image& image, int frame, std::array<int, 2> pixelAspect,
                            const refhost::WriteSetup& setup) {
    const refhost::ImageInfo info{double(pixelAspect[0]) / double(pixelAspect[1])};
    const bool exr =
        format_ == refhost::ImageFormat::ExrFloat || format_ == refhost::ImageFormat::ExrHalf;
    if (exr && exrColour_ == ExrColour::Linear) {
        decodeSrgb(image, setup.parallel);
    }
    refhost::writeImage(image, pathOf(frame), format_, info, setup);
}

void FrameOutput::write(const refhost::World& world, int frame, std::array<int, 2> frameRate,
                        std::array<int, 2> pixelAspect, const refhost::WriteSetup& setup) {
    const bool png =
        format_ == refhost::ImageFormat::Png8 || format_ == refhost::ImageFormat::Png16;
    if (stream_) {
        writeStream(refhost::imageFromWorld(world), frameRate, pixelAspect);
        return;
    }
    if (!png) {
        // Into the image kept from the last frame: its pages are there already.
        refhost::imageFromWorld(world, converted_, setup.parallel);
        writeFile(converted_, frame, pixelAspect, setup);
        return;
    }
    const refhost::ImageInfo info{double(pixelAspect[0]) / double(pixelAspect[1])};
    refhost::writeImage(world, pathOf(frame), format_, info, setup);
}

void FrameOutput::writeStream(const refhost::Image& image, std::array<int, 2> frameRate,
                              std::array<int, 2> pixelAspect) {
    const std::size_t pixels = static_cast<std::size_t>(image.width) * image.height;
    switch (streamFormat_) {
    case StreamFormat::Rgba:
        buffer_.resize(pixels * 4);
        for (std::size_t i = 0; i < pixels; ++i) {
            const float* px = image.argb.data() + i * 4;
            const float rgba[4] = {px[1], px[2], px[3], px[0]};
            for (int c = 0; c < 4; ++c) {
                buffer_[i * 4 + c] = static_cast<unsigned char>(quantised(rgba[c], 255.0));
            }
        }
        break;
    case StreamFormat::Rgba64le:
        buffer_.resize(pixels * 8);
        for (std::size_t i = 0; i < pixels; ++i) {
            const float* px = image.argb.data() + i * 4;
            const float rgba[4] = {px[1], px[2], px[3], px[0]};
            for (int c = 0; c < 4; ++c) {
                const unsigned q = quantised(rgba[c], 65535.0);
                buffer_[i * 8 + c * 2] = static_cast<unsigned char>(q & 0xFF);
                buffer_[i * 8 + c * 2 + 1] = static_cast<unsigned char>(q >> 8);
            }
        }
        break;
    case StreamFormat::Y4m: {
        if (!headerWritten_) {
            const std::string header =
                "YUV4MPEG2 W" + std::to_string(image.width) + " H" + std::to_string(image.height) +
                " F" + std::to_string(frameRate[0]) + ":" + std::to_string(frameRate[1]) + " Ip A" +
                std::to_string(pixelAspect[0]) + ":" + std::to_string(pixelAspect[1]) + " C444\n";
            writeAll(reinterpret_cast<const unsigned char*>(header.data()), header.size());
            headerWritten_ = true;
        }
        const char frameHeader[] = "FRAME\n";
        buffer_.assign(frameHeader, frameHeader + 6);
        buffer_.resize(6 + pixels * 3);
        unsigned char* y = buffer_.data() + 6;
        unsigned char* cb = y + pixels;
        unsigned char* cr = cb + pixels;
        for (std::size_t i = 0; i < pixels; ++i) {
            const float* px = image.argb.data() + i * 4;
            // Over black, then BT.709 in the limited (video) range.
            auto unit = [](float v) {
                return std::isnan(v) ? 0.0 : std::clamp(double(v), 0.0, 1.0);
            };
            const double a = unit(px[0]);
            const double r = unit(px[1]) * a, g = unit(px[2]) * a, b = unit(px[3]) * a;
            const double luma = 0.2126 * r + 0.7152 * g + 0.0722 * b;
            y[i] = static_cast<unsigned char>(std::lround(16.0 + 219.0 * luma));
            cb[i] = static_cast<unsigned char>(std::lround(128.0 + 224.0 * (b - luma) / 1.8556));
            cr[i] = static_cast<unsigned char>(std::lround(128.0 + 224.0 * (r - luma) / 1.5748));
        }
        break;
    }
    }
    writeAll(buffer_.data(), buffer_.size());
}

} // namespace kelix::cli
