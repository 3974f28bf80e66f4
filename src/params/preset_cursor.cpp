#include "params/preset_cursor.h"

#include <cstring>

namespace kelix {
namespace {

constexpr std::size_t kHeaderSize = 8;
constexpr std::size_t kEntryHeaderSize = 8;

std::uint32_t readU32(const std::uint8_t* p) {
    return std::uint32_t(p[0]) | std::uint32_t(p[1]) << 8 | std::uint32_t(p[2]) << 16 |
           std::uint32_t(p[3]) << 24;
}

} // namespace

bool isPresetHeader(const std::uint8_t* record, std::size_t size) {
    if (record == nullptr || size < kHeaderSize) {
        return false;
    }
    const bool magic = std::memcmp(record, "QOLTA", 5) == 0 || std::memcmp(record, "QOLAT", 5) == 0;
    return magic && record[5] == 0 && record[6] == 0 && record[7] == 1;
}

PresetCursor openPresetCursor(const std::uint8_t* record, std::size_t size) {
    PresetCursor cursor;
    cursor.record = record;
    cursor.size = size;
    if (isPresetHeader(record, size)) {
        cursor.position = kHeaderSize;
        cursor.valid = true;
    }
    return cursor;
}

std::uint32_t nextPresetEntry(PresetCursor& cursor) {
    cursor.entryId = 0;
    cursor.entryLength = 0;
    cursor.payload = nullptr;
    if (!cursor.valid || cursor.record == nullptr || cursor.position >= cursor.size) {
        return 0;
    }
    const std::size_t left = cursor.size - cursor.position;
    const std::uint8_t* at = cursor.record + cursor.position;
    if (left < kEntryHeaderSize || readU32(at + 4) > left - kEntryHeaderSize) {
        cursor.valid = false; // truncated: nothing after this point can be trusted
        return 0;
    }
    cursor.entryId = readU32(at);
    cursor.entryLength = readU32(at + 4);
    cursor.payload = at + kEntryHeaderSize;
    cursor.position += kEntryHeaderSize + cursor.entryLength;
    return cursor.entryId;
}

} // namespace kelix
