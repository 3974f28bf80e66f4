#include "refhost/image_io.h"

#include "refhost/png_writer.h"

#include <ImfChannelList.h>
#include <ImfFrameBuffer.h>
#include <ImfHeader.h>
#include <ImfInputFile.h>
#include <ImfOutputFile.h>
#include <ImfStandardAttributes.h>
#include <ImfThreading.h>
#include <png.h>
#include <unistd.h>
#if defined(__linux__)
#include <sched.h>
#endif

#include <algorithm>
#include <array>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <random>
#include <thread>
#include <type_traits>

namespace refhost {
namespace {

namespace fs = std::filesystem;

// Random per process, so that processes with the same id (in containers
// sharing a folder) never share a temporary name.
const std::string& processToken() {
    static const std::string token = [] {
        std::random_device random;
        char text[16];
        std::snprintf(text, sizeof text, "%08x", static_cast<unsigned>(random()));
        return std::to_string(::getpid()) + "-" + text;
    }();
    return token;
}

// Every occurrence of `from` in `text` made `to`.
std::string replaced(std::string text, const std::string& from, const std::string& to) {
    for (std::size_t at = text.find(from); at != std::string::npos;
         at = text.find(from, at + to.size())) {
        text.replace(at, from.size(), to);
    }
    return text;
}

struct FileCloser {
    void operator()(std::FILE* f) const {
        if (f != nullptr) {
            std::fclose(f);
        }
    }
};
using FilePtr = std::unique_ptr<std::FILE, FileCloser>;

[[noreturn]] void pngError(png_structp png, png_const_charp message) {
    auto* text = static_cast<std::string*>(png_get_error_ptr(png));
    *text = message;
    png_longjmp(png, 1);
}

void pngWarning(png_structp, png_const_charp) {}

// Writes a PNG of `bits` per sample whose rows `fillRow(y, row)` makes (R, G,
// B, A samples, 16-bit ones big-endian).
void writePngRows(int width, int height, const std::string& path, int bits,
                  const PngRowFill& fillRow, const ParallelFor& parallel) {
    FilePtr file(std::fopen(path.c_str(), "wb"));
    if (!file) {
        throw ImageIoError("cannot write " + path + ": " + std::strerror(errno));
    }
    // Frames are large: the fastest deflate level (in writePngFile) writes a
    // 1080p beam about a sixth faster than level 3, for files about a fifth
    // larger.
    writePngFile(file.get(), path, width, height, bits, fillRow, parallel);
    if (std::fflush(file.get()) != 0 || std::ferror(file.get())) {
        throw ImageIoError("cannot write " + path + ": " + std::strerror(errno));
    }
    // Closing is where a full disk may show first (on network file systems).
    if (std::fclose(file.release()) != 0) {
        throw ImageIoError("cannot write " + path + ": " + std::strerror(errno));
    }
}

// A sample as a PNG of `bits` stores it: clamped to 0..1 (NaN as 0), rounded.
unsigned pngSample(float value, int bits) {
    const float v = std::isnan(value) ? 0.0f : std::clamp(value, 0.0f, 1.0f);
    return static_cast<unsigned>(std::lround(v * (bits == 8 ? 255.0 : 65535.0)));
}

void storeSample(png_byte* out, unsigned q, int bits) {
    if (bits == 8) {
        out[0] = png_byte(q);
    } else {
        out[0] = png_byte(q >> 8); // PNG stores 16-bit samples big-endian
        out[1] = png_byte(q & 0xFF);
    }
}

void writePng(const Image& image, const std::string& path, int bits, const ParallelFor& parallel) {
    const int bytesPerSample = bits / 8;
    writePngRows(
        image.width, image.height, path, bits,
        [&](int y, png_byte* row) {
            for (int x = 0; x < image.width; ++x) {
                const float* px = image.pixel(x, y);
                // PNG order is R, G, B, A.
                const float rgba[4] = {px[1], px[2], px[3], px[0]};
                for (int c = 0; c < 4; ++c) {
                    storeSample(row + (static_cast<std::size_t>(x) * 4 + c) * bytesPerSample,
                                pngSample(rgba[c], bits), bits);
                }
            }
        },
        parallel);
}

// An 8 or 16-bit world's rows as PNG samples. Every stored value goes through
// a table made with the very normalising and rounding the float path does, so
// the bytes are the same as through imageFromWorld.
void writePng(const World& world, const std::string& path, int bits, const ParallelFor& parallel) {
    const int worldBits = world.bitDepth();
    const std::size_t values = worldBits == 8 ? 256 : 65536;
    std::vector<std::array<png_byte, 2>> table(values);
    for (std::size_t v = 0; v < values; ++v) {
        const float normalised = worldBits == 8 ? static_cast<float>(double(v) / 255.0)
                                                : static_cast<float>(double(v) / 32768.0);
        storeSample(table[v].data(), pngSample(normalised, bits), bits);
    }
    const int width = world.width();
    // One loop per pair of depths, so the inner loop has no test of them.
    auto rows = [&](auto worldSample, auto pngBytes) {
        using Sample = decltype(worldSample);
        constexpr std::size_t bytes = decltype(pngBytes)::value;
        writePngRows(
            width, world.height(), path, bits,
            [&](int y, png_byte* row) {
                const std::uint8_t* in = world.row(y);
                for (int x = 0; x < width; ++x) {
                    Sample argb[4];
                    std::memcpy(argb, in + std::size_t(x) * sizeof argb, sizeof argb);
                    // PNG order is R, G, B, A; the world's is A, R, G, B.
                    const Sample rgba[4] = {argb[1], argb[2], argb[3], argb[0]};
                    for (int c = 0; c < 4; ++c) {
                        std::memcpy(row + (std::size_t(x) * 4 + c) * bytes, table[rgba[c]].data(),
                                    bytes);
                    }
                }
            },
            parallel);
    };
    bool identity = worldBits == 8 && bits == 8;
    for (std::size_t v = 0; identity && v < values; ++v) {
        identity = table[v][0] == v;
    }
    if (identity) {
        // 8 bits to 8 bits stores each value as it is: only the channel
        // order changes.
        writePngRows(
            width, world.height(), path, bits,
            [&](int y, png_byte* row) {
                const std::uint8_t* in = world.row(y);
                for (int x = 0; x < width; ++x) {
                    const std::uint8_t* argb = in + std::size_t(x) * 4;
                    png_byte* rgba = row + std::size_t(x) * 4;
                    rgba[0] = argb[1];
                    rgba[1] = argb[2];
                    rgba[2] = argb[3];
                    rgba[3] = argb[0];
                }
            },
            parallel);
        return;
    }
    using One = std::integral_constant<std::size_t, 1>;
    using Two = std::integral_constant<std::size_t, 2>;
    if (worldBits == 8) {
        bits == 8 ? rows(std::uint8_t{}, One{}) : rows(std::uint8_t{}, Two{});
    } else {
        bits == 8 ? rows(std::uint16_t{}, One{}) : rows(std::uint16_t{}, Two{});
    }
}

// Rows in blocks of this many, the unit of work spread over threads.
constexpr int kRowBlock = 16;

// Runs rows(y0, y1) over blocks of rows of an image `height` high.
template <class Rows>
void forRowBlocks(int height, const ParallelFor& parallel, Rows rows) {
    parallel((height + kRowBlock - 1) / kRowBlock,
             [&](int b) { rows(b * kRowBlock, std::min(height, (b + 1) * kRowBlock)); });
}

void writeExr(const Image& image, const std::string& path, bool half, const ImageInfo& info,
              const ParallelFor& parallel) {
    try {
        // OpenEXR compresses its chunks on its own thread pool, which is empty
        // unless asked for; the file is the same whatever the thread count.
        static const bool threads = [] {
            Imf::setGlobalThreadCount(usableProcessors());
            return true;
        }();
        (void)threads;
        // EXR colour is premultiplied. The planes are kept for the thread's
        // next image: a sequence's frames are the same size, and fresh pages
        // for them (32 MB a 1080p frame) cost as much as filling them.
        // (A reference, so that the tasks on other threads fill this
        // thread's planes, not their own.)
        thread_local std::vector<float> kept[4];
        std::vector<float>(&planes)[4] = kept;
        for (auto& p : planes) {
            p.resize(static_cast<std::size_t>(image.width) * image.height);
        }
        const std::size_t width = static_cast<std::size_t>(image.width);
        forRowBlocks(image.height, parallel, [&](int y0, int y1) {
            for (std::size_t i = y0 * width; i < y1 * width; ++i) {
                const float* px = image.argb.data() + i * 4;
                planes[0][i] = px[0];
                for (int c = 1; c < 4; ++c) {
                    planes[c][i] = px[c] * px[0];
                }
            }
        });
        Imf::Header header(image.width, image.height, static_cast<float>(info.pixelAspect));
        Imf::addChromaticities(header, Imf::Chromaticities()); // Rec.709 primaries, D65 white
        const Imf::PixelType type = half ? Imf::HALF : Imf::FLOAT;
        const char* names[4] = {"A", "R", "G", "B"};
        for (const char* n : names) {
            header.channels().insert(n, Imf::Channel(type));
        }
        std::vector<Imath::half> halves[4];
        Imf::FrameBuffer fb;
        for (int c = 0; c < 4; ++c) {
            if (half) {
                halves[c].assign(planes[c].begin(), planes[c].end());
                fb.insert(names[c],
                          Imf::Slice(Imf::HALF, reinterpret_cast<char*>(halves[c].data()),
                                     sizeof(Imath::half), sizeof(Imath::half) * image.width));
            } else {
                fb.insert(names[c],
                          Imf::Slice(Imf::FLOAT, reinterpret_cast<char*>(planes[c].data()),
                                     sizeof(float), sizeof(float) * image.width));
            }
        }
        Imf::OutputFile file(path.c_str(), header);
        file.setFrameBuffer(fb);
        file.writePixels(image.height);
    } catch (const std::exception& e) {
        throw ImageIoError("cannot write " + path + ": " + e.what());
    }
}

void checkSize(const std::string& path, long long w, long long h, const ImageLimits& limits) {
    if (w <= 0 || h <= 0) {
        throw ImageIoError("cannot read " + path + ": unsupported image size");
    }
    if (w > limits.maxSide || h > limits.maxSide || w * h > limits.maxPixels) {
        throw ImageIoError("cannot read " + path + ": the image is " + std::to_string(w) + " x " +
                           std::to_string(h) + ", more than " + std::to_string(limits.maxSide) +
                           " pixels a side or " + std::to_string(limits.maxPixels) +
                           " pixels in all");
    }
}

Image readPng(const std::string& path, FilePtr file, const ImageLimits& limits) {
    std::string message;
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &message, pngError, pngWarning);
    png_infop info = png != nullptr ? png_create_info_struct(png) : nullptr;
    if (png == nullptr || info == nullptr) {
        png_destroy_read_struct(&png, &info, nullptr);
        throw ImageIoError("cannot read " + path + ": out of memory");
    }
    // Everything libpng's error jump may cross is declared before the jump target.
    Image image;
    std::vector<png_byte> row;
    std::vector<png_byte> all;
    std::vector<png_bytep> rows;
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_read_struct(&png, &info, nullptr);
        throw ImageIoError("cannot read " + path + ": " + message);
    }
    png_init_io(png, file.get());
    // Only the chunks that make the pixels are kept (tRNS gives palette and
    // key-colour images their alpha); every other chunk is skipped unread, so
    // none can ask for memory (libpng allocates an eXIf chunk's declared
    // length, up to 2 GB, before reading it). What libpng still reads is held
    // to a few megabytes.
    png_set_keep_unknown_chunks(png, PNG_HANDLE_CHUNK_NEVER, nullptr, -1);
    png_set_chunk_malloc_max(png, 8u << 20);
    png_read_info(png, info);
    const png_uint_32 w = png_get_image_width(png, info);
    const png_uint_32 h = png_get_image_height(png, info);
    try {
        checkSize(path, w, h, limits);
    } catch (const ImageIoError&) {
        png_destroy_read_struct(&png, &info, nullptr);
        throw;
    }
    // Normalise every colour type to 8 or 16-bit RGBA.
    png_set_expand(png);
    png_set_gray_to_rgb(png);
    png_set_add_alpha(png, 0xFFFF, PNG_FILLER_AFTER);
    png_set_interlace_handling(png);
    png_read_update_info(png, info);
    const int bits = png_get_bit_depth(png, info);
    const int bytesPerSample = bits == 16 ? 2 : 1;
    row.resize(png_get_rowbytes(png, info));
    image.width = int(w);
    image.height = int(h);
    image.argb.resize(std::size_t(w) * h * 4);
    const double maxValue = bits == 16 ? 65535.0 : 255.0;
    // Interlaced files need every pass over the whole image, so read it all.
    all.resize(row.size() * h);
    rows.resize(h);
    for (png_uint_32 y = 0; y < h; ++y) {
        rows[y] = all.data() + y * row.size();
    }
    png_read_image(png, rows.data());
    png_read_end(png, nullptr);
    png_destroy_read_struct(&png, &info, nullptr);
    for (png_uint_32 y = 0; y < h; ++y) {
        for (png_uint_32 x = 0; x < w; ++x) {
            float rgba[4];
            for (int c = 0; c < 4; ++c) {
                const png_byte* s = rows[y] + (std::size_t(x) * 4 + c) * bytesPerSample;
                const unsigned v = bytesPerSample == 2 ? (unsigned(s[0]) << 8 | s[1]) : s[0];
                rgba[c] = float(v / maxValue);
            }
            float* px = image.pixel(int(x), int(y));
            px[0] = rgba[3];
            px[1] = rgba[0];
            px[2] = rgba[1];
            px[3] = rgba[2];
        }
    }
    return image;
}

