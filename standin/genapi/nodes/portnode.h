#pragma once
// Port: forwards register accesses to the transport attached by INodeMap::Connect; and the
// stand-in a dangling reference resolves to.
#ifndef VOVEDO_GENAPI_ENGINE
#error "engine-private header: only the GenApi library includes it"
#endif

#include <string>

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

// What a dangling reference resolves to: a node of that name that the description does not have.
// The nodes naming it are not implemented; should anything read it all the same, it refuses with
// AccessException, as an absent port does, so that no made-up value gets out. A port too, so that a
// register's <pPort> may name it.
class CMissingNode : public CPortNode {
public:
    using CPortNode::CPortNode;

    void Read(void*, int64_t, int64_t) override { Refuse(); }
    void Write(const void*, int64_t, int64_t) override { Refuse(); }
    bool HasInt() const override { return true; }
    bool HasFloat() const override { return true; }
    bool HasString() const override { return true; }
    int64_t GetInt(bool, bool) override { Refuse(); }
    void SetInt(int64_t, bool) override { Refuse(); }
    double GetFloat(bool, bool) override { Refuse(); }
    void SetFloat(double, bool) override { Refuse(); }
    std::string GetStr(bool, bool) override { Refuse(); }
    void SetStr(const std::string&, bool) override { Refuse(); }
    int64_t IntMin() override { Refuse(); }
    int64_t IntMax() override { Refuse(); }
    int64_t IntInc() override { Refuse(); }
    double FloatMin() override { Refuse(); }
    double FloatMax() override { Refuse(); }

protected:
    EAccessMode NaturalAccessMode() const override { return NI; }

private:
    [[noreturn]] void Refuse() const { VOVEDO_NODE_THROW(AccessException, "the description has no such node"); }
};

} // namespace Engine
} // namespace GenApi
