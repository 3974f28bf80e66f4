// Where the report goes and what it says: folders, file names, the
// fallbacks to the temporary folder, and the message.
#include "crash/crash_dump.h"

#include "crash_test_support.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <ctime>
#include <fstream>
#include <string>

namespace {

using crashtest::ScratchHome;
namespace fs = std::filesystem;

const kelix::LocalTime kFifthOfMarch{2024, 3, 5, 14, 7, 9};

std::string createFile(long pid = 4242, long tid = 17) {
    kelix::DumpFileName path;
    const int fd = kelix::createDumpFile(kFifthOfMarch, pid, tid, path);
    if (fd >= 0) {
        close(fd);
    }
    return fd >= 0 ? std::string(path.c_str()) : std::string();
}

TEST(CrashDumpFile, IsNamedByApplicationTimeProcessAndThread) {
    kelix::DumpFileName name;
    ASSERT_TRUE(kelix::formatDumpFileName(name, "/logs", kFifthOfMarch, 4242, 17, 1));
    EXPECT_STREQ(name.c_str(), "/logs/Kelix_v1.0.40-20240305-140709-4242-17.dmp");
    ASSERT_TRUE(kelix::formatDumpFileName(name, "/logs", {2031, 12, 31, 0, 0, 0}, 1, 123456, 3));
    EXPECT_STREQ(name.c_str(), "/logs/Kelix_v1.0.40-20311231-000000-1-123456_3.dmp");
}

TEST(CrashDumpFile, GoesUnderTheDocumentsFolderAndNeverReplacesAnEarlierDump) {
    ScratchHome home;
    const fs::path logs = ScratchHome::logFolderUnder(home.documents());
    EXPECT_EQ(createFile(), (logs / "Kelix_v1.0.40-20240305-140709-4242-17.dmp").string());
    // The same thread again within the same second.
    EXPECT_EQ(createFile(), (logs / "Kelix_v1.0.40-20240305-140709-4242-17_2.dmp").string());
    EXPECT_EQ(createFile(), (logs / "Kelix_v1.0.40-20240305-140709-4242-17_3.dmp").string());
    EXPECT_EQ(fs::status(logs).permissions() & fs::perms::all, fs::perms::owner_all);
    EXPECT_EQ(fs::status(logs / "Kelix_v1.0.40-20240305-140709-4242-17.dmp").permissions() &
                  fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write);
}

TEST(CrashDumpFile, FollowsTheUsersDocumentsSetting) {
    ScratchHome home;
    fs::create_directories(home.home() / "Papers");
    std::ofstream(home.root() / "config" / "user-dirs.dirs")
        << "# written by xdg-user-dirs-update\nXDG_DESKTOP_DIR=\"$HOME/Desktop\"\n"
           "XDG_DOCUMENTS_DIR=\"$HOME/Papers\"\n";
    EXPECT_EQ(fs::path(createFile()).parent_path(),
              ScratchHome::logFolderUnder(home.home() / "Papers"));
}

// Each way the documents folder can fail sends the dump to the temporary folder.
TEST(CrashDumpFile, FallsBackToTheTemporaryFolder) {
    struct Case {
        const char* name;
        void (*breakDocuments)(const ScratchHome&);
    };
    const Case cases[] = {
        {"no documents folder",
         [](const ScratchHome& h) {
             fs::remove_all(h.documents());
         }},
        {"no home",
         [](const ScratchHome&) {
             unsetenv("HOME");
         }},
        {"cannot write there", // a file where the maker folder should be
         [](const ScratchHome& h) {
             std::ofstream(h.documents() / "Orrendale") << "not a folder";
         }},
        {"documents path too long for its capacity",
         [](const ScratchHome& h) {
             fs::path deep = h.home();
             while (deep.string().size() < kelix::kBaseFolderCapacity) {
                 deep /= std::string(40, 'd');
             }
             fs::create_directories(deep / "Documents");
             setenv("HOME", deep.c_str(), 1);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScratchHome home;
        c.breakDocuments(home);
        EXPECT_EQ(fs::path(createFile()).parent_path(),
                  ScratchHome::logFolderUnder(home.temporary()));
    }
}

TEST(CrashDumpFile, ATemporaryFolderTooLongForItsCapacityIsNotCut) {
    ScratchHome home;
    fs::remove_all(home.documents());
    const std::string longTmp = "/" + std::string(kelix::kBaseFolderCapacity + 10, 't');
    setenv("TMPDIR", longTmp.c_str(), 1);
    kelix::BaseFolder folder;
    kelix::temporaryFolder(folder);
    EXPECT_STREQ(folder.c_str(), "/tmp");
}

TEST(CrashDumpFile, NameThatDoesNotFitIsCutNotOverflowed) {
    const std::string logs(kelix::kDumpFileCapacity, 'x');
    kelix::DumpFileName name;
    EXPECT_FALSE(kelix::formatDumpFileName(name, logs.c_str(), kFifthOfMarch, 1, 2, 1));
    EXPECT_TRUE(name.truncated());
    EXPECT_EQ(name.size(), kelix::kDumpFileCapacity - 1);
}

TEST(CrashMessage, NamesTheFileAndTheSupportAddress) {
    kelix::CrashMessage message;
    kelix::composeCrashMessage(message, "/home/u/Documents/Orrendale/Error Logs/x.dmp");
    EXPECT_EQ(std::string(message.c_str()),
              "Kelix has encountered an unrecoverable error.\n\n"
              "Please compress the following file and contact support (" KELIX_SUPPORT_EMAIL
              "):\n\n"
              "/home/u/Documents/Orrendale/Error Logs/x.dmp");
}

TEST(CrashDumpFile, LocalTimeAgreesWithTheSystemsZone) {
    kelix::refreshLocalTimeOffset();
    const kelix::LocalTime ours = kelix::localTimeNow();
    const std::time_t now = std::time(nullptr);
    std::tm expected{};
    localtime_r(&now, &expected);
    std::tm mine{};
    mine.tm_year = ours.year - 1900;
    mine.tm_mon = ours.month - 1;
    mine.tm_mday = ours.day;
    mine.tm_hour = ours.hour;
    mine.tm_min = ours.minute;
    mine.tm_sec = ours.second;
    // Both as calendar fields; within the second or two between the readings.
    EXPECT_LE(std::labs(static_cast<long>(timegm(&mine) - timegm(&expected))), 2);
}

} // namespace