// Walks the headers of an EXR file before the EXR library does, as the
// library reads them: it allocates what a file declares before reading it (a
// string attribute of 2 GB for a 40-byte file, filled before it is read; a
// preview image of any size; a table for every chunk the data window
// implies). So whatever a header declares must fit in the rest of the file,
// and every part's data window must fit the limits. The library reads most
// attribute types by their own layout, not by the size field before them,
// and so does this walk; what the walk cannot follow is left to the library
// to refuse.
void checkExrHeaders(const std::string& path, std::FILE* file, const ImageLimits& limits) {
    if (std::fseek(file, 0, SEEK_END) != 0) {
        return;
    }
    const long long fileSize = std::ftell(file);
    std::rewind(file);
    unsigned char start[8];
    if (fileSize < 8 || std::fread(start, 1, 8, file) != 8) {
        return;
    }
    const bool multipart = (start[5] & 0x10) != 0;
    auto left = [&] {
        return fileSize - std::ftell(file);
    };
    auto readName = [&](std::string& name) {
        name.clear();
        for (int c; (c = std::fgetc(file)) != 0;) {
            if (c == EOF || name.size() >= 255) {
                return false;
            }
            name.push_back(char(c));
        }
        return true;
    };
    auto int32 = [&](std::int32_t& v) {
        unsigned char b[4];
        if (std::fread(b, 1, 4, file) != 4) {
            return false;
        }
        v = std::int32_t(std::uint32_t(b[0]) | std::uint32_t(b[1]) << 8 |
                         std::uint32_t(b[2]) << 16 | std::uint32_t(b[3]) << 24);
        return true;
    };
    auto skip = [&](long long n) {
        return n <= left() && std::fseek(file, long(n), SEEK_CUR) == 0;
    };
    auto tooLarge = [&](const std::string& name) {
        return ImageIoError("cannot read " + path + ": damaged OpenEXR header (attribute \"" +
                            name + "\" is larger than the file)");
    };
    // The types the library reads at a fixed size, whatever the size field says.
    static const std::pair<const char*, int> kFixed[] = {
        {"box2i", 16},
        {"box2f", 16},
        {"chromaticities", 32},
        {"compression", 1},
        {"deepImageState", 1},
        {"envmap", 1},
        {"float", 4},
        {"double", 8},
        {"int", 4},
        {"keycode", 28},
        {"lineOrder", 1},
        {"m33f", 36},
        {"m33d", 72},
        {"m44f", 64},
        {"m44d", 128},
        {"rational", 8},
        {"tiledesc", 9},
        {"timecode", 8},
        {"v2i", 8},
        {"v2f", 8},
        {"v2d", 16},
        {"v3i", 12},
        {"v3f", 12},
        {"v3d", 24},
    };
    std::string name, type;
    bool headerEmpty = true;
    while (readName(name)) {
        if (name.empty()) {
            // The end of a header; in a multi-part file an empty header ends them all.
            if (!multipart || headerEmpty) {
                return;
            }
            headerEmpty = true;
            continue;
        }
        headerEmpty = false;
        std::int32_t size = 0;
        if (!readName(type) || !int32(size) || size < 0) {
            return;
        }
        int fixed = -1;
        for (const auto& [typeName, bytes] : kFixed) {
            if (type == typeName) {
                fixed = bytes;
            }
        }
        if (name == "dataWindow" && type == "box2i") {
            std::int32_t box[4];
            if (!int32(box[0]) || !int32(box[1]) || !int32(box[2]) || !int32(box[3])) {
                return;
            }
            checkSize(path, 1LL + box[2] - box[0], 1LL + box[3] - box[1], limits);
        } else if (name == "chunkCount" && type == "int") {
            std::int32_t chunks = 0;
            if (!int32(chunks)) {
                return;
            }
            if (chunks < 0 || 8LL * chunks > left()) { // an offset of 8 bytes for each
                throw tooLarge(name);
            }
        } else if (fixed >= 0) {
            if (!skip(fixed)) {
                return;
            }
        } else if (type == "chlist") {
            std::string channel;
            while (readName(channel) && !channel.empty()) {
                if (!skip(16)) {
                    return;
                }
            }
        } else if (type == "preview") {
            std::int32_t w = 0, h = 0;
            if (!int32(w) || !int32(h)) {
                return;
            }
            // Four bytes a pixel; the product of two 32-bit sizes fits 64 bits.
            const std::uint64_t pixels = std::uint64_t(std::uint32_t(w)) * std::uint32_t(h);
            if (pixels > std::uint64_t(left()) / 4) {
                throw tooLarge(name);
            }
            skip(static_cast<long long>(pixels * 4));
        } else if (type == "stringvector") {
            // Strings, each with its length before it.
            if (size > left()) {
                throw tooLarge(name);
            }
            for (long long read = 0; read < size;) {
                std::int32_t length = 0;
                if (!int32(length)) {
                    return;
                }
                if (length < 0 || length > left()) {
                    throw tooLarge(name);
                }
                skip(length);
                read += 4LL + length;
            }
        } else {
            // Strings, vectors and types the library does not know: read by the size field.
            if (size > left()) {
                throw tooLarge(name);
            }
            skip(size);
        }
    }
}

