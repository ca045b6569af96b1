// Port nodes.

#include "nodes/portnode.h"

namespace GenApi {
namespace Engine {

void CPortNode::Read(void* pBuffer, int64_t Address, int64_t Length) {
    AutoLock lock(m_map.GetLock());
    if (!m_port) VOVEDO_NODE_THROW(AccessException, "port is not connected");
    if (Length < 0) VOVEDO_NODE_THROW(InvalidArgumentException, "negative length %lld", static_cast<long long>(Length));
    m_port->Read(pBuffer, Address, Length);
}

void CPortNode::Write(const void* pBuffer, int64_t Address, int64_t Length) {
    AutoLock lock(m_map.GetLock());
    if (!m_port) VOVEDO_NODE_THROW(AccessException, "port is not connected");
    if (Length < 0) VOVEDO_NODE_THROW(InvalidArgumentException, "negative length %lld", static_cast<long long>(Length));
    // The device may show a write anywhere, beyond what the description says, even one that failed.
    struct Forget {
        CNodeMapImpl& map;
        ~Forget() { map.ForgetAccess(); }
    } forget{m_map};
    m_port->Write(pBuffer, Address, Length);
}

} // namespace Engine
} // namespace GenApi
