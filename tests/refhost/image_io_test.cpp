#include "refhost/image_io.h"

#include <ImfChannelList.h>
#include <ImfFrameBuffer.h>
#include <ImfHeader.h>
#include <ImfOutputFile.h>
#include <ImfPartType.h>
#include <ImfPreviewImageAttribute.h>
#include <ImfStandardAttributes.h>
#include <ImfStringVectorAttribute.h>
#include <gtest/gtest.h>
#include <zlib.h>
#if defined(__linux__)
#include <sched.h>
#endif

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <thread>
#include <vector>

namespace refhost {
namespace {

namespace fs = std::filesystem;

struct ImageIoTest : ::testing::Test {
    fs::path dir;
    void SetUp() override {
        dir = fs::temp_directory_path() / ("kelix_image_io_" + std::to_string(::getpid()));
        fs::create_directories(dir);
    }
    void TearDown() override { fs::remove_all(dir); }

    static Image gradient(int w, int h) {
        Image img;
        img.width = w;
        img.height = h;
        img.argb.resize(std::size_t(w) * h * 4);
        for (int y = 0; y < h; ++y) {
            for (int x = 0; x < w; ++x) {
                float* px = img.pixel(x, y);
                px[0] = (x + 1) / float(w);
                px[1] = x / float(w - 1);
                px[2] = y / float(h - 1);
                px[3] = 0.25f;
            }
        }
        return img;
    }
};

TEST_F(ImageIoTest, RoundTripsEachFormatWithinItsQuantisation) {
    const Image src = gradient(37, 11);
    const struct {
        ImageFormat format;
        const char* name;
        float tolerance;
    } cases[] = {
        {ImageFormat::Png8, "a.png", 0.501f / 255},
        {ImageFormat::Png16, "b.png", 0.501f / 65535},
        {ImageFormat::ExrHalf, "c.exr", 2e-3f}, // half precision, and a division by alpha
        {ImageFormat::ExrFloat, "d.exr", 1e-6f},
    };
    for (const auto& c : cases) {
        const std::string path = (dir / c.name).string();
        writeImage(src, path, c.format);
        const Image back = readImage(path);
        ASSERT_EQ(back.width, 37);
        ASSERT_EQ(back.height, 11);
        for (std::size_t i = 0; i < src.argb.size(); ++i) {
            ASSERT_NEAR(back.argb[i], src.argb[i], c.tolerance) << c.name << " at " << i;
        }
    }
    // Nothing but the four images: no temporary file left behind.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator()), 4);
}

// PNGs written straight from an 8 or 16-bit world are the bytes of the float
// image's, for every value a sample can hold (above the 16-bit maximum too),
// and the same bytes when their strips are made at once on several threads,
// in any order. The image is tall enough for several strips, whose joined
// stream libpng reads back as the values written.
TEST_F(ImageIoTest, WorldPngsMatchTheFloatImagesByteForByte) {
    auto bytes = [](const fs::path& p) {
        std::ifstream in(p, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    };
    WriteSetup threaded;
    threaded.parallel = [](int count, const std::function<void(int)>& task) {
        std::vector<std::thread> threads;
        for (int i = count - 1; i >= 0; --i) {
            threads.emplace_back([&task, i] { task(i); });
        }
        for (std::thread& t : threads) {
            t.join();
        }
    };
    for (int depth : {8, 16}) {
        World world;
        world.allocate(257, 700, depth);
        const int values = depth == 8 ? 256 : 65536;
        PF_EffectWorld* pf = world.pf();
        int next = 0;
        for (int y = 0; y < pf->height; ++y) {
            auto* row = reinterpret_cast<unsigned char*>(pf->data) + std::size_t(y) * pf->rowbytes;
            for (int i = 0; i < pf->width * 4; ++i, next = (next + 7) % values) {
                if (depth == 8) {
                    row[i] = static_cast<unsigned char>(next);
                } else {
                    const auto v = static_cast<std::uint16_t>(next);
                    std::memcpy(row + i * 2, &v, 2);
                }
            }
        }
        for (ImageFormat format : {ImageFormat::Png8, ImageFormat::Png16}) {
            const fs::path direct = dir / "direct.png";
            const fs::path viaFloat = dir / "float.png";
            const fs::path threads = dir / "threads.png";
            const std::string what = std::to_string(depth) + "-bit world, " +
                                     (format == ImageFormat::Png8 ? "8" : "16") + "-bit PNG";
            writeImage(world, direct.string(), format);
            writeImage(imageFromWorld(world), viaFloat.string(), format);
            writeImage(world, threads.string(), format, {}, threaded);
            EXPECT_EQ(bytes(direct), bytes(viaFloat)) << what;
            EXPECT_EQ(bytes(direct), bytes(threads)) << what;
            const Image back = readImage(direct.string());
            const Image src = imageFromWorld(world);
            const float tolerance = format == ImageFormat::Png8 ? 0.501f / 255 : 0.501f / 65535;
            for (std::size_t i = 0; i < src.argb.size(); ++i) {
                ASSERT_NEAR(back.argb[i], std::min(src.argb[i], 1.0f), tolerance)
                    << what << " at " << i;
            }
        }
    }
    EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator()), 3);
}

TEST_F(ImageIoTest, BadFilesAreReportedByName) {
    const std::string junk = (dir / "junk.png").string();
    std::ofstream(junk) << "not an image";
    const std::string truncated = (dir / "cut.png").string();
    writeImage(gradient(8, 8), truncated, ImageFormat::Png8);
    fs::resize_file(truncated, 60);
    for (const std::string& path : {junk, truncated, (dir / "missing.exr").string()}) {
        try {
            readImage(path);
            ADD_FAILURE() << "read " << path;
        } catch (const ImageIoError& e) {
            EXPECT_NE(std::string(e.what()).find(path), std::string::npos) << e.what();
        }
    }
    // Larger than the reader's limits: refused from the declared size.
    const std::string wide = (dir / "wide.png").string();
    writeImage(gradient(8, 2), wide, ImageFormat::Png8);
    EXPECT_THROW(readImage(wide, {4, 1000}), ImageIoError);
    EXPECT_THROW(readImage(wide, {100, 15}), ImageIoError);
    EXPECT_EQ(readImage(wide, {8, 16}).width, 8);
    // A failed write names the file asked for, never the temporary one.
    for (const char* name : {"folder.png", "folder.exr"}) {
        const std::string unwritable = (dir / "no" / "such" / name).string();
        try {
            writeImage(gradient(4, 4), unwritable,
                       name[7] == 'e' ? ImageFormat::ExrFloat : ImageFormat::Png8);
            ADD_FAILURE() << name;
        } catch (const ImageIoError& e) {
            EXPECT_NE(std::string(e.what()).find(unwritable), std::string::npos) << e.what();
            EXPECT_EQ(std::string(e.what()).find(".tmp"), std::string::npos) << e.what();
        }
    }
}

// Files that declare far more than they hold: the reader must refuse them
// (or skip what it does not use) without first allocating what they declare.
// The EXR library fills a string attribute's declared size before reading
// it, and libpng allocated an eXIf chunk's declared length; a tiny file used
// to cost hundreds of megabytes. Measured as the process's peak
// resident memory, which Linux resets on request.
#ifdef __linux__
long residentKiB(const char* field) {
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);) {
        if (line.rfind(field, 0) == 0) {
            return std::stol(line.substr(std::string(field).size()));
        }
    }
    return -1;
}

