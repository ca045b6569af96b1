#include "featureaccess.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <limits>
#include <ostream>
#include <set>
#include <utility>

#include "texttable.h"

namespace KelvoCli {

namespace {

using GenApi::EAccessMode;
using GenApi::INode;

std::string IntegerText(int64_t value) {
    char buffer[32];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
    return std::string(buffer, result.ptr);
}

// The shortest text that reads back as the same number; plain digits for everyday magnitudes.
std::string FloatText(double value) {
    char buffer[64];
    const double magnitude = std::fabs(value);
    const bool plain = magnitude == 0 || (magnitude >= 1e-5 && magnitude < 1e15);
    const auto result = plain ? std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed)
                              : std::to_chars(buffer, buffer + sizeof buffer, value);
    return result.ec == std::errc() ? std::string(buffer, result.ptr) : std::string("?");
}

template <class T, class Format>
std::string Join(const std::vector<T>& values, Format format) {
    std::string text;
    for (const T& value : values)
        text += (text.empty() ? "" : ", ") + format(value);
    return text;
}

std::string WithUnit(std::string text, const GenICam::gcstring& unit) {
    if (!unit.empty())
        text += " " + unit.str();
    return text;
}

// Why a node cannot be read or written, in words.
const char* AccessWords(EAccessMode mode) {
    switch (mode) {
    case GenApi::RO:
        return "read-only";
    case GenApi::WO:
        return "write-only";
    case GenApi::NA:
        return "not available";
    case GenApi::NI:
        return "not implemented";
    default:
        return "access mode undefined";
    }
}

// The exception's description without the engine's "[GainRaw] " in front: ours name the node first.
std::string Reason(const INode& node, const GenICam::GenericException& e) {
    std::string description = e.GetDescription();
    const std::string prefix = "[" + node.GetName().str() + "] ";
    if (description.compare(0, prefix.size(), prefix) == 0)
        description.erase(0, prefix.size());
    return description;
}

std::string Described(const INode& node, const GenICam::GenericException& e) {
    return node.GetName().str() + ": " + Reason(node, e);
}

// A value as messages quote it: a long one is cut, at a character boundary, so the line stays short.
std::string Shown(const std::string& value) {
    constexpr size_t kMost = 40;
    if (value.size() <= kMost)
        return value;
    size_t end = kMost;
    while (end > 0 && (static_cast<unsigned char>(value[end]) & 0xC0) == 0x80)
        --end;
    return value.substr(0, end) + "...";
}

// What a value text is not, for the kinds whose parse the engine refuses with InvalidArgument.
const char* KindWords(GenApi::EInterfaceType type) {
    switch (type) {
    case GenApi::intfIInteger:
        return "an integer";
    case GenApi::intfIFloat:
        return "a number";
    case GenApi::intfIBoolean:
        return "a boolean";
    default:
        return nullptr;
    }
}

GenApi::IValue& ValueOf(INode& node) {
    auto* value = dynamic_cast<GenApi::IValue*>(&node);
    if (node.GetPrincipalInterfaceType() == GenApi::intfICategory)
        throw CFeatureError(node.GetName().str() + " is a category and has no value");
    if (value == nullptr)
        throw CFeatureError(node.GetName().str() + " has no value");
    return *value;
}

// The name of a node that locks `node` now (its pIsLocked reads non-zero); empty when none does.
std::string LockedBy(INode& node) {
    GenICam::gcstring names, attributes;
    if (!node.GetProperty("pIsLocked", names, attributes))
        return std::string();
    const std::string& list = names.str();
    for (size_t begin = 0; begin <= list.size();) {
        const size_t end = std::min(list.find('\t', begin), list.size());
        const std::string name = list.substr(begin, end - begin);
        begin = end + 1;
        try {
            GenApi::CIntegerPtr lock = node.GetNodeMap()->GetNode(name.c_str());
            if (lock && GenApi::IsReadable(lock) && lock->GetValue() != 0)
                return name;
        } catch (const GenICam::GenericException&) {
            // A lock that cannot be read says nothing about the reason.
        }
    }
    return std::string();
}

// An enumeration takes only the symbolic names of its available entries.
void CheckEntry(INode& node, const std::string& value) {
    auto* enumeration = dynamic_cast<GenApi::IEnumeration*>(&node);
    if (enumeration == nullptr)
        return;
    GenApi::IEnumEntry* entry = enumeration->GetEntryByName(value.c_str());
    if (entry != nullptr && !GenApi::IsAvailable(entry))
        throw CFeatureError(node.GetName().str() + ": entry '" + Shown(value) + "' is not available now");
    if (entry == nullptr)
        throw CFeatureError(node.GetName().str() + ": '" + Shown(value) + "' is not one of " + RangeText(node));
}

SFeatureRow Row(INode& node, int depth) {
    SFeatureRow row;
    row.depth = depth;
    row.name = node.GetName().str();
    const EAccessMode mode = node.GetAccessMode();
    row.access = AccessModeText(mode);
    row.range = RangeText(node);
    if (node.GetPrincipalInterfaceType() == GenApi::intfICommand) {
        row.value = "(command)";
        return row;
    }
    auto* value = dynamic_cast<GenApi::IValue*>(&node);
    if (value == nullptr || !GenApi::IsReadable(mode))
        return row;
    try {
        row.value = value->ToString().str();
    } catch (const GenICam::GenericException& e) {
        row.value = "(error: " + Reason(node, e) + ")";
    }
    return row;
}

} // namespace