Image readExr(const std::string& path, FilePtr header, const ImageLimits& limits) {
    checkExrHeaders(path, header.get(), limits);
    header.reset();
    try {
        Imf::InputFile file(path.c_str());
        const Imath::Box2i dw = file.header().dataWindow();
        const long w = long(dw.max.x) - dw.min.x + 1;
        const long h = long(dw.max.y) - dw.min.y + 1;
        checkSize(path, w, h, limits);
        // Read every channel as float, whatever the file stores; a missing
        // alpha channel reads as opaque.
        std::vector<float> planes[4];
        const char* names[4] = {"A", "R", "G", "B"};
        Imf::FrameBuffer fb;
        for (int c = 0; c < 4; ++c) {
            planes[c].resize(std::size_t(w) * h);
            char* base = reinterpret_cast<char*>(planes[c].data()) -
                         (std::ptrdiff_t(dw.min.x) + std::ptrdiff_t(dw.min.y) * w) *
                             std::ptrdiff_t(sizeof(float));
            fb.insert(names[c],
                      Imf::Slice(Imf::FLOAT, base, sizeof(float), sizeof(float) * std::size_t(w), 1,
                                 1, c == 0 ? 1.0 : 0.0));
        }
        file.setFrameBuffer(fb);
        file.readPixels(dw.min.y, dw.max.y);
        Image image;
        image.width = int(w);
        image.height = int(h);
        image.argb.resize(planes[0].size() * 4);
        for (std::size_t i = 0; i < planes[0].size(); ++i) {
            float a = planes[0][i];
            if (a == 0.0f &&
                (planes[1][i] != 0.0f || planes[2][i] != 0.0f || planes[3][i] != 0.0f)) {
                a = kLightOnlyAlpha; // light without coverage; see the header
            }
            // Back to straight colour; a power of two divides exactly.
            const float inv = a > 0.0f ? 1.0f / a : 0.0f;
            image.argb[i * 4 + 0] = a;
            for (int c = 1; c < 4; ++c) {
                image.argb[i * 4 + c] = planes[c][i] * inv;
            }
        }
        return image;
    } catch (const ImageIoError&) {
        throw;
    } catch (const std::exception& e) {
        throw ImageIoError("cannot read " + path + ": " + e.what());
    }
}

} // namespace

