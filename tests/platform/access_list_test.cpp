// A file's access control list and alternate data streams carry over to
// the file that replaces it.
#ifdef _WIN32

#include <windows.h>
#include <aclapi.h>
#include <sddl.h>

#include <gtest/gtest.h>

#include <string>

#include "platform/platform.h"
#include "support/scratch_dir.h"

namespace pixlane::platform {
namespace {

using test::ScratchDir;

// The file's DACL as SDDL text, empty when it cannot be read.
std::wstring dacl_text(const std::filesystem::path& path) {
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (::GetNamedSecurityInfoW(path.wstring().c_str(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr,
                                nullptr, nullptr, &descriptor) != ERROR_SUCCESS) {
        return {};
    }
    LPWSTR text = nullptr;
    std::wstring result;
    if (::ConvertSecurityDescriptorToStringSecurityDescriptorW(descriptor, SDDL_REVISION_1, DACL_SECURITY_INFORMATION,
                                                               &text, nullptr)) {
        result = text;
        ::LocalFree(text);
    }
    ::LocalFree(descriptor);
    return result;
}

bool set_dacl(const std::filesystem::path& path, const wchar_t* sddl) {
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (!::ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl, SDDL_REVISION_1, &descriptor, nullptr)) {
        return false;
    }
    BOOL present = FALSE;
    BOOL defaulted = FALSE;
    PACL dacl = nullptr;
    ::GetSecurityDescriptorDacl(descriptor, &present, &dacl, &defaulted);
    std::wstring name = path.wstring();
    const DWORD error = ::SetNamedSecurityInfoW(name.data(), SE_FILE_OBJECT,
                                                DACL_SECURITY_INFORMATION | PROTECTED_DACL_SECURITY_INFORMATION,
                                                nullptr, nullptr, dacl, nullptr);
    ::LocalFree(descriptor);
    return error == ERROR_SUCCESS;
}

TEST(AccessList, ProtectedListCarriesOver) {
    ScratchDir dir;
    const auto original = dir.write("photo.png", "original");
    const auto replacement = dir.write("photo.png.tmp", "new");
    // Everyone may read, the administrators do anything; nothing inherited.
    const wchar_t* kList = L"D:P(A;;FR;;;WD)(A;;FA;;;BA)";
    if (!set_dacl(original, kList)) GTEST_SKIP() << "no access lists here";
    const std::wstring wanted = dacl_text(original);
    // Wine reads back a list made from the Unix mode bits, the one it set gone.
    if (!wanted.starts_with(L"D:P")) GTEST_SKIP() << "the list set is not kept here";
    ASSERT_NE(dacl_text(replacement), wanted);  // the test can fail

    ASSERT_TRUE(copy_extended_attributes(original, replacement).ok());
    EXPECT_EQ(dacl_text(replacement), wanted);
}

// A download's Zone.Identifier (the mark that makes the system warn before
// the file is trusted) and other programs' streams go with the picture.
TEST(AlternateStreams, NamedStreamsCarryOver) {
    ScratchDir dir;
    const auto original = dir.write("photo.png", "original");
    const auto replacement = dir.write("photo.png.tmp", "new");
    const std::string zone = "[ZoneTransfer]\r\nZoneId=3\r\n";
    {
        const HANDLE stream = ::CreateFileW((original.wstring() + L":Zone.Identifier").c_str(), GENERIC_WRITE, 0,
                                            nullptr, CREATE_ALWAYS, 0, nullptr);
        if (stream == INVALID_HANDLE_VALUE) GTEST_SKIP() << "no alternate data streams here";
        DWORD put = 0;
        ::WriteFile(stream, zone.data(), static_cast<DWORD>(zone.size()), &put, nullptr);
        ::CloseHandle(stream);
    }
    // Wine keeps no streams: the name above made a file of its own.
    bool listed = false;
    WIN32_FIND_STREAM_DATA found{};
    const HANDLE listing = ::FindFirstStreamW(original.wstring().c_str(), FindStreamInfoStandard, &found, 0);
    if (listing != INVALID_HANDLE_VALUE) {
        do {
            listed = listed || std::wstring(found.cStreamName) == L":Zone.Identifier:$DATA";
        } while (::FindNextStreamW(listing, &found));
        ::FindClose(listing);
    }
    if (!listed) GTEST_SKIP() << "streams are not listed here";

    ASSERT_TRUE(copy_extended_attributes(original, replacement).ok());
    const auto carried = test::read_all(replacement.wstring() + L":Zone.Identifier");
    EXPECT_EQ(carried, zone);
    EXPECT_EQ(test::read_all(replacement), "new");
}

}  // namespace
}  // namespace pixlane::platform

#endif
