// A minidump of the current process, in the layout standard debuggers and
// crash reporters read on Linux (the Windows minidump container with the
// Linux conventions: signal number as exception code, si_code as flags, ELF
// build ids as CodeView records, the raw /proc/self/maps as an extra stream).
//
// What a dump holds, in this order of streams: the thread list, the module
// list, the memory list, the exception record (when there is a fault), the
// system information, the process id and the text of /proc/self/maps.
// The thread list names only the calling thread, with its registers at the
// fault and up to 64 KiB of its stack from the stack pointer up: reading
// other threads' registers would need a ptrace helper process, which has no
// place inside a host application. The memory list holds that stack and the
// writable segments (data, bss) of the ELF object this code is linked into,
// which is what a data-segment dump of "our module" asks for.
//
// Only x86-64 register contexts are written.
#pragma once

#include <ucontext.h>

#include <cstdint>

namespace kelix {

// One processor fault, as the kernel reported it to the handler.
struct FaultRecord {
    int signal = 0;                      // SIGSEGV, SIGBUS, SIGFPE or SIGILL
    int code = 0;                        // si_code: why the kernel raised it
    std::uintptr_t address = 0;          // si_addr: the data address (SIGSEGV, SIGBUS)
                                         // or the instruction (SIGFPE, SIGILL)
    const ucontext_t* context = nullptr; // the registers at the fault
    long threadId = 0;                   // the faulting thread
};

// Stream type numbers of the container, as readers know them.
namespace minidump {
inline constexpr std::uint32_t kSignature = 0x504d444d; // "MDMP"
inline constexpr std::uint32_t kVersion = 0xa793;
inline constexpr std::uint32_t kThreadListStream = 3;
inline constexpr std::uint32_t kModuleListStream = 4;
inline constexpr std::uint32_t kMemoryListStream = 5;
inline constexpr std::uint32_t kExceptionStream = 6;
inline constexpr std::uint32_t kSystemInfoStream = 7;
inline constexpr std::uint32_t kMiscInfoStream = 15;
inline constexpr std::uint32_t kLinuxMapsStream = 0x47670009;
inline constexpr std::uint32_t kCodeViewElfSignature = 0x4270454c; // "LEpB": ELF build id follows
inline constexpr std::uint64_t kWithDataSegments = 0x1;
inline constexpr std::uint32_t kStackBytes = 64 * 1024;
} // namespace minidump

// Writes the dump into `fd` (an empty file open for writing), from offset 0.
// With `fault` null the dump has no exception record and the thread's
// registers are those of this call. Async-signal-safe: its buffers come from
// anonymous pages mapped for the call, every write is a direct system call.
// Returns false if the file could not be written completely.
bool writeMinidump(int fd, const FaultRecord* fault);

} // namespace kelix
