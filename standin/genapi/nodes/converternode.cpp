// <Converter>: a float view of another node through two formulas, in floating-point arithmetic.

#include "nodes/formulabase.h"

namespace GenApi {
namespace Engine {

CNodeBase* NewConverterNode(CNodeMapImpl& map, const NodeDesc& desc, uint32_t index) {
    return new CConverterNodeT<CFloatBase, double>(map, desc, index);
}

} // namespace Engine
} // namespace GenApi
