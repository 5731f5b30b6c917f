// A JSON document as a tree that keeps object members in document order,
// duplicates included: nlohmann::json keeps only the last of two members of
// the same name, so a reader that must see both reads this tree instead.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "util/result.h"

namespace pixlane {

struct JsonNode {
    // User-provided: with an implicit one, clang cannot complete
    // pair<std::string, JsonNode> (libstdc++ asks whether JsonNode is implicitly
    // default-constructible while the pair is still being defined).
    JsonNode() {}
    enum class Type : std::uint8_t { Null, Bool, Integer, Unsigned, Float, String, Array, Object };
    Type type = Type::Null;
    bool boolean = false;
    std::int64_t integer = 0;  // negative numbers (and "-0")
    std::uint64_t unsigned_value = 0;
    std::string text;  // string contents, or a float as written
    std::vector<JsonNode> items;
    std::vector<std::pair<std::string, JsonNode>> members;
};

// Parses `text`. The error is the parser's message without its
// "[json.exception...] " tag, "recursion limit exceeded" past 128 levels, or
// "invalid JSON". Running out of memory throws.
Result<JsonNode> parse_ordered_json(std::string_view text);

// The tree of an already parsed value (whose duplicates are already merged);
// "recursion limit exceeded" past 129 levels.
Result<JsonNode> ordered_json_from(const nlohmann::json& value);

}  // namespace pixlane
