// Where kelix-render's frames go: image files (one per frame, written whole
// through a temporary file), or standard output as a stream of raw frames or
// YUV4MPEG2 for a video encoder to read. Everything about the destination is
// checked before the first frame renders.
#pragma once

#include "cli/frame_pattern.h"
#include "refhost/image_io.h"

#include <array>
#include <cstdio>
#include <set>
#include <string>
#include <vector>

namespace kelix::cli {

// What standard output carries with -o -.
enum class StreamFormat {
    Rgba,     // 8 bits per channel: R, G, B, A bytes (ffmpeg's rgba)
    Rgba64le, // 16 bits per channel, little-endian (ffmpeg's rgba64le)
    Y4m,      // YUV4MPEG2, 8-bit 4:4:4, BT.709 limited range, over black
};

// How EXR files hold colour (see colour.h): scene-linear, or the effect's
// display-referred values as they are (--exr-display).
enum class ExrColour { Linear, Display };

// Parses an --exr-colour name ("linear", "display"). Throws UsageError.
ExrColour exrColourNamed(const std::string& name);

// Parses a --format name ("rgba", "rgba64le", "y4m"). Throws UsageError.
StreamFormat streamFormatNamed(const std::string& name);

struct OutputRequest {
    std::string path; // a file name or pattern, or "-" for standard output
    int bitDepth = 8;
    bool exrHalf = false;
    ExrColour exrColour = ExrColour::Linear;
    bool streamFormatGiven = false;
    StreamFormat streamFormat = StreamFormat::Rgba;
    bool noOverwrite = false;
};

// The files a scene reads (the scene file, plate frames, fonts), which no
// output may replace.
class InputFiles {
  public:
    void add(const std::string& path);
    // True when writing `path` would replace one of the inputs (the same
    // folder entry, or the file an input's symbolic link leads to).
    bool contains(const std::string& path) const;
    bool empty() const { return names_.empty(); }

  private:
    std::set<std::string> names_;
};

class FrameOutput {
  public:
    // Checks the destination for every frame: a known image type, a name
    // that is no folder, no input replaced, a folder that exists or can be
    // made. Throws UsageError or SceneError (exit status 2); makes nothing.
    FrameOutput(const OutputRequest& request, const std::vector<int>& frames,
                const InputFiles& inputs);

    bool toStream() const { return stream_; }
    StreamFormat streamFormat() const { return streamFormat_; }
    std::string pathOf(int frame) const { return pattern_.at(frame); }
    // With --no-overwrite: the frame's file is there already and is left alone.
    bool skips(int frame) const;

    // Makes the output folder if it is missing (as the last step before
    // rendering, so bad input leaves nothing behind). Throws SceneError.
    void prepare() const;

    // Writes one frame. `frameRate` (frames per second as a ratio) and the
    // pixel aspect go into a stream's header and an EXR's; `setup` says which
    // temporary file a file goes through and how its work is spread. Throws
    // refhost::ImageIoError. A file's frames may be written from another
    // thread than the one that made the FrameOutput (one at a time); a
    // stream's only from that one.
    void write(refhost::Image image, int frame, std::array<int, 2> frameRate,
               std::array<int, 2> pixelAspect, const refhost::WriteSetup& setup = {});

    // Writes one frame from the effect's world: PNG files straight from its
    // samples, the same pixels as write(imageFromWorld(world), ...).
    void write(const refhost::World& world, int frame, std::array<int, 2> frameRate,
               std::array<int, 2> pixelAspect, const refhost::WriteSetup& setup = {});

    // The temporary file a write may be making now, for a signal handler to
    // remove; empty for a stream.
    std::string temporaryPath(int frame) const;

  private:
    // An image file: EXR colour made scene-linear in place first.
    void writeFile(refhost::Image& image, int frame, std::array<int, 2> pixelAspect,
                   const refhost::WriteSetup& setup);
    void writeStream(const refhost::Image& image, std::array<int, 2> frameRate,
                     std::array<int, 2> pixelAspect);

    bool stream_ = false;
    StreamFormat streamFormat_ = StreamFormat::Rgba;
    bool headerWritten_ = false;
    FramePattern pattern_;
    refhost::ImageFormat format_ = refhost::ImageFormat::Png8;
    ExrColour exrColour_ = ExrColour::Linear;
    bool noOverwrite_ = false;
    std::string folder_;
    std::vector<unsigned char> buffer_;
    refhost::Image converted_; // a world's pixels on their way to an EXR file
};

} // namespace kelix::cli
