// The temporary folder: fresh, private to its owner, under $TMPDIR, removed
// with everything in it (kept when asked).
#include "support/setting_guard.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <system_error>

namespace {

namespace fs = std::filesystem;
using test_support::SettingGuard;
using test_support::TempDir;

TEST(TempDir, IsAFreshPrivateFolderRemovedWithEverythingInIt) {
    SettingGuard keep("TEST_KEEP_TEMP", nullptr);
    TempDir outside("support-outside");
    std::ofstream(outside / "file") << "kept";
    fs::path first, second;
    {
        TempDir a("support-test");
        TempDir b("support-test");
        first = a.path();
        second = b.path();
        EXPECT_NE(first, second);
        EXPECT_EQ(first.parent_path(), fs::temp_directory_path());
        EXPECT_EQ(first.filename().string().rfind("support-test-", 0), 0u) << first;
        struct stat st {};
        ASSERT_EQ(::stat(first.c_str(), &st), 0);
        EXPECT_TRUE(S_ISDIR(st.st_mode));
        EXPECT_EQ(st.st_mode & 07777, 0700u);
        EXPECT_EQ(st.st_uid, ::geteuid());
        EXPECT_TRUE(fs::is_empty(first));

        fs::create_directories(a / "deep/er");
        std::ofstream(a / "deep/er/file") << "bytes";
        fs::create_directory_symlink(outside.path(), a / "link"); // removed, not followed
        EXPECT_EQ(a / "deep", first / "deep");
    }
    EXPECT_FALSE(fs::exists(first));
    EXPECT_FALSE(fs::exists(second));
    EXPECT_TRUE(fs::exists(outside / "file"));
}

TEST(TempDir, FollowsTmpdirAndFailsLoudlyWhereNoFolderCanBeMade) {
    SettingGuard keep("TEST_KEEP_TEMP", nullptr);
    TempDir outer("support-outer");
    {
        SettingGuard tmpdir("TMPDIR", outer.path().c_str());
        TempDir inner("support-inner");
        EXPECT_EQ(inner.path().parent_path(), outer.path());
    }
    EXPECT_TRUE(fs::is_empty(outer.path()));

    SettingGuard tmpdir("TMPDIR", (outer / "none").c_str());
    EXPECT_THROW(TempDir("support-none"), std::system_error);
}

TEST(TempDir, IsKeptWhenAsked) {
    fs::path kept;
    {
        SettingGuard keep("TEST_KEEP_TEMP", "1");
        TempDir d("support-kept");
        kept = d.path();
        std::ofstream(d / "file") << "bytes";
    }
    EXPECT_TRUE(fs::exists(kept / "file"));
    fs::remove_all(kept);
}

} // namespace
