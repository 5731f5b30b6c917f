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

TEST(EscapeControls, ControlsAndReorderingMarksBecomeVisibleEscapes) {
    using namespace std::string_literals;
    struct Case {
        std::string text;
        std::string shown;
    };
    const Case cases[] = {
        {"a\nb\rc\td", "a\\nb\\rc\\td"},
        {"\x1b[2J\x07\x7f"s + '\0', "\\x1b[2J\\x07\\x7f\\x00"},
        {"\u0080\u009b\u009f", "\\u0080\\u009b\\u009f"},
        {"\u202a\u202e\u2066\u2069", "\\u202a\\u202e\\u2066\\u2069"},
        // Neighbours of the escaped ranges, backslashes, and bytes that are
        // not UTF-8 stay as they are.
        {" ~\u00a0\u2029\u202f\u2065\u206a", " ~\u00a0\u2029\u202f\u2065\u206a"},
        {"C:\\写真\\a.png", "C:\\写真\\a.png"},
        {"a\xFF\xC2\n", "a\xFF\xC2\\n"},
    };
    for (const Case& c : cases) EXPECT_EQ(escape_controls(c.text), c.shown) << c.shown;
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
