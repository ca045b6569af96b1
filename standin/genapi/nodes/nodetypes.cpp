// XML element -> node class. A new node type is one line here and one file beside it.

#include "nodes/nodetypes.h"

#include "nodes/nodebase.h"
#include "nodes/portnode.h"

namespace GenApi {
namespace Engine {

typedef CNodeBase* (*NodeCreator)(CNodeMapImpl&, const NodeDesc&, uint32_t);

CNodeBase* NewCategoryNode(CNodeMapImpl&, const NodeDesc&, uint32_t);
CNodeBase* NewIntegerNode(CNodeMapImpl&, const NodeDesc&, uint32_t);
CNodeBase* NewFloatNode(CNodeMapImpl&, const NodeDesc&, uint32_t);
CNodeBase* NewEnumerationNode(CNodeMapImpl&, const NodeDesc&, uint32_t);
CNodeBase* NewEnumEntryNode(CNodeMapImpl&, const NodeDesc&, uint32_t);
CNodeBase* NewBooleanNode(CNodeMapImpl&, const NodeDesc&, uint32_t);
CNodeBase* NewCommandNode(CNodeMapImpl&, const NodeDesc&, uint32_t);
CNodeBase* NewStringNode(CNodeMapImpl&, const NodeDesc&, uint32_t);
CNodeBase* NewRegisterNode(CNodeMapImpl&, const NodeDesc&, uint32_t);
CNodeBase* NewIntRegNode(CNodeMapImpl&, const NodeDesc&, uint32_t);
CNodeBase* NewMaskedIntRegNode(CNodeMapImpl&, const NodeDesc&, uint32_t);
CNodeBase* NewFloatRegNode(CNodeMapImpl&, const NodeDesc&, uint32_t);
CNodeBase* NewStringRegNode(CNodeMapImpl&, const NodeDesc&, uint32_t);
CNodeBase* NewSwissKnifeNode(CNodeMapImpl&, const NodeDesc&, uint32_t);
CNodeBase* NewIntSwissKnifeNode(CNodeMapImpl&, const NodeDesc&, uint32_t);
CNodeBase* NewConverterNode(CNodeMapImpl&, const NodeDesc&, uint32_t);
CNodeBase* NewIntConverterNode(CNodeMapImpl&, const NodeDesc&, uint32_t);

namespace {

CNodeBase* NewPortNode(CNodeMapImpl& map, const NodeDesc& desc, uint32_t index) { return new CPortNode(map, desc, index); }
// <Node>: only the common elements.
CNodeBase* NewPlainNode(CNodeMapImpl& map, const NodeDesc& desc, uint32_t index) { return new CNodeBase(map, desc, index); }

const struct {
    std::string_view tag;
    NodeCreator create;
    bool isRegister; // reads device memory through a port
} kNodeTypes[] = {
    {"Category", NewCategoryNode, false},
    {"Integer", NewIntegerNode, false},
    {"Float", NewFloatNode, false},
    {"Enumeration", NewEnumerationNode, false},
    {"EnumEntry", NewEnumEntryNode, false},
    {"Boolean", NewBooleanNode, false},
    {"Command", NewCommandNode, false},
    {"String", NewStringNode, false},
    {"Register", NewRegisterNode, true},
    {"IntReg", NewIntRegNode, true},
    {"MaskedIntReg", NewMaskedIntRegNode, true},
    {"FloatReg", NewFloatRegNode, true},
    {"StringReg", NewStringRegNode, true},
    {"SwissKnife", NewSwissKnifeNode, false},
    {"IntSwissKnife", NewIntSwissKnifeNode, false},
    {"Converter", NewConverterNode, false},
    {"IntConverter", NewIntConverterNode, false},
    {"Port", NewPortNode, false},
    {"Node", NewPlainNode, false},
};

} // namespace

bool IsNodeType(std::string_view tag) {
    for (const auto& t : kNodeTypes)
        if (t.tag == tag) return true;
    return false;
}

bool IsRegisterType(std::string_view tag) {
    for (const auto& t : kNodeTypes)
        if (t.tag == tag) return t.isRegister;
    return false;
}

CNodeBase* CreateNode(std::string_view tag, CNodeMapImpl& map, const NodeDesc& desc, uint32_t index) {
    for (const auto& t : kNodeTypes)
        if (t.tag == tag) return t.create(map, desc, index);
    return nullptr;
}

} // namespace Engine
} // namespace GenApi