void runSerially(int count, const std::function<void(int)>& task) {
    for (int i = 0; i < count; ++i) {
        task(i);
    }
}

int usableProcessors() {
#if defined(__linux__)
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof set, &set) == 0 && CPU_COUNT(&set) > 0) {
        return CPU_COUNT(&set);
    }
#endif
    return static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
}

Image imageFromWorld(const World& world, const ParallelFor& parallel) {
    Image image;
    imageFromWorld(world, image, parallel);
    return image;
}

void imageFromWorld(const World& world, Image& image, const ParallelFor& parallel) {
    image.width = world.width();
    image.height = world.height();
    image.argb.resize(static_cast<std::size_t>(image.width) * image.height * 4);
    forRowBlocks(image.height, parallel, [&](int y0, int y1) {
        for (int y = y0; y < y1; ++y) {
            for (int x = 0; x < image.width; ++x) {
                float* px = image.pixel(x, y);
                for (int c = 0; c < 4; ++c) {
                    px[c] = world.normalised(x, y, c);
                }
            }
        }
    });
}

namespace {

// Runs `write(temporaryPath)`, then renames the temporary file into place;
// on failure removes it and names `path` in the error.
template <class Write>
void writeThroughTemporary(const std::string& path, const WriteSetup& setup, Write write) {
    const std::string temp = setup.temporary.empty() ? temporaryPathFor(path) : setup.temporary;
    try {
        write(temp);
    } catch (const ImageIoError& e) {
        std::remove(temp.c_str());
        // Name the file the user asked for, not our temporary one (the EXR
        // library names it again in its own message).
        throw ImageIoError(replaced(e.what(), temp, path));
    }
    // std::filesystem's rename replaces a file that is there on Windows too,
    // where the C library's rename refuses to.
    std::error_code renamed;
    fs::rename(temp, path, renamed);
    if (renamed) {
        std::remove(temp.c_str());
        throw ImageIoError("cannot write " + path + ": " + renamed.message());
    }
}

} // namespace

