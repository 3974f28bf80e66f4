// The few system services the crash path needs, as direct system calls.
//
// Everything here may run inside a fault handler, on a thread whose heap,
// stdio or locale locks may be held by the code that faulted: no allocation,
// no locks, no buffered I/O. The calls go through syscall() rather than the
// libc wrappers so that a sanitizer's interceptors, which would check (and
// refuse) reads of poisoned stack or global redzones, never see them.
// Functions return the kernel's answer: a result >= 0, or -errno.
#pragma once

#include <cstddef>
#include <cstdint>

namespace kelix::sigsafe {

long openFile(const char* path, int flags, int mode);
long closeFile(int fd);
long readFile(int fd, void* buffer, std::size_t size);
long makeDirectory(const char* path, int mode);
long processId();
long threadId();
// Anonymous read-write pages, or null. Sizes are rounded up to pages by the kernel.
void* mapPages(std::size_t size);
void unmapPages(void* address, std::size_t size);

// Writes all of `size` bytes at `offset` (or at the file position when
// offset < 0). False on any failure.
bool writeAll(int fd, const void* data, std::size_t size, long long offset = -1);

// Writes `size` bytes of this process's memory starting at `address` to the
// file at `offset`; memory that cannot be read (unmapped, or a guard page) is
// written as zeros, so the file layout never depends on what was readable.
// Returns false only when the file itself could not be written.
bool writeMemory(int fd, std::uintptr_t address, std::size_t size, long long offset);

// Copies this process's memory that may be unmapped into `destination`
// without faulting. False if any byte could not be read.
bool readMemory(void* destination, std::uintptr_t address, std::size_t size);

// The value of an environment variable, read straight from `environ`
// (getenv is not on the async-signal-safe list). Null when unset.
const char* findEnvironment(const char* name);

std::size_t textLength(const char* text);
bool textStartsWith(const char* text, const char* prefix);

} // namespace kelix::sigsafe
