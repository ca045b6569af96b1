// <SwissKnife>: a read-only double computed by a formula in floating-point arithmetic.

#include "nodes/formulabase.h"

namespace GenApi {
namespace Engine {

CNodeBase* NewSwissKnifeNode(CNodeMapImpl& map, const NodeDesc& desc, uint32_t index) {
    return new CSwissKnifeNodeT<CFloatBase, double>(map, desc, index);
}

} // namespace Engine
} // namespace GenApi