void writeImage(const Image& image, const std::string& path, ImageFormat format,
                const ImageInfo& info, const WriteSetup& setup) {
    if (image.width <= 0 || image.height <= 0 ||
        image.argb.size() != static_cast<std::size_t>(image.width) * image.height * 4) {
        throw ImageIoError("cannot write " + path + ": empty or inconsistent image");
    }
    const ParallelFor& parallel = setup.parallel ? setup.parallel : ParallelFor(runSerially);
    writeThroughTemporary(path, setup, [&](const std::string& temp) {
        switch (format) {
        case ImageFormat::Png8:
            writePng(image, temp, 8, parallel);
            break;
        case ImageFormat::Png16:
            writePng(image, temp, 16, parallel);
            break;
        case ImageFormat::ExrHalf:
            writeExr(image, temp, true, info, parallel);
            break;
        case ImageFormat::ExrFloat:
            writeExr(image, temp, false, info, parallel);
            break;
        }
    });
}

void writeImage(const World& world, const std::string& path, ImageFormat format,
                const ImageInfo& info, const WriteSetup& setup) {
    const ParallelFor& parallel = setup.parallel ? setup.parallel : ParallelFor(runSerially);
    const bool png = format == ImageFormat::Png8 || format == ImageFormat::Png16;
    if (!png || world.empty() || world.width() <= 0 || world.height() <= 0 ||
        (world.bitDepth() != 8 && world.bitDepth() != 16)) {
        writeImage(imageFromWorld(world, parallel), path, format, info, setup);
        return;
    }
    writeThroughTemporary(path, setup, [&](const std::string& temp) {
        writePng(world, temp, format == ImageFormat::Png8 ? 8 : 16, parallel);
    });
}

