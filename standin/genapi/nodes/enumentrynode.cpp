// Enumeration entries.

#include "nodes/enumentrynode.h"

namespace GenApi {
namespace Engine {

void CEnumEntryNode::Resolve() {
    CNodeBase::Resolve();
    m_value = IntConst("Value", 0);
    if (!m_desc.Find("Value")) VOVEDO_NODE_THROW(RuntimeException, "EnumEntry has no <Value>");
    m_numeric = FloatConst("NumericValue", static_cast<double>(m_value));
    m_selfClearing = m_desc.Text("IsSelfClearing", std::string()) == "Yes";
    m_symbolic = m_desc.Text("Symbolic", std::string());
}

void CEnumEntryNode::FromString(const gcstring&, bool) {
    VOVEDO_NODE_THROW(AccessException, "an enumeration entry cannot be written");
}

gcstring CEnumEntryNode::GetDisplayName() const {
    const Prop* p = m_desc.Find("DisplayName");
    return gcstring(p && !p->value.empty() ? p->value : m_symbolic);
}

CNodeBase* NewEnumEntryNode(CNodeMapImpl& map, const NodeDesc& desc, uint32_t index) {
    return new CEnumEntryNode(map, desc, index);
}

} // namespace Engine
} // namespace GenApi