// How much the peak resident memory grew while `read` ran, in MiB.
template <typename Read>
long peakGrowthMiB(Read read) {
    std::ofstream("/proc/self/clear_refs") << "5"; // the peak becomes what is resident now
    const long before = residentKiB("VmRSS:");
    read();
    return (residentKiB("VmHWM:") - before) / 1024;
}

std::string le32(std::uint32_t v) {
    return {char(v), char(v >> 8), char(v >> 16), char(v >> 24)};
}

std::string pngChunk(const std::string& type, const std::string& data) {
    const std::string body = type + data;
    const uLong crc = crc32(0, reinterpret_cast<const Bytef*>(body.data()), uInt(body.size()));
    auto be32 = [](std::uint32_t v) {
        return std::string{char(v >> 24), char(v >> 16), char(v >> 8), char(v)};
    };
    return be32(std::uint32_t(data.size())) + body + be32(std::uint32_t(crc));
}

// An 8-bit PNG of one row with the chunks given before its pixels.
std::string pngFile(int width, int colourType, const std::string& row, const std::string& before) {
    const std::string raw = std::string(1, '\0') + row; // filter type 0
    std::string packed(compressBound(uLong(raw.size())), '\0');
    uLongf packedSize = uLongf(packed.size());
    compress(reinterpret_cast<Bytef*>(packed.data()), &packedSize,
             reinterpret_cast<const Bytef*>(raw.data()), uLong(raw.size()));
    packed.resize(packedSize);
    std::string ihdr = {0, 0, 0, char(width), 0, 0, 0, 1, 8, char(colourType), 0, 0, 0};
    return "\x89PNG\r\n\x1a\n" + pngChunk("IHDR", ihdr) + before + pngChunk("IDAT", packed) +
           pngChunk("IEND", "");
}

