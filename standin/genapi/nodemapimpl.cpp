// The node map: building nodes from a description, ports, invalidation and callback delivery.

#include "nodemapimpl.h"

#include <algorithm>

#include "nodes/nodebase.h"
#include "nodes/nodetypes.h"
#include "nodes/portnode.h"

namespace GenApi {
namespace Engine {

CNodeMapImpl::CNodeMapImpl(std::shared_ptr<const Description> description, const std::string& deviceName)
    : m_description(std::move(description)), m_deviceName(deviceName) {
    const Description& d = *m_description;
    m_nodes.reserve(d.nodes.size());
    try {
        for (uint32_t i = 0; i < d.nodes.size(); ++i) m_nodes.push_back(CreateNode(d.nodes[i].tag, *this, d.nodes[i], i));
        for (CNodeBase* n : m_nodes) n->Resolve();
        for (CNodeBase* n : m_nodes) n->Link();
        // What nodes would otherwise work out on first use, from whatever thread asks first.
        for (CNodeBase* n : m_nodes) n->SettleCachingMode();
        for (CNodeBase* n : m_nodes) {
            n->ModeCacheable();
            n->Linked();
        }
    } catch (...) {
        for (CNodeBase* n : m_nodes) delete n;
        for (auto& [name, n] : m_missing) delete n;
        throw;
    }
    // Features are what the category tree reaches from Root; a category loop ends at seen nodes.
    if (CNodeBase* root = FindNode("Root")) {
        std::vector<CNodeBase*> todo{root};
        std::vector<bool> seen(m_nodes.size());
        while (!todo.empty()) {
            CNodeBase* n = todo.back();
            todo.pop_back();
            for (const Prop& p : n->Desc().props) {
                if (p.key != "pFeature") continue;
                int i = d.Find(p.value);
                if (i < 0 || seen[static_cast<size_t>(i)]) continue;
                seen[static_cast<size_t>(i)] = true;
                m_nodes[static_cast<size_t>(i)]->SetFeature();
                todo.push_back(m_nodes[static_cast<size_t>(i)]);
            }
        }
    }
    for (CNodeBase* n : m_nodes)
        if (n->PollingTime() > 0) m_polled.push_back(n);
}

CNodeMapImpl::~CNodeMapImpl() {
    for (CNodeBase* n : m_nodes) delete n;
    for (auto& [name, n] : m_missing) delete n;
}

CNodeBase* CNodeMapImpl::MissingNode(const std::string& name) {
    CNodeBase*& node = m_missing[name];
    if (!node) {
        NodeDesc& desc = m_missingDescs.emplace_back();
        desc.tag = "Node";
        desc.name = name;
        node = new CMissingNode(*this, desc, UINT32_MAX);
    }
    return node;
}

void CNodeMapImpl::GetNodes(NodeList_t& Nodes) const {
    Nodes.clear();
    Nodes.reserve(m_nodes.size());
    for (CNodeBase* n : m_nodes) Nodes.push_back(n);
}

INode* CNodeMapImpl::GetNode(const gcstring& Name) const { return FindNode(Name.str()); }

uint32_t CNodeMapImpl::GetNumNodes() const { return static_cast<uint32_t>(m_nodes.size()); }

void CNodeMapImpl::InvalidateNodes() const {
    auto* self = const_cast<CNodeMapImpl*>(this);
    CWriteScope scope(*self);
    self->ForgetAccess();
    for (CNodeBase* n : m_nodes) {
        n->InvalidateCache();
        n->ResetAccessMode();
        if (n->HasCallbacks()) n->QueueCallbacks(self->m_pending, self->m_epoch);
    }
}

bool CNodeMapImpl::Connect(IPort* pPort, const gcstring& PortName) {
    auto* port = dynamic_cast<CPortNode*>(FindNode(PortName.str()));
    if (!port) return false;
    CWriteScope scope(*this);
    port->Attach(pPort);
    // Everything behind the port may now read differently, access modes included.
    Changed(*port);
    return true;
}

bool CNodeMapImpl::Connect(IPort* pPort) {
    if (dynamic_cast<CPortNode*>(FindNode("Device"))) return Connect(pPort, "Device");
    for (CNodeBase* n : m_nodes)
        if (dynamic_cast<CPortNode*>(n)) return Connect(pPort, gcstring(n->Name()));
    return false;
}

gcstring CNodeMapImpl::GetDeviceName() { return gcstring(m_deviceName); }

void CNodeMapImpl::Poll(int64_t ElapsedTime) {
    if (m_polled.empty() || ElapsedTime <= 0) return;
    CWriteScope scope(*this);
    for (CNodeBase* n : m_polled) {
        int64_t& elapsed = n->PollElapsed();
        elapsed += ElapsedTime;
        if (elapsed >= n->PollingTime()) {
            elapsed = 0;
            Changed(*n);
        }
    }
}

// Walked afresh each time: keeping each node's closure would cost memory quadratic in the
// document (many writable nodes feeding one that many depend on).
void CNodeMapImpl::Changed(CNodeBase& node) {
    ++m_walk;
    m_todo.assign(1, &node);
    node.Reach(m_walk);
    while (!m_todo.empty()) {
        CNodeBase* n = m_todo.back();
        m_todo.pop_back();
        n->InvalidateCache();
        n->ResetAccessMode();
        n->ForgetMemo();
        if (n->HasCallbacks()) n->QueueCallbacks(m_pending, m_epoch);
        for (CNodeBase* d : n->Dependents())
            if (d->Reach(m_walk)) m_todo.push_back(d);
    }
}

CNodeMapImpl::CWriteScope::CWriteScope(CNodeMapImpl& map) : m_map(map) {
    m_map.m_lock.Lock();
    m_map.BeginAccess();
    if (++m_map.m_depth == 1) ++m_map.m_epoch;
}

CNodeMapImpl::CWriteScope::~CWriteScope() {
    // Callbacks read in accesses of their own.
    --m_map.m_accessDepth;
    if (--m_map.m_depth > 0 || m_map.m_pending.empty()) {
        m_map.m_lock.Unlock();
        return;
    }
    // Nested changes queued into one list; it fires once, here, at the top of the chain.
    std::vector<Pending> list;
    list.swap(m_map.m_pending);
    for (const Pending& p : list) {
        try {
            p.node->RunCallback(p.handle, cbPostInsideLock);
        } catch (...) {
            // A callback's failure must not undo the change that already happened.
        }
    }
    m_map.m_lock.Unlock();
    for (const Pending& p : list) {
        try {
            p.node->RunCallback(p.handle, cbPostOutsideLock);
        } catch (...) {
        }
    }
}

} // namespace Engine
} // namespace GenApi
