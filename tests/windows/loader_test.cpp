// The serial-library loader on Windows: Korvan.dll is looked for only beside
// the component that uses it, never in the current directory or beside the
// host program, and a missing library or function is the documented failure.
//
// Each case copies a component-like DLL (loader_probe.dll) into a fresh folder
// of its own, with or without a look-alike Korvan.dll beside it, and makes
// another folder holding a planted Korvan.dll the current directory.
#include <gtest/gtest.h>

#include <windows.h>

#include <cstdint>
#include <string>

namespace {

using ProbeInit = int32_t(__stdcall *)(uint8_t, uint32_t *);
using ProbeInitSettings = int32_t(__stdcall *)(const char *, uint32_t *);
using ProbeWrite = int16_t(__stdcall *)(int32_t, uint32_t *);

constexpr uint32_t kLibraryNotFound = 0x800A0035u;
constexpr uint32_t kEntryPointNotFound = 0x800A01C5u;

std::wstring programFolder() {
    wchar_t path[MAX_PATH];
    DWORD n = GetModuleFileNameW(nullptr, path, MAX_PATH);
    std::wstring p(path, n);
    return p.substr(0, p.find_last_of(L"\\/") + 1);
}

class LoaderTest : public ::testing::Test {
protected:
    void SetUp() override {
        wchar_t tmp[MAX_PATH];
        GetTempPathW(MAX_PATH, tmp);
        root_ = std::wstring(tmp) + L"kl-loader-" + std::to_wstring(GetCurrentProcessId()) + L"-" +
                std::to_wstring(GetTickCount64()) + L"-" +
                std::to_wstring(reinterpret_cast<uintptr_t>(this)) + L"\\";
        ASSERT_TRUE(CreateDirectoryW(root_.c_str(), nullptr));
        // The planted library in the current directory.
        planted_ = folder(L"cwd");
        copy(L"korvan_planted.dll", planted_ + L"Korvan.dll");
        GetCurrentDirectoryW(MAX_PATH, savedCwd_);
        ASSERT_TRUE(SetCurrentDirectoryW(planted_.c_str()));
    }
    void TearDown() override { SetCurrentDirectoryW(savedCwd_); }

