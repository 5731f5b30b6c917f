// The settings reader over arbitrary text: a value or an error, never a
// crash or an escaping exception. An accepted text must read the same through
// the parsed-value entry point, and writing the settings and reading them
// back must give them again.
#include <cstdint>
#include <string_view>

#include <nlohmann/json.hpp>

#include "window/settings_json.h"
#include "fuzz_support.h"

using namespace pixlane;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const auto settings = settings_from_json_text(text);
    if (!settings) {
        fuzz::require(!settings.error().empty(), "a failure without a text");
        return 0;
    }
    const nlohmann::json parsed = nlohmann::json::parse(text, nullptr, false);
    fuzz::require(!parsed.is_discarded(), "accepted text that is not JSON");
    const auto from_value = settings_from_json(parsed);
    fuzz::require(from_value.ok() && from_value.value() == settings.value(), "the two entry points disagree");

    const auto again = settings_from_json_text(settings_to_json(settings.value()).dump());
    fuzz::require(again.ok(), "written settings are refused");
    fuzz::require(again.value() == settings.value(), "written settings read back differently");
    return 0;
}
