#include "crash/crash_dump.h"

#include "crash/signal_safe.h"
#include "resources/version.h"

#include <fcntl.h>
#include <time.h>

#include <atomic>
#include <cerrno>
#include <climits>

#ifndef KELIX_SUPPORT_EMAIL
#error "KELIX_SUPPORT_EMAIL must be set by the build"
#endif

namespace kelix {
namespace {

constexpr const char* kMakerFolder = "/Orrendale";
constexpr const char* kLogFolder = "/Orrendale/Error Logs";
constexpr int kFolderMode = 0700;
constexpr int kFileMode = 0600;
// More dumps than this from one thread in one second means something loops;
// stop looking for a free name.
constexpr int kMaxNameCounter = 1000;
constexpr long kOffsetLifetimeSeconds = 60;
// user-dirs.dirs is a few hundred bytes; a longer one is read in part.
constexpr std::size_t kUserDirsBytes = 4096;
constexpr std::size_t kConfigFileCapacity = 512;

std::atomic<long> gUtcOffsetSeconds{0};
std::atomic<long long> gOffsetComputedAt{LLONG_MIN};

// Civil date from days since 1970-01-01 (Howard Hinnant's civil_from_days).
void civilFromDays(long long days, LocalTime& t) {
    const long long z = days + 719468;
    const long long era = (z >= 0 ? z : z - 146096) / 146097;
    const long long doe = z - era * 146097;
    const long long yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const long long doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const long long mp = (5 * doy + 2) / 153;
    const long long day = doy - (153 * mp + 2) / 5 + 1;
    const long long month = mp < 10 ? mp + 3 : mp - 9;
    t.year = static_cast<int>(yoe + era * 400 + (month <= 2 ? 1 : 0));
    t.month = static_cast<int>(month);
    t.day = static_cast<int>(day);
}

bool isDirectory(const char* path) {
    const long fd = sigsafe::openFile(path, O_RDONLY | O_DIRECTORY | O_CLOEXEC, 0);
    if (fd < 0) {
        return false;
    }
    sigsafe::closeFile(static_cast<int>(fd));
    return true;
}

// XDG_DOCUMENTS_DIR="$HOME/Documents" or ="/absolute/path", with backslash
// escapes inside the quotes; anything else leaves `out` empty.
void readXdgDocuments(const char* file, const char* home, BaseFolder& out) {
    const long fd = sigsafe::openFile(file, O_RDONLY | O_CLOEXEC, 0);
    if (fd < 0) {
        return;
    }
    char text[kUserDirsBytes];
    std::size_t length = 0;
    for (;;) {
        const long n =
            sigsafe::readFile(static_cast<int>(fd), text + length, sizeof(text) - length);
        if (n <= 0) {
            break;
        }
        length += static_cast<std::size_t>(n);
    }
    sigsafe::closeFile(static_cast<int>(fd));

    constexpr const char* key = "XDG_DOCUMENTS_DIR=\"";
    const std::size_t keyLength = sigsafe::textLength(key);
    std::size_t at = 0;
    while (at < length) {
        std::size_t eol = at;
        while (eol < length && text[eol] != '\n') {
            ++eol;
        }
        std::size_t p = at;
        while (p < eol && (text[p] == ' ' || text[p] == '\t')) {
            ++p;
        }
        std::size_t k = 0;
        while (k < keyLength && p + k < eol && text[p + k] == key[k]) {
            ++k;
        }
        if (k == keyLength) {
            p += keyLength;
            out.clear();
            if (eol - p >= 5 && sigsafe::textStartsWith(text + p, "$HOME") &&
                (text[p + 5] == '/' || text[p + 5] == '"')) {
                if (home == nullptr || home[0] != '/') {
                    return;
                }
                out.append(home);
                p += 5;
            } else if (p >= eol || text[p] != '/') {
                return;
            }
            bool closed = false;
            for (; p < eol; ++p) {
                if (text[p] == '\\' && p + 1 < eol) {
                    out.appendChar(text[++p]);
                } else if (text[p] == '"') {
                    closed = true;
                    break;
                } else {
                    out.appendChar(text[p]);
                }
            }
            if (!closed) {
                out.clear();
            }
            return;
        }
        at = eol + 1;
    }
}

// "/tmp/" and "/tmp" name the same folder; drop the trailing slashes so the
// names built on it read cleanly.
void dropTrailingSlashes(BaseFolder& folder) {
    BaseFolder trimmed;
    std::size_t length = folder.size();
    while (length > 1 && folder.c_str()[length - 1] == '/') {
        --length;
    }
    trimmed.append(folder.c_str(), length);
    folder = trimmed;
}

} // namespace

void refreshLocalTimeOffset() {
    timespec now{};
    clock_gettime(CLOCK_REALTIME_COARSE, &now);
    const long long computedAt = gOffsetComputedAt.load(std::memory_order_relaxed);
    if (computedAt != LLONG_MIN && now.tv_sec - computedAt < kOffsetLifetimeSeconds &&
        now.tv_sec >= computedAt) {
        return;
    }
    const time_t seconds = now.tv_sec;
    tm local{};
    if (localtime_r(&seconds, &local) != nullptr) {
        gUtcOffsetSeconds.store(local.tm_gmtoff, std::memory_order_relaxed);
    }
    gOffsetComputedAt.store(now.tv_sec, std::memory_order_relaxed);
}

LocalTime localTimeNow() {
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    const long long seconds =
        static_cast<long long>(now.tv_sec) + gUtcOffsetSeconds.load(std::memory_order_relaxed);
    long long days = seconds / 86400;
    long long rest = seconds % 86400;
    if (rest < 0) {
        rest += 86400;
        --days;
    }
    LocalTime t;
    civilFromDays(days, t);
    t.hour = static_cast<int>(rest / 3600);
    t.minute = static_cast<int>(rest / 60 % 60);
    t.second = static_cast<int>(rest % 60);
    return t;
}

bool documentsFolder(BaseFolder& out) {
    out.clear();
    const char* home = sigsafe::findEnvironment("HOME");
    const bool homeUsable = home != nullptr && home[0] == '/';
    FixedText<kConfigFileCapacity> userDirs;
    const char* configHome = sigsafe::findEnvironment("XDG_CONFIG_HOME");
    if (configHome != nullptr && configHome[0] == '/') {
        userDirs.append(configHome);
    } else if (homeUsable) {
        userDirs.append(home).append("/.config");
    }
    if (!userDirs.empty()) {
        userDirs.append("/user-dirs.dirs");
        if (!userDirs.truncated()) {
            readXdgDocuments(userDirs.c_str(), home, out);
        }
    }
    if (out.empty() && homeUsable) {
        out.append(home).append("/Documents");
    }
    if (out.empty() || out.truncated() || !isDirectory(out.c_str())) {
        out.clear();
        return false;
    }
    dropTrailingSlashes(out);
    return true;
}

void temporaryFolder(BaseFolder& out) {
    out.clear();
    const char* tmp = sigsafe::findEnvironment("TMPDIR");
    if (tmp != nullptr && tmp[0] == '/') {
        out.append(tmp);
    }
    if (out.empty() || out.truncated()) {
        out.clear();
        out.append("/tmp");
    }
    dropTrailingSlashes(out);
}

void formatApplicationName(FixedText<kApplicationNameCapacity>& out) {
    out.clear();
    out.append(kEffectName)
        .append("_v")
        .appendDecimal(kVersionMajor)
        .appendChar('.')
        .appendDecimal(kVersionMinor)
        .appendChar('.')
        .appendDecimal(kVersionBuild);
}

bool formatDumpFileName(DumpFileName& out, const char* logFolder, const LocalTime& time,
                        long processId, long threadId, int counter) {
    FixedText<kApplicationNameCapacity> application;
    formatApplicationName(application);
    out.clear();
    out.append(logFolder)
        .appendChar('/')
        .append(application.c_str())
        .appendChar('-')
        .appendDecimal(time.year, 4)
        .appendDecimal(time.month, 2)
        .appendDecimal(time.day, 2)
        .appendChar('-')
        .appendDecimal(time.hour, 2)
        .appendDecimal(time.minute, 2)
        .appendDecimal(time.second, 2)
        .appendChar('-')
        .appendDecimal(processId)
        .appendChar('-')
        .appendDecimal(threadId);
    if (counter > 1) {
        out.appendChar('_').appendDecimal(counter);
    }
    out.append(".dmp");
    return !out.truncated();
}

int createDumpFile(const LocalTime& time, long processId, long threadId, DumpFileName& path) {
    path.clear();
    BaseFolder bases[2];
    int baseCount = documentsFolder(bases[0]) ? 1 : 0;
    temporaryFolder(bases[baseCount++]);

    for (int b = 0; b < baseCount; ++b) {
        FixedText<kFolderCapacity> maker, logs;
        maker.append(bases[b].c_str()).append(kMakerFolder);
        logs.append(bases[b].c_str()).append(kLogFolder);
        if (maker.truncated() || logs.truncated()) {
            continue;
        }
        // Either may exist already; only the file's creation decides.
        sigsafe::makeDirectory(maker.c_str(), kFolderMode);
        sigsafe::makeDirectory(logs.c_str(), kFolderMode);
        for (int counter = 1; counter <= kMaxNameCounter; ++counter) {
            const bool fits =
                formatDumpFileName(path, logs.c_str(), time, processId, threadId, counter);
            if (!fits) {
                break;
            }
            // Exclusive: never replaces an earlier dump, never follows a link.
            const long fd =
                sigsafe::openFile(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, kFileMode);
            if (fd >= 0) {
                return static_cast<int>(fd);
            }
            if (fd != -EEXIST) {
                break;
            }
        }
    }
    return -1;
}

void composeCrashMessage(CrashMessage& out, const char* dumpFile) {
    out.clear();
    out.append(kEffectName)
        .append(" has encountered an unrecoverable error.\n\n"
                "Please compress the following file and contact support (")
        .append(KELIX_SUPPORT_EMAIL)
        .append("):\n\n")
        .append(dumpFile);
}

int writeCrashDump(const FaultRecord* fault) {
    const LocalTime time = localTimeNow();
    const long processId = sigsafe::processId();
    const long threadId =
        fault != nullptr && fault->threadId != 0 ? fault->threadId : sigsafe::threadId();
    DumpFileName path;
    const int fd = createDumpFile(time, processId, threadId, path);
    if (fd >= 0) {
        writeMinidump(fd, fault);
        sigsafe::closeFile(fd);
    }
    CrashMessage message;
    composeCrashMessage(message, path.c_str());
    // One write, so that two threads' messages do not interleave.
    FixedText<kCrashMessageCapacity + 1> line;
    line.append(message.c_str()).appendChar('\n');
    sigsafe::writeAll(2, line.c_str(), line.size());
    return kExecuteHandler;
}

} // namespace kelix
