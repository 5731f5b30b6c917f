// The ordered JSON tree: what nlohmann::json would merge or reorder stays
// as written, and depth is bounded.
#include "window/ordered_json.h"

#include <gtest/gtest.h>

#include <string>

#include <nlohmann/json.hpp>

namespace pixlane {
namespace {

using Type = JsonNode::Type;

// The repeated keys, "b" at the top and "x" inside "a", are the point: a map-based tree would keep
// one of each. Type follows the spelling of the number: 1 gives Unsigned, -2 gives Integer, and
// 2.50 gives Float with its text kept, since a double would lose the trailing zero.
TEST(OrderedJson, KeepsMembersInDocumentOrderWithDuplicatesAtAnyDepth) {
    const auto tree = parse_ordered_json(R"({"b": 1, "a": {"x": -2, "x": 2.50}, "b": [true, null, "s"]})");
    ASSERT_TRUE(tree.ok()) << tree.error();
    const JsonNode& root = tree.value();
    ASSERT_EQ(root.type, Type::Object);
    ASSERT_EQ(root.members.size(), 3u);
    EXPECT_EQ(root.members[0].first, "b");
    EXPECT_EQ(root.members[0].second.type, Type::Unsigned);
    EXPECT_EQ(root.members[0].second.unsigned_value, 1u);
    EXPECT_EQ(root.members[1].first, "a");
    const JsonNode& inner = root.members[1].second;
    ASSERT_EQ(inner.members.size(), 2u);
    EXPECT_EQ(inner.members[0].second.type, Type::Integer);
    EXPECT_EQ(inner.members[0].second.integer, -2);
    EXPECT_EQ(inner.members[1].second.type, Type::Float);
    EXPECT_EQ(inner.members[1].second.text, "2.50");  // as written
    const JsonNode& list = root.members[2].second;
    ASSERT_EQ(list.type, Type::Array);
    ASSERT_EQ(list.items.size(), 3u);
    EXPECT_EQ(list.items[0].type, Type::Bool);
    EXPECT_EQ(list.items[1].type, Type::Null);
    EXPECT_EQ(list.items[2].text, "s");
}

TEST(OrderedJson, ErrorsAndTheDepthBound) {
    // The text parser's bound is 128 nested arrays, so 128 brackets parse and 129 are refused.
    // Both sides of the limit are tested so that a shift by one shows up.
    const std::string deep_ok = std::string(128, '[') + std::string(128, ']');
    const std::string too_deep = std::string(129, '[') + std::string(129, ']');
    EXPECT_TRUE(parse_ordered_json(deep_ok).ok());
    const auto refused = parse_ordered_json(too_deep);
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error(), "recursion limit exceeded");

    // The value after the colon is missing. Counting from 1, the closing brace is the seventh
    // character of the text, hence column 7 in the message.
    const auto broken = parse_ordered_json(R"({"a": })");
    ASSERT_FALSE(broken.ok());
    // The library's message, without its "[json.exception.parse_error.101] " tag.
    EXPECT_TRUE(broken.error().starts_with("parse error at line 1, column 7: syntax error")) << broken.error();

    // A parsed value may be one level deeper than the text parser allows.
    EXPECT_TRUE(ordered_json_from(nlohmann::json::parse(too_deep)).ok());
    // For a parsed value 129 levels still pass and 130 are refused, with the same message as the
    // text parser.
    const auto from_value = ordered_json_from(nlohmann::json::parse(std::string(130, '[') + std::string(130, ']')));
    ASSERT_FALSE(from_value.ok());
    EXPECT_EQ(from_value.error(), "recursion limit exceeded");
}

}  // namespace
}  // namespace pixlane
