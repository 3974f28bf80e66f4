#include "refhost/png_writer.h"

#include <zlib.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace refhost {
namespace {

// About this much filtered data a strip: large enough that deflate loses
// little at the joins, small enough that a 1080p frame has a few dozen.
constexpr std::size_t kStripBytes = 256 * 1024;

void putBigEndian(std::uint8_t* out, std::uint32_t v) {
    out[0] = std::uint8_t(v >> 24);
    out[1] = std::uint8_t(v >> 16);
    out[2] = std::uint8_t(v >> 8);
    out[3] = std::uint8_t(v);
}

// A chunk's bytes: length, type, data, CRC of type and data.
void appendChunk(std::vector<std::uint8_t>& out, const char* type, const std::uint8_t* data,
                 std::size_t size) {
    const std::size_t at = out.size();
    out.resize(at + 12 + size);
    putBigEndian(&out[at], std::uint32_t(size));
    std::memcpy(&out[at + 4], type, 4);
    if (size > 0) {
        std::memcpy(&out[at + 8], data, size);
    }
    const uLong crc = crc32(0L, &out[at + 4], uInt(size + 4));
    putBigEndian(&out[at + 8 + size], std::uint32_t(crc));
}

// How far a filtered byte is from zero, as a signed value: the measure of a
// filter's fit (the smallest sum wins, as in libpng's own choice).
inline unsigned cost(std::uint8_t v) {
    return v < 128 ? v : 256u - v;
}

// The four filters of bytes [from, n) of a row, and the costs of the row as
// it is and through each added to sums[0..4]. The left and upper-left
// neighbours of the first pixel (First) are zeros.
template <bool First>
void filterSpan(const std::uint8_t* __restrict prev, const std::uint8_t* __restrict cur,
                std::size_t from, std::size_t n, std::size_t bpp, std::uint8_t* __restrict sub,
                std::uint8_t* __restrict up, std::uint8_t* __restrict avg,
                std::uint8_t* __restrict pae, unsigned* sums) {
    unsigned s0 = 0, s1 = 0, s2 = 0, s3 = 0, s4 = 0;
    for (std::size_t i = from; i < n; ++i) {
        const int x = cur[i];
        const int a = First ? 0 : cur[i - bpp];
        const int b = prev[i];
        const int c = First ? 0 : prev[i - bpp];
        const int pa = std::abs(b - c);
        const int pb = std::abs(a - c);
        const int pc = std::abs(a + b - 2 * c);
        const int predicted = pa <= pb && pa <= pc ? a : pb <= pc ? b : c;
        const std::uint8_t fs = std::uint8_t(x - a);
        const std::uint8_t fu = std::uint8_t(x - b);
        const std::uint8_t fa = std::uint8_t(x - ((a + b) >> 1));
        const std::uint8_t fp = std::uint8_t(x - predicted);
        sub[i] = fs;
        up[i] = fu;
        avg[i] = fa;
        pae[i] = fp;
        s0 += cost(std::uint8_t(x));
        s1 += cost(fs);
        s2 += cost(fu);
        s3 += cost(fa);
        s4 += cost(fp);
    }
    sums[0] += s0;
    sums[1] += s1;
    sums[2] += s2;
    sums[3] += s3;
    sums[4] += s4;
}

// Filters `cur` (with `prev` the row above it, zeros above the first) into
// out[0] (the filter type) and out[1..]: whichever of the five filters gives
// the smallest sum of costs, the first of them on a tie.
void filterRow(const std::uint8_t* prev, const std::uint8_t* cur, std::size_t n, std::size_t bpp,
               std::array<std::vector<std::uint8_t>, 4>& scratch, std::uint8_t* out) {
    std::uint8_t* sub = scratch[0].data();
    std::uint8_t* up = scratch[1].data();
    std::uint8_t* avg = scratch[2].data();
    std::uint8_t* pae = scratch[3].data();
    unsigned sums[5] = {0, 0, 0, 0, 0};
    filterSpan<true>(prev, cur, 0, std::min(bpp, n), bpp, sub, up, avg, pae, sums);
    filterSpan<false>(prev, cur, std::min(bpp, n), n, bpp, sub, up, avg, pae, sums);
    int best = 0;
    for (int f = 1; f < 5; ++f) {
        if (sums[f] < sums[best]) {
            best = f;
        }
    }
    out[0] = std::uint8_t(best);
    std::memcpy(out + 1, best == 0 ? cur : scratch[best - 1].data(), n);
}

// One strip's part of the file: its IDAT chunk (the zlib header in front of
// the first), and the checksum and length of its filtered rows.
struct Strip {
    std::vector<std::uint8_t> chunk;
    uLong adler = 0;
    std::size_t length = 0;
};

// What a thread needs to make strips, kept from strip to strip: a frame has
// dozens, and fresh buffers of this size would each be new pages to fault in.
struct StripScratch {
    std::vector<std::uint8_t> prev, cur, filtered, deflated;
    std::array<std::vector<std::uint8_t>, 4> filters;
    z_stream z{};
    bool zReady = false;
    StripScratch() = default;
    StripScratch(const StripScratch&) = delete;
    StripScratch& operator=(const StripScratch&) = delete;
    ~StripScratch() {
        if (zReady) {
            deflateEnd(&z);
        }
    }
    // Raw deflate at the fastest level, as libpng was asked for; the zlib
    // header and checksum are the file's, written around the strips.
    z_stream& stream() {
        if (!zReady) {
            if (deflateInit2(&z, 1, Z_DEFLATED, -15, 8, Z_FILTERED) != Z_OK) {
                throw std::bad_alloc();
            }
            zReady = true;
        } else if (deflateReset(&z) != Z_OK) {
            throw std::bad_alloc();
        }
        return z;
    }
};

void deflateStrip(StripScratch& scratch, std::size_t size, bool first, bool last, Strip& strip) {
    z_stream& z = scratch.stream();
    std::vector<std::uint8_t>& out = scratch.deflated;
    out.resize(std::max(out.size(), std::size_t(deflateBound(&z, uLong(size))) + 16));
    z.next_in = scratch.filtered.data();
    z.avail_in = uInt(size);
    std::size_t used = 0;
    for (;;) {
        if (used == out.size()) {
            out.resize(out.size() * 2);
        }
        z.next_out = out.data() + used;
        z.avail_out = uInt(out.size() - used);
        const int rc = deflate(&z, last ? Z_FINISH : Z_SYNC_FLUSH);
        used = out.size() - z.avail_out;
        if (last ? rc == Z_STREAM_END : (rc == Z_OK && z.avail_out > 0 && z.avail_in == 0)) {
            break;
        }
        if (rc != Z_OK && rc != Z_BUF_ERROR) {
            throw std::bad_alloc();
        }
    }
    // deflate, 32K window, the fastest level (a multiple of 31 with the byte before)
    const std::uint8_t zlibHeader[2] = {0x78, 0x01};
    const std::size_t head = first ? 2 : 0;
    std::vector<std::uint8_t>& chunk = strip.chunk;
    chunk.resize(12 + head + used);
    putBigEndian(&chunk[0], std::uint32_t(head + used));
    std::memcpy(&chunk[4], "IDAT", 4);
    std::memcpy(&chunk[8], zlibHeader, head);
    std::memcpy(&chunk[8 + head], out.data(), used);
    putBigEndian(&chunk[8 + head + used],
                 std::uint32_t(crc32(0L, &chunk[4], uInt(head + used + 4))));
    strip.adler = adler32(1L, scratch.filtered.data(), uInt(size));
    strip.length = size;
}

} // namespace

