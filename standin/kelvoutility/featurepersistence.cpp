// Feature persistence files: save and restore the streamable features of a node map.
#include <kelvo/featurepersistence.h>

#include <genapi/genapi.h>
#include <os/file.h>

#include <cctype>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <set>
#include <sstream>
#include <string>
#include <vector>

using namespace GenApi;
using GenICam::gcstring;

namespace Kelvo {

namespace {

const char* const kSource = "kelvoutility/featurepersistence";
// Marks the file as a feature persistence file; readers that know the format look for it first.
const char* const kMagicLine = "# {05D8C294-F295-4dfb-9D01-096BD04049F4}";
const char* const kVersionLine = "# Kelvo feature persistence file, format version 1.0";

// ---- value text ----------------------------------------------------------------------------

// Shortest text that reads back as exactly the same double.
std::string FloatText(double value) {
    char buffer[64];
    const bool plain = value == 0 || (std::fabs(value) >= 1e-4 && std::fabs(value) < 1e15);
    const auto result = plain ? std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed)
                              : std::to_chars(buffer, buffer + sizeof buffer, value);
    return std::string(buffer, result.ptr);
}

// Each parser gives why the text is refused, or nothing when `value` now holds it.
std::string ParseInteger(const std::string& text, int64_t& value) {
    const GenICam::ENumberStatus status = GenICam::ParseInteger(text, value);
    return status == GenICam::ENumberStatus::Ok ? std::string() : GenICam::IntegerTextError(status, text);
}

// Independent of the locale, and a saved subnormal reads back; no saved value is infinite or NaN.
std::string ParseFloat(const std::string& text, double& value) {
    const GenICam::ENumberStatus status = GenICam::ParseFloat(text, value);
    return status == GenICam::ENumberStatus::Ok ? std::string() : GenICam::FloatTextError(status, text);
}

std::string ParseBoolean(const std::string& text, bool& value) {
    std::string lower;
    for (char c : text) lower += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (lower == "1" || lower == "true") return value = true, std::string();
    if (lower == "0" || lower == "false") return value = false, std::string();
    return "'" + text + "' is not a boolean";
}

// The kinds of node a file can hold.
bool IsPersistable(EInterfaceType type) {
    switch (type) {
        case intfIInteger:
        case intfIFloat:
        case intfIBoolean:
        case intfIString:
        case intfIEnumeration:
            return true;
        default:
            return false;
    }
}

// The node as one of its interfaces; a node whose type says otherwise is a fault of the node map.
template <class T>
T& As(INode* node) {
    T* typed = dynamic_cast<T*>(node);
    if (!typed)
        GC_THROW(LogicalErrorException, kSource, "[%s] does not implement its principal interface",
                 node->GetName().c_str());
    return *typed;
}

// A feature's value as the file stores it. Typed reads keep full precision, where ToString would
// follow the node's representation or display precision.
std::string ValueText(INode* node) {
    switch (node->GetPrincipalInterfaceType()) {
        case intfIInteger:
            return std::to_string(As<IInteger>(node).GetValue());
        case intfIFloat:
            return FloatText(As<IFloat>(node).GetValue());
        case intfIBoolean:
            return As<IBoolean>(node).GetValue() ? "1" : "0";
        case intfIString:
            return As<IString>(node).GetValue().c_str();
        default:
            return As<IValue>(node).ToString().c_str();
    }
}

// Parses the text as the node's value type and writes it with verification.
template <class Interface, class T>
void SetParsed(INode* node, const std::string& text, std::string (*parse)(const std::string&, T&)) {
    T value{};
    const std::string refused = parse(text, value);
    if (!refused.empty())
        GC_THROW(InvalidArgumentException, kSource, "[%s] %s", node->GetName().c_str(), refused.c_str());
    As<Interface>(node).SetValue(value, true);
}

// Writes one value; throws InvalidArgumentException for text the feature's type cannot hold and
// passes on whatever the node throws.
void SetValueText(INode* node, const std::string& text) {
    switch (node->GetPrincipalInterfaceType()) {
        case intfIInteger:
            return SetParsed<IInteger>(node, text, ParseInteger);
        case intfIFloat:
            return SetParsed<IFloat>(node, text, ParseFloat);
        case intfIBoolean:
            return SetParsed<IBoolean>(node, text, ParseBoolean);
        case intfIString:
            return As<IString>(node).SetValue(gcstring(text), true);
        default:
            return As<IValue>(node).FromString(gcstring(text), true);
    }
}

// ---- saving ----------------------------------------------------------------------------------

// Depth-first over the category tree; each feature once, even when several categories list it.
void CollectFeatures(INode* node, std::set<INode*>& seen, std::vector<INode*>& features) {
    if (!node || !seen.insert(node).second) return;
    if (node->GetPrincipalInterfaceType() == intfICategory) {
        auto* category = dynamic_cast<ICategory*>(node);
        if (!category || !IsAvailable(category)) return;
        FeatureList_t children;
        category->GetFeatures(children);
        for (IValue* child : children)
            if (child) CollectFeatures(child->GetNode(), seen, features);
        return;
    }
    if (IsPersistable(node->GetPrincipalInterfaceType()) && node->IsStreamable()) features.push_back(node);
}

std::string ReadableText(INodeMap* map, const char* nodeName) {
    INode* node = map->GetNode(nodeName);
    auto* value = dynamic_cast<IValue*>(node);
    if (!value || !IsReadable(value)) return {};
    try {
        return value->ToString().c_str();
    } catch (const GenICam::GenericException&) {
        return {};
    }
}

std::string DeviceLine(INodeMap* map) {
    std::string device = ReadableText(map, "DeviceVendorName");
    const std::string model = ReadableText(map, "DeviceModelName");
    if (!model.empty()) device += (device.empty() ? "" : " ") + model;
    if (device.empty()) device = map->GetDeviceName().c_str();
    for (char& c : device)
        if (c == '\r' || c == '\n') c = ' ';
    return "# Device: " + device;
}

// ---- loading ---------------------------------------------------------------------------------

struct SEntry {
    unsigned Line;
    std::string Name;
    std::string Value;
    std::string Error;  // why the last attempt failed
};

// Why a file line cannot be applied to the node, or null when it can. Only what Save could have
// written is restored: a hand-edited line must not reach a node that is state rather than a
// setting (a grab lock, a value whose change fires callbacks).
const char* Unrestorable(INode* node) {
    if (!node) return "no such feature";
    if (!IsPersistable(node->GetPrincipalInterfaceType())) return "holds no value";
    if (!node->IsStreamable()) return "not streamable";
    return nullptr;
}

// "Name (line n): ", the start of a failure's reason.
std::string Where(const SEntry& entry) {
    return entry.Name + " (line " + std::to_string(entry.Line) + "): ";
}

std::string Trim(const std::string& text) {
    const size_t first = text.find_first_not_of(" \t");
    if (first == std::string::npos) return {};
    return text.substr(first, text.find_last_not_of(" \t") - first + 1);
}

}  // namespace

