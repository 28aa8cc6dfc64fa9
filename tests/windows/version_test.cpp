// The version resources of the shipped DLLs, read back through the system's
// GetFileVersionInfo and VerQueryValue: file and product version equal the
// project's version (KL_PROJECT_VERSION, as CMake's project() holds it), and
// the texts a file's properties show are there.
#include <gtest/gtest.h>

#include <windows.h>

#include <sstream>
#include <string>
#include <vector>

namespace {

std::wstring besideTests(const std::wstring &file) {
    wchar_t path[MAX_PATH];
    DWORD n = GetModuleFileNameW(nullptr, path, MAX_PATH);
    std::wstring dir(path, n);
    return dir.substr(0, dir.find_last_of(L"\\/") + 1) + file;
}

// The project's version as four numbers, missing parts 0.
std::vector<unsigned> projectVersion() {
    std::vector<unsigned> parts;
    std::stringstream in(KL_PROJECT_VERSION);
    std::string part;
    while (std::getline(in, part, '.')) {
        parts.push_back(unsigned(std::stoul(part)));
    }
    parts.resize(4, 0);
    return parts;
}

// The text form: at least three parts ("1.0" is "1.0.0").
std::wstring projectVersionText() {
    std::wstring text;
    std::string given = KL_PROJECT_VERSION;
    size_t dots = 0;
    for (char c : given) {
        dots += c == '.';
        text += wchar_t(c);
    }
    for (; dots < 2; ++dots) {
        text += L".0";
    }
    return text;
}

struct Shipped {
    const wchar_t *file;
    const wchar_t *description;
};

class VersionResource : public ::testing::TestWithParam<Shipped> {};

std::wstring stringValue(const std::vector<BYTE> &block, const std::wstring &name) {
    void *value = nullptr;
    UINT length = 0;
    std::wstring query = L"\\StringFileInfo\\040904B0\\" + name;
    if (!VerQueryValueW(block.data(), query.c_str(), &value, &length) || value == nullptr ||
        length == 0) {
        return L"<missing>";
    }
    return std::wstring(static_cast<const wchar_t *>(value));
}

TEST_P(VersionResource, FileAndProductVersionAreTheProjectVersion) {
    const Shipped &dll = GetParam();
    const std::wstring path = besideTests(dll.file);
    DWORD ignored = 0;
    DWORD size = GetFileVersionInfoSizeW(path.c_str(), &ignored);
    ASSERT_GT(size, 0u) << "no version resource in the DLL (error " << GetLastError() << ")";
    std::vector<BYTE> block(size);
    ASSERT_TRUE(GetFileVersionInfoW(path.c_str(), 0, size, block.data()));

    VS_FIXEDFILEINFO *fixed = nullptr;
    UINT length = 0;
    ASSERT_TRUE(VerQueryValueW(block.data(), L"\\", reinterpret_cast<void **>(&fixed), &length));
    ASSERT_EQ(length, sizeof(VS_FIXEDFILEINFO));
    EXPECT_EQ(fixed->dwSignature, 0xFEEF04BDu);
    const std::vector<unsigned> v = projectVersion();
    const std::vector<unsigned> file = {
        HIWORD(fixed->dwFileVersionMS), LOWORD(fixed->dwFileVersionMS),
        HIWORD(fixed->dwFileVersionLS), LOWORD(fixed->dwFileVersionLS)};
    const std::vector<unsigned> product = {
        HIWORD(fixed->dwProductVersionMS), LOWORD(fixed->dwProductVersionMS),
        HIWORD(fixed->dwProductVersionLS), LOWORD(fixed->dwProductVersionLS)};
    EXPECT_EQ(file, v);
    EXPECT_EQ(product, v);
    EXPECT_EQ(fixed->dwFileType, DWORD(VFT_DLL));

    EXPECT_EQ(stringValue(block, L"FileVersion"), projectVersionText());
    EXPECT_EQ(stringValue(block, L"ProductVersion"), projectVersionText());
    EXPECT_EQ(stringValue(block, L"OriginalFilename"), dll.file);
    EXPECT_EQ(stringValue(block, L"FileDescription"), dll.description);
    EXPECT_EQ(stringValue(block, L"LegalCopyright").rfind(L"Copyright (C) ", 0), 0u);
    EXPECT_NE(stringValue(block, L"ProductName"), L"<missing>");
    EXPECT_NE(stringValue(block, L"CompanyName"), L"<missing>");
}

INSTANTIATE_TEST_SUITE_P(
    ShippedDlls, VersionResource,
    ::testing::Values(Shipped{L"Kasix.dll", L"Kasix: fiscal cash-register printer driver"},
                      Shipped{L"Listar.dll", L"Listar: draft documents on system printers"},
                      Shipped{L"Korvan.dll", L"Korvan: serial link to fiscal printers"}),
    [](const ::testing::TestParamInfo<Shipped> &info) {
        std::wstring f = info.param.file;
        return std::string(f.begin(), f.begin() + long(f.find(L'.')));
    });

} // namespace
