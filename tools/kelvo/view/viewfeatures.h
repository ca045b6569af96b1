#pragma once
// A camera's features as the page shows and changes them: the category tree with what each control
// needs (type, access, value, range, increment, entries), and writes that say why a value was refused.

#include <exception>
#include <string>

#include <genapi/genapi.h>
#include <nlohmann/json.hpp>

namespace KelvoView {

// The tree below Root in document order, one object per row: "name", "depth", "type" ("category",
// "integer", "float", "enumeration", "boolean", "command", "string" or "other"), "displayName",
// "tooltip", "visibility", and for features "access" ("RW", "RO", "WO", "NA", "NI"), "writable",
// "value" (when readable), "unit", "min", "max", "inc", "validValues" (numbers), "entries"
// (enumerations: the available entries), "maxLength" (strings), "error" (a read that failed).
nlohmann::json FeatureRows(GenApi::INodeMap& map);

// HTTP statuses of a refused write: the feature is unknown, cannot be written now, or refused the value.
inline constexpr int kStatusUnknownFeature = 404;
inline constexpr int kStatusNotWritable = 409;
inline constexpr int kStatusRefused = 422;

struct SWriteOutcome {
    int status = 200;
    std::string error;  // the camera's words when status is not 200
};

// Writes `value` (a JSON string, number or boolean; ignored for a command, which executes) to
// `name`. Never throws for anything the camera refuses.
SWriteOutcome WriteFeatureValue(GenApi::INodeMap& map, const std::string& name, const nlohmann::json& value);

// The words of an exception: a GenICam exception's description, else what().
std::string ErrorText(const std::exception& e);

}  // namespace KelvoView
