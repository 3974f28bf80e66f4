// Reading a tagged-entry preset record (layout in params/preset_records.h).
//
// The cursor never reads outside [record, record + size): an entry whose
// header or payload would run past the end stops the reader there, so a
// damaged or foreign record can be fed in safely.
#pragma once

#include <cstddef>
#include <cstdint>

namespace kelix {

struct PresetCursor {
    const std::uint8_t* record = nullptr;
    std::size_t size = 0;
    std::size_t position = 0;
    bool valid = false; // the header was accepted
    // The entry last read; payload is null when there is none.
    std::uint32_t entryId = 0;
    std::uint32_t entryLength = 0;
    const std::uint8_t* payload = nullptr;
};

// True when the first eight bytes are "QOLTA" or "QOLAT" followed by 0, 0, 1.
bool isPresetHeader(const std::uint8_t* record, std::size_t size);

// A cursor on `record` of `size` bytes: valid and placed after the header
// when the header is accepted, else invalid (it then reads nothing).
PresetCursor openPresetCursor(const std::uint8_t* record, std::size_t size);

// The next entry's parameter id, with the cursor's entry fields set; 0 when
// there is none (end of record, invalid cursor, or an entry that would run
// past the end, which also invalidates the cursor).
std::uint32_t nextPresetEntry(PresetCursor& cursor);

} // namespace kelix
