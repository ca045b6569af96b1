// <IntSwissKnife>: a read-only integer computed by a formula in 64-bit integer arithmetic.

#include "nodes/formulabase.h"

namespace GenApi {
namespace Engine {

CNodeBase* NewIntSwissKnifeNode(CNodeMapImpl& map, const NodeDesc& desc, uint32_t index) {
    return new CSwissKnifeNodeT<CIntegerBase, int64_t>(map, desc, index);
}

} // namespace Engine
} // namespace GenApi
