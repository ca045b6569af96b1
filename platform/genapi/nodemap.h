#pragma once
// INodeMap: the nodes built from one camera description, with their lock and ports.

#include <cstdint>

#include <genapi/lock.h>
#include <genapi/node.h>
#include <genapi/port.h>

namespace GenApi {

class INodeMap {
public:
    virtual void GetNodes(NodeList_t& Nodes) const = 0;
    // Null when there is no node of that name.
    virtual INode* GetNode(const gcstring& Name) const = 0;
    virtual uint32_t GetNumNodes() const = 0;
    // Drops every cached value.
    virtual void InvalidateNodes() const = 0;
    // Attaches a transport to the Port node of that name (a null port detaches); false when there is none.
    virtual bool Connect(IPort* pPort, const gcstring& PortName) = 0;
    // The same for the port "Device", or the first Port node when there is no such node.
    virtual bool Connect(IPort* pPort) = 0;
    virtual gcstring GetDeviceName() = 0;
    // The map's recursive lock; every node operation holds it.
    virtual CLock& GetLock() const = 0;
    // Tells the map that ElapsedTime milliseconds passed; nodes with a polling time invalidate.
    virtual void Poll(int64_t ElapsedTime) = 0;

protected:
    virtual ~INodeMap();
};

} // namespace GenApi