std::string temporaryPathFor(const std::string& path) {
    const fs::path p(path);
    const fs::path dir = p.has_parent_path() ? p.parent_path() : fs::path(".");
    return (dir / (".kelix-" + processToken() + ".tmp")).string();
}

std::string temporaryPathFor(const std::string& path, unsigned long long serial) {
    const fs::path p(path);
    const fs::path dir = p.has_parent_path() ? p.parent_path() : fs::path(".");
    return (dir / (".kelix-" + processToken() + "-" + std::to_string(serial) + ".tmp")).string();
}

Image readImage(const std::string& path, const ImageLimits& limits) {
    FilePtr file(std::fopen(path.c_str(), "rb"));
    if (!file) {
        throw ImageIoError("cannot read " + path + ": " + std::strerror(errno));
    }
    unsigned char magic[8] = {};
    const std::size_t n = std::fread(magic, 1, sizeof(magic), file.get());
    if (n == 8 && png_sig_cmp(magic, 0, 8) == 0) {
        std::rewind(file.get());
        return readPng(path, std::move(file), limits);
    }
    if (n >= 4 && magic[0] == 0x76 && magic[1] == 0x2f && magic[2] == 0x31 && magic[3] == 0x01) {
        return readExr(path, std::move(file), limits);
    }
    throw ImageIoError("cannot read " + path + ": not a PNG or OpenEXR image");
}

} // namespace refhost