void writePngFile(std::FILE* file, const std::string& path, int width, int height, int bits,
                  const PngRowFill& fill, const ParallelFor& parallel) {
    const std::size_t bpp = std::size_t(4) * (bits / 8);
    const std::size_t rowBytes = std::size_t(width) * bpp;
    const int stripRows = int(std::clamp<std::size_t>(kStripBytes / (rowBytes + 1), 1, 1 << 20));
    const int strips = (height + stripRows - 1) / stripRows;
    std::vector<Strip> parts(static_cast<std::size_t>(strips));
    parallel(strips, [&](int s) {
        thread_local StripScratch scratch;
        const int y0 = s * stripRows;
        const int y1 = std::min(height, y0 + stripRows);
        scratch.prev.assign(rowBytes, 0);
        scratch.cur.resize(rowBytes);
        for (auto& v : scratch.filters) {
            v.resize(rowBytes);
        }
        if (y0 > 0) {
            fill(y0 - 1, scratch.prev.data());
        }
        const std::size_t size = std::size_t(y1 - y0) * (rowBytes + 1);
        scratch.filtered.resize(std::max(scratch.filtered.size(), size));
        for (int y = y0; y < y1; ++y) {
            fill(y, scratch.cur.data());
            filterRow(scratch.prev.data(), scratch.cur.data(), rowBytes, bpp, scratch.filters,
                      scratch.filtered.data() + std::size_t(y - y0) * (rowBytes + 1));
            scratch.prev.swap(scratch.cur);
        }
        deflateStrip(scratch, size, s == 0, s == strips - 1, parts[std::size_t(s)]);
    });

    std::vector<std::uint8_t> head = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    std::uint8_t ihdr[13];
    putBigEndian(ihdr, std::uint32_t(width));
    putBigEndian(ihdr + 4, std::uint32_t(height));
    ihdr[8] = std::uint8_t(bits);
    ihdr[9] = 6;  // RGBA
    ihdr[10] = 0; // deflate
    ihdr[11] = 0; // adaptive filtering
    ihdr[12] = 0; // not interlaced
    appendChunk(head, "IHDR", ihdr, sizeof ihdr);
    // The values are display-referred sRGB, perceptual intent; with the gAMA
    // and cHRM chunks that readers without sRGB support fall back on (the
    // sRGB standard's values, in units of 1/100000).
    std::uint8_t gama[4];
    putBigEndian(gama, 45455);
    appendChunk(head, "gAMA", gama, sizeof gama);
    const std::uint8_t intent = 0;
    appendChunk(head, "sRGB", &intent, 1);
    const std::uint32_t primaries[8] = {31270, 32900, 64000, 33000, 30000, 60000, 15000, 6000};
    std::uint8_t chrm[32];
    for (int i = 0; i < 8; ++i) {
        putBigEndian(chrm + 4 * i, primaries[i]);
    }
    appendChunk(head, "cHRM", chrm, sizeof chrm);

    uLong adler = 1L;
    for (const Strip& p : parts) {
        adler = adler32_combine(adler, p.adler, z_off_t(p.length));
    }
    std::vector<std::uint8_t> tail;
    std::uint8_t sum[4];
    putBigEndian(sum, std::uint32_t(adler));
    appendChunk(tail, "IDAT", sum, sizeof sum);
    appendChunk(tail, "IEND", nullptr, 0);

    auto put = [&](const std::vector<std::uint8_t>& bytes) {
        if (std::fwrite(bytes.data(), 1, bytes.size(), file) != bytes.size()) {
            throw ImageIoError("cannot write " + path + ": " + std::strerror(errno));
        }
    };
    put(head);
    for (const Strip& p : parts) {
        put(p.chunk);
    }
    put(tail);
}

} // namespace refhost
