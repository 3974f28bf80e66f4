// The PNG writer: 8 or 16-bit RGBA, tagged sRGB. Rows are filtered and
// deflated in strips of a fixed number of rows, each strip on its own (so
// strips can be made at once on several threads), and joined into one zlib
// stream: each strip's deflate output ends on a byte boundary with a sync
// flush, the last with the stream's end, and the checksum of the whole is
// combined from the strips'. The strip size depends only on the row size, so
// a file's bytes are the same whatever the number of threads.
#pragma once

#include "refhost/image_io.h"

#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>

namespace refhost {

// Puts row y's R, G, B, A samples (16-bit ones big-endian) in `row`. Called
// from several threads at once, for different rows.
using PngRowFill = std::function<void(int y, std::uint8_t* row)>;

// Writes the whole file to `file`. Throws ImageIoError ("cannot write
// <path>: ...") when a write fails.
void writePngFile(std::FILE* file, const std::string& path, int width, int height, int bits,
                  const PngRowFill& fill, const ParallelFor& parallel);

} // namespace refhost
