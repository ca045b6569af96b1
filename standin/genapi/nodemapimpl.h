#pragma once
// The concrete node map: owns the nodes, the lock, the ports' connections and the callback queue.
#ifndef VOVEDO_GENAPI_ENGINE
#error "engine-private header: only the GenApi library includes it"
#endif

#include <deque>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include <genapi/genapi.h>

#include "xml/description.h"

namespace GenApi {
namespace Engine {

class CNodeBase;

class CNodeMapImpl : public INodeMap, public IDestroy {
public:
    // Builds every node of the description and resolves their references.
    // Throws RuntimeException naming the node for a bad reference or formula.
    CNodeMapImpl(std::shared_ptr<const Description> description, const std::string& deviceName);
    ~CNodeMapImpl() override;

    // INodeMap
    void GetNodes(NodeList_t& Nodes) const override;
    INode* GetNode(const gcstring& Name) const override;
    uint32_t GetNumNodes() const override;
    void InvalidateNodes() const override;
    bool Connect(IPort* pPort, const gcstring& PortName) override;
    bool Connect(IPort* pPort) override;
    gcstring GetDeviceName() override;
    CLock& GetLock() const override { return m_lock; }
    void Poll(int64_t ElapsedTime) override;
    // IDestroy
    void Destroy() override { delete this; }

    // Engine side.
    CNodeBase* Node(int index) const { return index < 0 ? nullptr : m_nodes[static_cast<size_t>(index)]; }
    CNodeBase* FindNode(const std::string& name) const { return Node(m_description->Find(name)); }
    // The stand-in for a node that a dangling reference names (one per name, in no list).
    CNodeBase* MissingNode(const std::string& name);
    const Description& Desc() const { return *m_description; }

    // Drops the caches of node and of everything depending on it, and queues their callbacks.
    // Call with the lock held, inside a CWriteScope.
    void Changed(CNodeBase& node);

    // Holds the lock for one access from outside (a read, a limit, an access mode). Nodes remember
    // what they found during the outermost access, so that a node several others read in it is
    // evaluated once there: without that, a document whose nodes each read the one below twice
    // costs 2^depth per read. Every public call that evaluates a node opens one of these (or a
    // CWriteScope); a nested one belongs to the access around it.
    class CAccessScope {
    public:
        explicit CAccessScope(CNodeMapImpl& map) : m_map(map) {
            m_map.m_lock.Lock();
            m_map.BeginAccess();
        }
        ~CAccessScope() {
            --m_map.m_accessDepth;
            m_map.m_lock.Unlock();
        }
        CAccessScope(const CAccessScope&) = delete;
        CAccessScope& operator=(const CAccessScope&) = delete;

    private:
        CNodeMapImpl& m_map;
    };

    // Holds the lock for a value change; the outermost scope fires the queued callbacks:
    // inside-lock ones before the lock is released, outside-lock ones after. It is an access too.
    class CWriteScope {
    public:
        explicit CWriteScope(CNodeMapImpl& map);
        ~CWriteScope();
        CWriteScope(const CWriteScope&) = delete;
        CWriteScope& operator=(const CWriteScope&) = delete;

    private:
        CNodeMapImpl& m_map;
    };

    // The number of the current outermost access; a node's memo of another number is stale.
    uint64_t Access() const { return m_access; }
    bool InAccess() const { return m_accessDepth > 0; }
    // Makes every memo stale: the device was written, and may show the change anywhere.
    void ForgetAccess() { ++m_access; }

    struct Pending {
        CNodeBase* node;
        CallbackHandleType handle;
    };

private:
    void FirePending();
    void BeginAccess() {
        if (m_accessDepth++ == 0) ++m_access;
    }

    std::shared_ptr<const Description> m_description;
    std::string m_deviceName;
    std::vector<CNodeBase*> m_nodes;
    std::deque<NodeDesc> m_missingDescs; // stable: nodes keep a reference to theirs
    std::unordered_map<std::string, CNodeBase*> m_missing;
    std::vector<CNodeBase*> m_polled;
    mutable CLock m_lock;
    int m_depth = 0;
    uint64_t m_epoch = 0; // marks nodes already queued in the current change
    std::vector<Pending> m_pending;
    uint64_t m_access = 1; // nodes start with memos of access 0: none
    int m_accessDepth = 0;
    uint64_t m_walk = 0;             // marks nodes reached by the current Changed
    std::vector<CNodeBase*> m_todo;  // its nodes still to visit, kept to spare allocations
};

} // namespace Engine
} // namespace GenApi

namespace GenApi {
namespace Engine {

// Process-wide handle bookkeeping, so that Deregister(handle) finds the node holding it.
CallbackHandleType NewCallbackHandle(CNodeBase* node);
void ForgetCallbackHandle(CallbackHandleType handle);

} // namespace Engine
} // namespace GenApi
