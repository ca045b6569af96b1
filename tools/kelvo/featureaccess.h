#pragma once
// Camera features as the tool shows and changes them: values, access modes and ranges as text,
// reads and writes that fail with one line naming the feature, and the category tree.

#include <iosfwd>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include <genapi/genapi.h>
#include <kelvo/device.h>

namespace KelvoCli {

// A failure on one feature, already worded for the user ("GainRaw: 1 is out of range 192..1023").
class CFeatureError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// One "Feature=Value" argument of `kelvo set`.
struct SAssignment {
    std::string feature;
    std::string value;
};

// Splits at the first '=', so the value may hold more; nullopt without a '=' or with an empty name.
std::optional<SAssignment> ParseAssignment(const std::string& text);

// "RW", "RO", "WO", "NA" or "NI".
const char* AccessModeText(GenApi::EAccessMode mode);

// What the node accepts, for people: "192..1023", "0..4096 in steps of 4", "1, 2, 4" for a value
// list, the available entries of an enumeration, "0, 1" for a boolean, "up to 32 characters"; a
// unit follows numbers. Empty where nothing useful can be said (commands, categories, a number
// whose limits are its type's, limits that cannot be read now).
std::string RangeText(GenApi::INode& node);

// The node map of a device; CFeatureError naming the device's serial number when it has none.
GenApi::INodeMap& NodeMapOf(Kelvo::IKelvoDevice& device);

// The node called `name`; CFeatureError "unknown feature 'name'" when the map has none.
GenApi::INode& FindFeature(GenApi::INodeMap& map, const std::string& name);

// The value of `name` as text. CFeatureError naming the feature when it is unknown, has no value,
// is not readable, or the read fails.
std::string ReadFeature(GenApi::INodeMap& map, const std::string& name);

// Writes the value text (a command executes with "1"). CFeatureError naming the feature when it
// is unknown, has no value, is locked, is not writable, the value is out of range or not of the
// feature's kind, or the write fails.
void WriteFeature(GenApi::INodeMap& map, const SAssignment& assignment);

// One row of the category tree: depth 0 for the categories of Root.
struct SFeatureRow {
    int depth = 0;
    std::string name;
    bool category = false;
    std::string value;  // "(command)" for a command; "(error: ...)" when the read failed
    std::string access; // empty for a category
    std::string range;
};

// The tree below Root in document order, each category before its features. A feature listed by
// several categories appears under each; a category is entered once only, so one listed again (or
// listing itself) shows as a row without its features. Empty when the map has no Root category.
std::vector<SFeatureRow> FeatureTree(GenApi::INodeMap& map);

// The rows as aligned columns "Feature  Value  Access  Range", the names indented by depth.
void PrintFeatureTree(const std::vector<SFeatureRow>& rows, std::ostream& out);

} // namespace KelvoCli
