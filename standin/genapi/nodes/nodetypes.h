#pragma once
// The table from XML element to node class.
#ifndef VOVEDO_GENAPI_ENGINE
#error "engine-private header: only the GenApi library includes it"
#endif

#include <string_view>

#include "xml/description.h"

namespace GenApi {
namespace Engine {

class CNodeBase;
class CNodeMapImpl;

// True when the element names a node type the engine builds.
bool IsNodeType(std::string_view tag);
// True for the register types, whose port is "Device" unless <pPort> names another.
bool IsRegisterType(std::string_view tag);
// A new, unresolved node of the desc's type.
CNodeBase* CreateNode(std::string_view tag, CNodeMapImpl& map, const NodeDesc& desc, uint32_t index);

} // namespace Engine
} // namespace GenApi