    std::wstring folder(const std::wstring &name) {
        std::wstring dir = root_ + name + L"\\";
        EXPECT_TRUE(CreateDirectoryW(dir.c_str(), nullptr));
        return dir;
    }
    void copy(const std::wstring &built, const std::wstring &to) {
        ASSERT_TRUE(CopyFileW((programFolder() + built).c_str(), to.c_str(), TRUE))
            << "copy of " << std::string(built.begin(), built.end());
    }
    // Loads a fresh copy of the probe from `dir`.
    HMODULE probe(const std::wstring &dir, const std::wstring &name) {
        copy(L"loader_probe.dll", dir + name);
        HMODULE m = LoadLibraryExW((dir + name).c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
        EXPECT_NE(m, nullptr);
        return m;
    }

    std::wstring root_;
    std::wstring planted_;
    wchar_t savedCwd_[MAX_PATH] = {};
};

TEST_F(LoaderTest, UsesTheKorvanBesideTheComponentNotTheCurrentDirectory) {
    std::wstring dir = folder(L"component");
    copy(L"korvan_lookalike.dll", dir + L"Korvan.dll");
    HMODULE m = probe(dir, L"probe_a.dll");
    ASSERT_NE(m, nullptr);
    auto init =
        reinterpret_cast<ProbeInit>(reinterpret_cast<void *>(GetProcAddress(m, "probeInitComm")));
    ASSERT_NE(init, nullptr);
    uint32_t failure = 1;
    EXPECT_EQ(init(7, &failure), 4007); // not 6007 (planted) nor the real library's answer
    EXPECT_EQ(failure, 0u);
    // The settings block reaches the same library, undecorated and __stdcall.
    auto initSettings = reinterpret_cast<ProbeInitSettings>(
        reinterpret_cast<void *>(GetProcAddress(m, "probeInitCommWithSettings")));
    ASSERT_NE(initSettings, nullptr);
    failure = 1;
    EXPECT_EQ(initSettings("KORVAN_PORT=COM3\nKORVAN_BAUD=19200\n", &failure), 4100);
    EXPECT_EQ(failure, 0u);
    EXPECT_EQ(initSettings("KORVAN_BAUD=19200", &failure), -23);
    // It is loaded by its full path from the component's folder.
    HMODULE korvan = GetModuleHandleW((dir + L"Korvan.dll").c_str());
    EXPECT_NE(korvan, nullptr);
}

TEST_F(LoaderTest, NoKorvanBesideTheComponentIsLibraryNotFoundEvenWithOneInTheCurrentDirectory) {
    std::wstring dir = folder(L"alone");
    HMODULE m = probe(dir, L"probe_c.dll");
    ASSERT_NE(m, nullptr);
    auto init =
        reinterpret_cast<ProbeInit>(reinterpret_cast<void *>(GetProcAddress(m, "probeInitComm")));
    ASSERT_NE(init, nullptr);
    uint32_t failure = 0;
    init(1, &failure);
    EXPECT_EQ(failure, kLibraryNotFound);
    // Nothing was cached: a second call fails the same way.
    failure = 0;
    init(1, &failure);
    EXPECT_EQ(failure, kLibraryNotFound);
}

TEST_F(LoaderTest, AMissingFunctionIsEntryPointNotFoundAndTheOthersStillWork) {
    std::wstring dir = folder(L"partial");
    copy(L"korvan_partial.dll", dir + L"Korvan.dll");
    HMODULE m = probe(dir, L"probe_d.dll");
    ASSERT_NE(m, nullptr);
    auto init =
        reinterpret_cast<ProbeInit>(reinterpret_cast<void *>(GetProcAddress(m, "probeInitComm")));
    auto write = reinterpret_cast<ProbeWrite>(
        reinterpret_cast<void *>(GetProcAddress(m, "probeWriteCommand")));
    ASSERT_NE(init, nullptr);
    ASSERT_NE(write, nullptr);
    auto initSettings = reinterpret_cast<ProbeInitSettings>(
        reinterpret_cast<void *>(GetProcAddress(m, "probeInitCommWithSettings")));
    ASSERT_NE(initSettings, nullptr);
    uint32_t failure = 0;
    write(5001, &failure);
    EXPECT_EQ(failure, kEntryPointNotFound);
    for (int attempt = 0; attempt < 2; ++attempt) {
        failure = 0;
        initSettings("KORVAN_PORT=COM3", &failure);
        EXPECT_EQ(failure, kEntryPointNotFound);
    }
    failure = 1;
    EXPECT_EQ(init(1, &failure), 5001);
    EXPECT_EQ(failure, 0u);
}

// The real Korvan.dll exports its four functions under their plain names, as
// the loader looks them up; a bad settings block is refused before anything
// is opened.
TEST(ShippedKorvan, ExportsEveryFunctionUndecorated) {
    HMODULE korvan = LoadLibraryExW((programFolder() + L"Korvan.dll").c_str(), nullptr,
                                    LOAD_WITH_ALTERED_SEARCH_PATH);
    ASSERT_NE(korvan, nullptr);
    for (const char *name : {"InitComm", "InitCommWithSettings", "WriteCommand", "CloseComm"}) {
        EXPECT_NE(GetProcAddress(korvan, name), nullptr) << name;
    }
    auto initSettings = reinterpret_cast<int32_t(__stdcall *)(const char *)>(
        reinterpret_cast<void *>(GetProcAddress(korvan, "InitCommWithSettings")));
    ASSERT_NE(initSettings, nullptr);
    EXPECT_EQ(initSettings("KORVAN_BAUD=9600"), -23); // no port
    EXPECT_EQ(initSettings(nullptr), -23);
    EXPECT_EQ(initSettings("KORVAN_PORT=COM250\nKORVAN_BAUD=fast"), -23);
    FreeLibrary(korvan);
}

} // namespace
