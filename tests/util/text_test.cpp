// UTF-8 and UTF-16, as paths and console text cross between them on Windows.
#include <gtest/gtest.h>

#include <string>

#include "util/text.h"

namespace pixlane {
namespace {

TEST(Utf16, ConvertsBothWaysAndReplacesWhatIsNotText) {
    struct Case {
        std::string utf8;
        std::u16string utf16;
    };
    const Case round_trips[] = {
        {"", u""},
        {"photo.jpg", u"photo.jpg"},
        {"写真/夏の海.png", u"写真/夏の海.png"},
        {"🌸x", u"\xD83C\xDF38x"},  // outside the BMP: a surrogate pair
        {"\xEF\xBF\xBD", u"\xFFFD"},
    };
    for (const Case& c : round_trips) {
        EXPECT_EQ(utf8_to_utf16(c.utf8), c.utf16) << c.utf8;
        EXPECT_EQ(utf16_to_utf8(c.utf16), c.utf8) << c.utf8;
    }
    // Unpaired surrogates and invalid UTF-8 become U+FFFD.
    EXPECT_EQ(utf16_to_utf8(std::u16string{u'a', char16_t(0xD800), u'b', char16_t(0xDC00)}),
              "a\xEF\xBF\xBD" "b\xEF\xBF\xBD");
    EXPECT_EQ(utf8_to_utf16("a\xFF\xC3"), (std::u16string{u'a', char16_t(0xFFFD), char16_t(0xFFFD)}));
    EXPECT_EQ(utf8_lossy("a\xFF\xE5\x86\x99"), "a\xEF\xBF\xBD\xE5\x86\x99");
}

TEST(PathText, ComponentsAreSeparatedBySlashes) {
    const std::filesystem::path path = path_from_utf8("写真/2026/海.png");
    const PathText text(path);
    EXPECT_EQ(text.view(), "写真/2026/海.png");
    EXPECT_EQ(path_text(path.filename()), "海.png");
    EXPECT_EQ(path_display(path.parent_path().filename()), "2026");
}

}  // namespace
}  // namespace pixlane