TEST_F(ImageIoTest, DeclaredSizesCostNothingUntilTheFileHoldsThem) {
    auto save = [&](const std::string& name, const std::string& bytes) {
        const std::string path = (dir / name).string();
        std::ofstream(path, std::ios::binary) << bytes;
        return path;
    };
    // An EXR header whose comment declares 512 MB and holds one byte.
    const std::string exr =
        save("comment.exr", std::string("\x76\x2f\x31\x01", 4) + le32(2) + "comments" + '\0' +
                                "string" + '\0' + le32(512u << 20) + "x" + '\0');
    EXPECT_LT(peakGrowthMiB([&] { EXPECT_THROW(readImage(exr), ImageIoError); }), 32);

    // A PNG whose 64 MB eXIf chunk is really there: skipped, not held.
    const std::string exif =
        save("exif.png", pngFile(1, 6, "\x10\x20\x30\x40",
                                 pngChunk("eXIf", "MM\0*" + std::string(64u << 20, '\0'))));
    Image read;
    EXPECT_LT(peakGrowthMiB([&] { read = readImage(exif); }), 32);
    ASSERT_EQ(read.width, 1);
    EXPECT_FLOAT_EQ(read.argb[0], 0x40 / 255.0f);
    EXPECT_FLOAT_EQ(read.argb[1], 0x10 / 255.0f);
    // The chunks that make pixels are still used: a palette's transparency.
    const std::string palette =
        save("palette.png", pngFile(2, 3, std::string("\0\1", 2),
                                    pngChunk("PLTE", std::string(6, '\xff')) +
                                        pngChunk("tRNS", std::string("\0\x80", 2))));
    read = readImage(palette);
    ASSERT_EQ(read.width, 2);
    EXPECT_EQ(read.argb[0], 0.0f);
    EXPECT_FLOAT_EQ(read.argb[4], 0x80 / 255.0f);
}
#endif

// The reader walks EXR headers itself before the library reads them; files
// with every kind of attribute the walk follows on its own (previews, string
// lists, the chunk count of multi-part files among them) still read.
TEST_F(ImageIoTest, ExrHeadersWithEveryKindOfAttributeRead) {
    const std::string path = (dir / "rich.exr").string();
    {
        Imf::Header header(3, 2);
        header.channels().insert("R", Imf::Channel(Imf::FLOAT));
        header.channels().insert("A", Imf::Channel(Imf::FLOAT));
        Imf::addComments(header, "a comment");
        Imf::addChromaticities(header, Imf::Chromaticities());
        header.insert("names", Imf::StringVectorAttribute({"one", "", "three"}));
        Imf::PreviewImage preview(4, 3);
        preview.pixel(1, 1).r = 200;
        header.setPreviewImage(preview);
        header.setName("main");
        header.setType(Imf::SCANLINEIMAGE);
        header.setChunkCount(2);
        std::vector<float> red(6, 0.5f), alpha(6, 1.0f);
        Imf::FrameBuffer fb;
        fb.insert("R", Imf::Slice(Imf::FLOAT, reinterpret_cast<char*>(red.data()), 4, 12));
        fb.insert("A", Imf::Slice(Imf::FLOAT, reinterpret_cast<char*>(alpha.data()), 4, 12));
        Imf::OutputFile file(path.c_str(), header);
        file.setFrameBuffer(fb);
        file.writePixels(2);
    }
    const Image read = readImage(path);
    ASSERT_EQ(read.width, 3);
    EXPECT_EQ(read.argb[1], 0.5f);
}

} // namespace
} // namespace refhost

#if defined(__linux__)
// Output threads are sized by the processors the process is given (a farm
// task's share of a node), not by all the machine has.
TEST(UsableProcessors, FollowTheAffinity) {
    cpu_set_t all;
    CPU_ZERO(&all);
    ASSERT_EQ(sched_getaffinity(0, sizeof all, &all), 0);
    EXPECT_EQ(refhost::usableProcessors(), CPU_COUNT(&all));
    if (CPU_COUNT(&all) < 2) {
        GTEST_SKIP() << "one processor: nothing to narrow";
    }
    int first = 0;
    while (!CPU_ISSET(first, &all)) {
        ++first;
    }
    cpu_set_t one;
    CPU_ZERO(&one);
    CPU_SET(first, &one);
    ASSERT_EQ(sched_setaffinity(0, sizeof one, &one), 0);
    const int narrowed = refhost::usableProcessors();
    ASSERT_EQ(sched_setaffinity(0, sizeof all, &all), 0);
    EXPECT_EQ(narrowed, 1);
}
#endif
