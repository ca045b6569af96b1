/*
 * Turns a device's node map into JSON rows for the page and applies single writes coming back from
 * it. FeatureRows walks the category tree and builds one row per node, adding limits, entries and
 * the current value according to the node's interface type; a failed read ends up inside its own
 * row, so the other rows still arrive. WriteFeatureValue goes the other way: it reduces the JSON
 * value to text, hands that to the KelvoCli writer and turns an exception into an HTTP status. No
 * state is kept here between calls.
 */
#include "viewfeatures.h"

#include <charconv>
#include <cstdint>
#include <limits>

#include <genapi/exceptions.h>

#include "featureaccess.h"

namespace KelvoView {

namespace {

using nlohmann::json;

const char* TypeName(GenApi::EInterfaceType type) {
    switch (type) {
        case GenApi::intfICategory:
            return "category";
        case GenApi::intfIInteger:
            return "integer";
        case GenApi::intfIFloat:
            return "float";
        case GenApi::intfIEnumeration:
            return "enumeration";
        case GenApi::intfIBoolean:
            return "boolean";
        case GenApi::intfICommand:
            return "command";
        case GenApi::intfIString:
            return "string";
        default:
            return "other";
    }
}

const char* VisibilityName(GenApi::EVisibility visibility) {
    switch (visibility) {
        case GenApi::Beginner:
            return "Beginner";
        case GenApi::Expert:
            return "Expert";
        case GenApi::Guru:
            return "Guru";
        default:
            return "Invisible";
    }
}

// Limits and steps of an integer; a limit that is only the type's own is left out.
void AddIntegerDetails(GenApi::IInteger& integer, json& row) {
    const GenApi::int64_autovector_t valid = integer.GetListOfValidValues(true);
    if (!valid.empty()) row["validValues"] = std::vector<int64_t>(valid.begin(), valid.end());
    if (integer.GetMin() != INT64_MIN) row["min"] = integer.GetMin();
    if (integer.GetMax() != INT64_MAX) row["max"] = integer.GetMax();
    // A step is sent only when one fixed increment applies; an integer limited to a list is
    // described by validValues instead.
    if (integer.GetIncMode() == GenApi::fixedIncrement) row["inc"] = integer.GetInc();
    row["unit"] = integer.GetUnit().str();
}

void AddFloatDetails(GenApi::IFloat& number, json& row) {
    const GenApi::double_autovector_t valid = number.GetListOfValidValues(true);
    if (!valid.empty()) row["validValues"] = std::vector<double>(valid.begin(), valid.end());
    // lowest() is the most negative double. numeric_limits<double>::min() would be the smallest
    // positive normal value and would not match an unbounded minimum.
    if (number.GetMin() != std::numeric_limits<double>::lowest()) row["min"] = number.GetMin();
    if (number.GetMax() != std::numeric_limits<double>::max()) row["max"] = number.GetMax();
    // HasInc comes first because a float feature may have no increment at all, and then there is
    // nothing to ask for.
    if (number.HasInc() && number.GetIncMode() == GenApi::fixedIncrement) row["inc"] = number.GetInc();
    row["unit"] = number.GetUnit().str();
}

void AddEntries(GenApi::IEnumeration& enumeration, json& row) {
    GenApi::NodeList_t entries;
    enumeration.GetEntries(entries);
    json list = json::array();
    for (GenApi::INode* node : entries) {
        // The list holds plain nodes, so each is cast to its entry interface. Entries not
        // available now are dropped, which keeps the page from offering a choice the camera would
        // not take at present.
        auto* entry = dynamic_cast<GenApi::IEnumEntry*>(node);
        if (entry == nullptr || !GenApi::IsAvailable(node->GetAccessMode())) continue;
        list.push_back({{"name", entry->GetSymbolic().str()}, {"displayName", node->GetDisplayName().str()}});
    }
    row["entries"] = std::move(list);
}

// The value in its JSON kind: numbers as numbers, a boolean as true or false, the rest as text.
json Value(GenApi::INode& node) {
    switch (node.GetPrincipalInterfaceType()) {
        case GenApi::intfIInteger:
            return dynamic_cast<GenApi::IInteger&>(node).GetValue();
        case GenApi::intfIFloat:
            return dynamic_cast<GenApi::IFloat&>(node).GetValue();
        case GenApi::intfIBoolean:
            return dynamic_cast<GenApi::IBoolean&>(node).GetValue();
        default:
            // A reference cast that does not fit throws std::bad_cast, which Row catches and
            // reports in the row like any failed read.
            return dynamic_cast<GenApi::IValue&>(node).ToString().str();
    }
}

json Row(GenApi::INode& node, int depth) {
    const GenApi::EInterfaceType type = node.GetPrincipalInterfaceType();
    json row = {{"name", node.GetName().str()},
                {"depth", depth},
                {"type", TypeName(type)},
                {"displayName", node.GetDisplayName().str()},
                {"tooltip", node.GetToolTip().str()},
                {"visibility", VisibilityName(node.GetVisibility())}};
    // A category carries no access or value, so its row ends here and the page gets only the
    // heading's fields.
    if (type == GenApi::intfICategory) return row;
    const GenApi::EAccessMode mode = node.GetAccessMode();
    row["access"] = KelvoCli::AccessModeText(mode);
    row["writable"] = GenApi::IsWritable(mode);
    // Fields are added one by one, so those set before a failure stay. If GetMax throws after
    // "min" was stored, the row keeps "min", gains "error" and has no "value".
    try {
        // Limits can depend on other features (OffsetX on Width); a map may fail to evaluate them now.
        if (GenApi::IsReadable(mode) || GenApi::IsWritable(mode)) {
            if (type == GenApi::intfIInteger)
                AddIntegerDetails(dynamic_cast<GenApi::IInteger&>(node), row);
            else if (type == GenApi::intfIFloat)
                AddFloatDetails(dynamic_cast<GenApi::IFloat&>(node), row);
            else if (type == GenApi::intfIEnumeration)
                AddEntries(dynamic_cast<GenApi::IEnumeration&>(node), row);
            else if (type == GenApi::intfIString)
                row["maxLength"] = dynamic_cast<GenApi::IString&>(node).GetMaxLength();
        }
        // A write-only feature gets its limits above but no value. The pointer form of the cast
        // gives null for a node without a value interface, where the reference form would throw.
        if (GenApi::IsReadable(mode) && type != GenApi::intfICommand && dynamic_cast<GenApi::IValue*>(&node))
            row["value"] = Value(node);
    } catch (const std::exception& e) {
        row["error"] = ErrorText(e);
    }
    return row;
}

std::string NumberText(const json& value) {
    // The unsigned test must come first, because nlohmann also answers true to is_number_integer
    // for unsigned numbers. Read as int64_t, 18446744073709551615 would become -1.
    if (value.is_number_unsigned()) return std::to_string(value.get<uint64_t>());
    if (value.is_number_integer()) return std::to_string(value.get<int64_t>());
    char buffer[64];
    // to_chars writes the shortest text that reads back as the same double, whatever the locale:
    // 0.1 gives "0.1", with a point and never a comma. That form takes at most 24 characters, so
    // the buffer suffices.
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value.get<double>());
    return std::string(buffer, result.ptr);
}

}  // namespace

