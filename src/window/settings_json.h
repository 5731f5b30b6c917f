// The JSON form of BatchSettings, as the page sends it with the start command.
// Reading checks what a plain JSON-to-struct conversion would let slip:
// members given twice (at any depth), integers out of their range and floats
// where integers belong. Errors are one text, worded like "missing field
// `format_filter`" or "unknown variant `jpg`, expected one of `original`, ...".
#pragma once

#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "model/batch_settings.h"
#include "util/result.h"

namespace pixlane {

// Reads JSON text holding one settings object. Only this form can see
// duplicate members; a parsed nlohmann::json has already merged them.
Result<BatchSettings> settings_from_json_text(std::string_view text);

// Reads an already parsed settings object.
Result<BatchSettings> settings_from_json(const nlohmann::json& value);

// Every member written, `value` of quality only for Custom.
nlohmann::json settings_to_json(const BatchSettings& settings);

}  // namespace pixlane
