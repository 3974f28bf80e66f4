// The crash report: a minidump file under the user's documents folder (or
// the temporary folder) and a message on standard error that names it.
//
// Where the file goes:
//   base folder   the documents folder: XDG_DOCUMENTS_DIR from
//                 $XDG_CONFIG_HOME/user-dirs.dirs (default ~/.config), else
//                 $HOME/Documents; it must exist already. When it is missing,
//                 too long, or nothing can be written under it, the
//                 temporary folder ($TMPDIR, else /tmp) is used instead.
//   maker folder  <base>/Orrendale
//   log folder    <base>/Orrendale/Error Logs
//   file          <log>/Kelix_v1.0.40-YYYYMMDD-HHMMSS-<pid>-<tid>.dmp in
//                 local time. The file is created exclusively; when the name
//                 is taken (a second fault on one thread in one second), a
//                 counter goes before ".dmp": ..-<tid>_2.dmp, _3, ...
// Folders are created owner-only (0700), the file owner-only (0600).
//
// Every function here is async-signal-safe: text is composed in FixedText
// buffers of the capacities below, files are written with direct system
// calls. A path that does not fit its capacity is cut, never overflowed, and
// a cut path is never created: the next base folder is tried instead.
#pragma once

#include "crash/bounded_text.h"
#include "crash/minidump.h"

#include <cstddef>

namespace kelix {

// Capacities in characters, terminator included (the Windows limits the
// report was designed with: MAX_PATH for the base folder).
inline constexpr std::size_t kBaseFolderCapacity = 260;
inline constexpr std::size_t kFolderCapacity = 512; // the maker and the log folder
inline constexpr std::size_t kApplicationNameCapacity = 64;
inline constexpr std::size_t kDumpFileCapacity = 512;
inline constexpr std::size_t kCrashMessageCapacity = 1024;

using BaseFolder = FixedText<kBaseFolderCapacity>;
using DumpFileName = FixedText<kDumpFileCapacity>;
using CrashMessage = FixedText<kCrashMessageCapacity>;

// What writeCrashDump answers: the guarded block is abandoned and its
// recovery runs (the value of EXCEPTION_EXECUTE_HANDLER).
inline constexpr int kExecuteHandler = 1;

struct LocalTime {
    int year = 1970, month = 1, day = 1;
    int hour = 0, minute = 0, second = 0;
};

// Local time now, async-signal-safe: UTC from the clock plus the zone offset
// that refreshLocalTimeOffset last computed (localtime_r may take locks and
// read files, so it never runs in the handler).
LocalTime localTimeNow();
// Recomputes the zone offset when the cached one is older than a minute, so
// a daylight-saving change shows within a minute. Cheap when fresh; the
// crash guard calls it on entry to every guarded region.
void refreshLocalTimeOffset();

// The documents folder (existing directory) and the temporary folder.
// False when there is none (or it does not fit `out`).
bool documentsFolder(BaseFolder& out);
void temporaryFolder(BaseFolder& out);

// "Kelix_v1.0.40".
void formatApplicationName(FixedText<kApplicationNameCapacity>& out);
// <logFolder>/<application>-YYYYMMDD-HHMMSS-<pid>-<tid>[_<counter>].dmp;
// counter 1 writes no suffix. False when the name was cut.
bool formatDumpFileName(DumpFileName& out, const char* logFolder, const LocalTime& time,
                        long processId, long threadId, int counter);

// Creates the maker and log folders under the documents folder, else the
// temporary folder, and creates the dump file there exclusively. Returns the
// open descriptor, or -1; `path` names the file (or the last name tried).
int createDumpFile(const LocalTime& time, long processId, long threadId, DumpFileName& path);

// The message naming the dump, with the support address of the build.
void composeCrashMessage(CrashMessage& out, const char* dumpFile);

// The whole report for one fault (or, with `fault` null, for the calling
// point): the dump file, then the message on standard error, once. Always
// returns kExecuteHandler; no failure stops the later steps.
int writeCrashDump(const FaultRecord* fault);

} // namespace kelix