std::string ErrorText(const std::exception& e) {
    if (const auto* generic = dynamic_cast<const GenICam::GenericException*>(&e))
        return generic->GetDescription();
    return e.what();
}

json FeatureRows(GenApi::INodeMap& map) {
    json rows = json::array();
    for (const KelvoCli::SFeatureRow& tree : KelvoCli::FeatureTree(map)) {
        GenApi::INode* node = map.GetNode(tree.name.c_str());
        // The tree supplies names and depths only; a name the map does not resolve gets no row.
        if (node != nullptr) rows.push_back(Row(*node, tree.depth));
    }
    return rows;
}

SWriteOutcome WriteFeatureValue(GenApi::INodeMap& map, const std::string& name, const json& value) {
    GenApi::INode* node = name.empty() ? nullptr : map.GetNode(name.c_str());
    if (node == nullptr) return {kStatusUnknownFeature, "unknown feature '" + name + "'"};
    std::string text;
    // The command test precedes the checks on the JSON kind, so a command runs even when the value
    // is null or an object.
    if (node->GetPrincipalInterfaceType() == GenApi::intfICommand)
        text = "1";
    else if (value.is_string())
        text = value.get<std::string>();
    else if (value.is_boolean())
        text = value.get<bool>() ? "1" : "0";
    else if (value.is_number())
        text = NumberText(value);
    else
        return {400, "the value of " + name + " must be a string, a number or a boolean"};
    // Read before the attempt, since writing can itself change the access mode. It does not block
    // the write; it only decides whether a failure is reported as 409 (not writable now) or 422
    // (value refused).
    const bool writable = GenApi::IsWritable(node->GetAccessMode());
    try {
        KelvoCli::WriteFeature(map, {name, text});
    } catch (const std::exception& e) {
        return {writable ? kStatusRefused : kStatusNotWritable, ErrorText(e)};
    }
    return {};
}

}  // namespace KelvoView
