// <IntConverter>: an integer view of another node through two formulas, in integer arithmetic.

#include "nodes/formulabase.h"

namespace GenApi {
namespace Engine {

CNodeBase* NewIntConverterNode(CNodeMapImpl& map, const NodeDesc& desc, uint32_t index) {
    return new CConverterNodeT<CIntegerBase, int64_t>(map, desc, index);
}

} // namespace Engine
} // namespace GenApi