std::optional<SAssignment> ParseAssignment(const std::string& text) {
    const size_t equals = text.find('=');
    if (equals == std::string::npos || equals == 0)
        return std::nullopt;
    return SAssignment{text.substr(0, equals), text.substr(equals + 1)};
}

const char* AccessModeText(EAccessMode mode) {
    switch (mode) {
    case GenApi::NI:
        return "NI";
    case GenApi::NA:
        return "NA";
    case GenApi::WO:
        return "WO";
    case GenApi::RO:
        return "RO";
    case GenApi::RW:
        return "RW";
    default:
        return "?";
    }
}

std::string RangeText(INode& node) {
    try {
        switch (node.GetPrincipalInterfaceType()) {
        case GenApi::intfIInteger: {
            auto& integer = dynamic_cast<GenApi::IInteger&>(node);
            const GenApi::int64_autovector_t valid = integer.GetListOfValidValues(true);
            if (!valid.empty())
                return WithUnit(Join(valid, IntegerText), integer.GetUnit());
            // A value with no limits of its own reports the type's; that says nothing.
            if (integer.GetMin() == INT64_MIN && integer.GetMax() == INT64_MAX)
                return std::string();
            std::string text = IntegerText(integer.GetMin()) + ".." + IntegerText(integer.GetMax());
            if (integer.GetIncMode() == GenApi::fixedIncrement && integer.GetInc() != 1)
                text += " in steps of " + IntegerText(integer.GetInc());
            return WithUnit(std::move(text), integer.GetUnit());
        }
        case GenApi::intfIFloat: {
            auto& number = dynamic_cast<GenApi::IFloat&>(node);
            const GenApi::double_autovector_t valid = number.GetListOfValidValues(true);
            if (!valid.empty())
                return WithUnit(Join(valid, FloatText), number.GetUnit());
            if (number.GetMin() == std::numeric_limits<double>::lowest() &&
                number.GetMax() == std::numeric_limits<double>::max())
                return std::string();
            std::string text = FloatText(number.GetMin()) + ".." + FloatText(number.GetMax());
            if (number.HasInc() && number.GetIncMode() == GenApi::fixedIncrement)
                text += " in steps of " + FloatText(number.GetInc());
            return WithUnit(std::move(text), number.GetUnit());
        }
        case GenApi::intfIEnumeration: {
            GenICam::gcstring_vector symbolics;
            dynamic_cast<GenApi::IEnumeration&>(node).GetSymbolics(symbolics);
            return Join(std::vector<GenICam::gcstring>(symbolics.begin(), symbolics.end()),
                        [](const GenICam::gcstring& s) { return s.str(); });
        }
        case GenApi::intfIBoolean:
            return "0, 1";
        case GenApi::intfIString: {
            const int64_t length = dynamic_cast<GenApi::IString&>(node).GetMaxLength();
            // A text without a limit of its own reports the largest length there is.
            return length < INT64_MAX ? "up to " + IntegerText(length) + " characters" : std::string();
        }
        case GenApi::intfIRegister:
            return IntegerText(dynamic_cast<GenApi::IRegister&>(node).GetLength()) + " bytes";
        default:
            return std::string();
        }
    } catch (const std::exception&) {
        // Limits that cannot be evaluated now (a locked or unavailable input) show as none.
        return std::string();
    }
}

