#pragma once
// Port: forwards register accesses to the transport attached by INodeMap::Connect.
#ifndef VOVEDO_GENAPI_ENGINE
#error "engine-private header: only the GenApi library includes it"
#endif

#include "nodes/nodebase.h"

namespace GenApi {
namespace Engine {

class CPortNode : public CNodeBase, public IPort {
public:
    using CNodeBase::CNodeBase;

    void Read(void* pBuffer, int64_t Address, int64_t Length) override;
    void Write(const void* pBuffer, int64_t Address, int64_t Length) override;
    EInterfaceType GetPrincipalInterfaceType() const override { return intfIPort; }

    // Caller holds the map lock and invalidates what lies behind the port.
    void Attach(IPort* port) { m_port = port; }
    bool Attached() const { return m_port != nullptr; }

protected:
    // An unattached port is absent, and so is everything behind it.
    EAccessMode NaturalAccessMode() const override { return m_port ? m_port->GetAccessMode() : NI; }

private:
    IPort* m_port = nullptr;
};

} // namespace Engine
} // namespace GenApi