void CFeaturePersistence::Save(const gcstring& FileName, INodeMap* pNodeMap) {
    if (!pNodeMap)
        GC_THROW(InvalidArgumentException, kSource, "No node map given to save to '%s'", FileName.c_str());

    std::vector<INode*> features;
    std::set<INode*> seen;
    CollectFeatures(pNodeMap->GetNode("Root"), seen, features);

    std::ostringstream text;
    text << kMagicLine << '\n' << kVersionLine << '\n' << DeviceLine(pNodeMap) << '\n';
    for (INode* node : features) {
        if (!IsReadable(node) || !IsWritable(node)) continue;
        const std::string value = ValueText(node);
        // A line end inside the value would end the entry early; such a value cannot be stored.
        if (value.find_first_of("\r\n") != std::string::npos) continue;
        text << node->GetName().c_str() << '\t' << value << '\n';
    }

    // A new file created exclusively beside the target, renamed over it once complete.
    const std::string content = text.str();
    if (!KelvoOs::ReplaceFile(FileName.c_str(), content.data(), content.size()))
        GC_THROW(RuntimeException, kSource, "Cannot write feature file '%s' (%s)", FileName.c_str(),
                 KelvoOs::LastErrorText().c_str());
}

void CFeaturePersistence::Load(const gcstring& FileName, INodeMap* pNodeMap, bool Validate) {
    if (!pNodeMap)
        GC_THROW(InvalidArgumentException, kSource, "No node map given to load '%s' into", FileName.c_str());

    // Only a regular file of bounded size: a FIFO must not block, a device not read for ever.
    std::string content;
    if (!KelvoOs::ReadRegularFile(FileName.c_str(), kFeatureFileLimit, content))
        GC_THROW(RuntimeException, kSource, "Cannot read feature file '%s' (%s)", FileName.c_str(),
                 KelvoOs::LastErrorText().c_str());
    // A zero byte: not text, so not a feature file (another file under its name, a file in UTF-16).
    // Nothing of it is applied, rather than whatever lines of it happen to parse.
    if (content.find('\0') != std::string::npos)
        GC_THROW(RuntimeException, kSource,
                 "Cannot read feature file '%s' (not a text file: it holds a zero byte)", FileName.c_str());
    std::istringstream in(content);

    std::vector<SEntry> pending;
    std::vector<std::string> failed;  // one label per failure, in file order
    std::vector<std::string> reasons;
    std::string line;
    for (unsigned number = 1; std::getline(in, line); ++number) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (Trim(line).empty() || line[0] == '#') continue;
        const size_t tab = line.find('\t');
        const std::string name = tab == std::string::npos ? std::string() : Trim(line.substr(0, tab));
        if (name.empty()) {
            failed.push_back("line " + std::to_string(number));
            reasons.push_back("line " + std::to_string(number) + ": not '<name><tab><value>'");
            continue;
        }
        pending.push_back({number, name, line.substr(tab + 1), {}});
    }

    // Each pass tries every pending entry; an entry that fails waits for a pass after some other
    // write succeeded, because that write may have moved a limit or a selector.
    bool progress = true;
    while (progress && !pending.empty()) {
        progress = false;
        std::vector<SEntry> again;
        for (SEntry& entry : pending) {
            INode* node = pNodeMap->GetNode(gcstring(entry.Name));
            if (const char* reason = Unrestorable(node)) {
                failed.push_back(entry.Name);
                reasons.push_back(Where(entry) + reason);
                continue;
            }
            if (!IsWritable(node)) {
                entry.Error.clear();
                again.push_back(entry);
                continue;
            }
            try {
                SetValueText(node, entry.Value);
                progress = true;
            } catch (const GenICam::GenericException& e) {
                entry.Error = e.GetDescription();
                again.push_back(entry);
            }
        }
        pending.swap(again);
    }
    for (const SEntry& entry : pending) {
        if (entry.Error.empty()) continue;  // not writable now: skipped, not an error
        failed.push_back(entry.Name);
        reasons.push_back(Where(entry) + entry.Error);
    }

    if (!Validate || failed.empty()) return;
    // Names first, so that the 255-character limit of the description cuts the details, not the names.
    std::string message = "Could not restore " + std::to_string(failed.size()) + " feature(s): ";
    for (size_t i = 0; i < failed.size(); ++i) message += (i ? ", " : "") + failed[i];
    message += std::string(" (file '") + FileName.c_str() + "'";
    for (const std::string& reason : reasons) message += "; " + reason;
    message += ")";
    GenICam::ThrowExceptionText<GenICam::RuntimeException>(kSource, __LINE__, message);
}

}  // namespace Kelvo