GenApi::INodeMap& NodeMapOf(Kelvo::IKelvoDevice& device) {
    GenApi::INodeMap* map = device.GetNodeMap();
    if (map == nullptr)
        throw CFeatureError("the device " + device.GetDeviceInfo().GetSerialNumber().str() + " has no node map");
    return *map;
}

INode& FindFeature(GenApi::INodeMap& map, const std::string& name) {
    INode* node = name.empty() ? nullptr : map.GetNode(name.c_str());
    if (node == nullptr)
        throw CFeatureError("unknown feature '" + name + "'");
    return *node;
}

std::string ReadFeature(GenApi::INodeMap& map, const std::string& name) {
    INode& node = FindFeature(map, name);
    GenApi::IValue& value = ValueOf(node);
    const EAccessMode mode = node.GetAccessMode();
    if (!GenApi::IsReadable(mode))
        throw CFeatureError(name + " is not readable (" + AccessWords(mode) + ")");
    try {
        return value.ToString().str();
    } catch (const GenICam::GenericException& e) {
        throw CFeatureError(Described(node, e));
    }
}

void WriteFeature(GenApi::INodeMap& map, const SAssignment& assignment) {
    INode& node = FindFeature(map, assignment.feature);
    GenApi::IValue& value = ValueOf(node);
    const std::string& name = assignment.feature;
    const EAccessMode mode = node.GetAccessMode();
    if (!GenApi::IsWritable(mode)) {
        const std::string lock = LockedBy(node);
        if (!lock.empty())
            throw CFeatureError(name + " is locked by " + lock);
        throw CFeatureError(name + " is not writable (" + AccessWords(mode) + ")");
    }
    CheckEntry(node, assignment.value);
    // The engine's own texts quote the whole value and are cut at 255 characters; ours quote it short.
    const GenApi::EInterfaceType type = node.GetPrincipalInterfaceType();
    try {
        value.FromString(assignment.value.c_str(), true);
    } catch (const GenICam::OutOfRangeException& e) {
        if (type != GenApi::intfIInteger && type != GenApi::intfIFloat)
            throw CFeatureError(Described(node, e));
        throw CFeatureError(name + ": " + Shown(assignment.value) + " is out of range " + RangeText(node));
    } catch (const GenICam::InvalidArgumentException& e) {
        const char* kind = KindWords(type);
        if (kind == nullptr)
            throw CFeatureError(Described(node, e));
        throw CFeatureError(name + ": '" + Shown(assignment.value) + "' is not " + kind);
    } catch (const GenICam::GenericException& e) {
        throw CFeatureError(Described(node, e));
    }
}

std::vector<SFeatureRow> FeatureTree(GenApi::INodeMap& map) {
    std::vector<SFeatureRow> rows;
    GenApi::CCategoryPtr root = map.GetNode("Root");
    if (!root)
        return rows;
    // A walk with its own stack: a document decides how deep categories nest.
    struct SFrame {
        GenApi::FeatureList_t features;
        size_t next = 0;
        int depth = 0;
    };
    std::vector<SFrame> stack(1);
    root->GetFeatures(stack.back().features);
    std::set<INode*> entered{root->GetNode()};
    while (!stack.empty()) {
        SFrame& frame = stack.back();
        if (frame.next == frame.features.size()) {
            stack.pop_back();
            continue;
        }
        GenApi::IValue* child = frame.features[frame.next++];
        INode* node = child ? child->GetNode() : nullptr;
        if (node == nullptr)
            continue;
        const int depth = frame.depth;
        auto* category = dynamic_cast<GenApi::ICategory*>(node);
        if (category == nullptr) {
            rows.push_back(Row(*node, depth));
            continue;
        }
        SFeatureRow row;
        row.depth = depth;
        row.name = node->GetName().str();
        row.category = true;
        rows.push_back(std::move(row));
        // Entering each category once keeps a cycle or a shared sub-tree from multiplying rows.
        if (!entered.insert(node).second)
            continue;
        SFrame inner;
        inner.depth = depth + 1;
        category->GetFeatures(inner.features);
        stack.push_back(std::move(inner));
    }
    return rows;
}

void PrintFeatureTree(const std::vector<SFeatureRow>& rows, std::ostream& out) {
    CTextTable table({"Feature", "Value", "Access", "Range"});
    for (const SFeatureRow& row : rows)
        table.AddRow({std::string(2 * static_cast<size_t>(row.depth), ' ') + row.name, row.value, row.access, row.range});
    table.Print(out, TableFormat::Aligned);
}

} // namespace KelvoCli
