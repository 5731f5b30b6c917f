/*
 * Checks that extension lookup ignores case and finds none in ".png" alone.
 */
#include <gtest/gtest.h>

#include "optimizer/image_format.h"

TEST(ImageFormat, ExtensionDecidesFormat) {
    EXPECT_EQ(pixlane::format_from_extension("a/PHOTO.JFIF"), pixlane::ImageFormat::Jpeg);
    EXPECT_FALSE(pixlane::format_from_extension("a/.png").has_value());
}
