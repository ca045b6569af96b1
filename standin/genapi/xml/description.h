#pragma once
// The parsed form of a camera description: one flat record per node, shared by every node map
// created from it. Built once per factory; node maps resolve it into live nodes.
#ifndef VOVEDO_GENAPI_ENGINE
#error "engine-private header: only the GenApi library includes it"
#endif

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace GenApi {
namespace Engine {

// One child element of a node: <Key Attr="..">Value</Key>.
struct Prop {
    std::string key;
    std::string value;
    std::string attr;  // the Name, Index or Offset attribute, when present
    std::string attr2; // the pOffset attribute of a pIndex
    // A reference naming a node the description does not have (dangling); for attr2 its own flag.
    bool missing = false;
    bool offsetMissing = false;
};

struct NodeDesc {
    std::string tag;       // element name: Integer, IntReg, ...
    std::string name;
    std::string nameSpace; // NameSpace attribute as written
    std::vector<Prop> props;

    // The first child element of that name, or null.
    const Prop* Find(std::string_view key) const {
        for (const Prop& p : props)
            if (p.key == key) return &p;
        return nullptr;
    }
    // A copy, so that a temporary fallback cannot dangle.
    std::string Text(std::string_view key, std::string_view fallback = {}) const {
        const Prop* p = Find(key);
        return p ? p->value : std::string(fallback);
    }
};

struct Description {
    std::vector<NodeDesc> nodes;
    std::unordered_map<std::string, uint32_t> index; // name -> position in nodes
    std::string modelName;
    std::string vendorName;
    int schemaMajor = 1;
    int schemaMinor = 1;

    int Find(const std::string& name) const {
        auto it = index.find(name);
        return it == index.end() ? -1 : static_cast<int>(it->second);
    }
};

// The longest chain of nodes a read may pass through (pValue to pValue, formula variables, pAddress,
// pLength, flags, ...). Each step recurses, and features are read on acquisition threads with small
// stacks: 128 steps take under 100 KiB even in an unoptimised sanitizer build, far fewer than 256 KiB,
// and real descriptions need a few dozen at most. Longer chains are refused at load.
constexpr uint32_t kMaxReadDepth = 128;

// The most node writes one write may cause: an Integer writes its <pValue> and every <pValueCopy>,
// and each of those may do the same, so a few levels of copies naming copies multiply. Real
// descriptions write a handful of nodes at most; a document beyond this is refused at load.
constexpr uint32_t kMaxWriteFanOut = 1024;

// True for a child element that names another node (pValue, pMin, pFeature, ...).
inline bool IsReference(std::string_view key) {
    return key.size() > 1 && key[0] == 'p' && key[1] >= 'A' && key[1] <= 'Z';
}

// Reference elements that only structure the map and take no part in reading a value.
inline bool IsStructuralReference(std::string_view key) {
    return key == "pFeature" || key == "pSelected" || key == "pInvalidator" || key == "pError";
}

// Reference elements a node reads for its value, limits, address or access mode: one naming a
// missing node makes the node not implemented. A dangling structural link, or one of an element
// the engine does not read, is only dropped.
inline bool IsUsedReference(std::string_view key) {
    for (std::string_view used : {"pValue", "pValueCopy", "pIndex", "pValueIndexed", "pValueDefault", "pMin", "pMax",
                                  "pInc", "pVariable", "pPort", "pAddress", "pLength", "pCommandValue", "pIsImplemented",
                                  "pIsAvailable", "pIsLocked", "pEnumEntry"})
        if (key == used) return true;
    return false;
}

} // namespace Engine
} // namespace GenApi
