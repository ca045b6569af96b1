#pragma once
// INode: the common face of every node of a node map.

#include <vector>

#include <genapi/base.h>
#include <genapi/gcstring.h>

namespace GenApi {

class INode;
class INodeMap;
class CNodeCallback;

typedef std::vector<INode*> NodeList_t;

class INode : virtual public IBase {
public:
    // The node's name; FullQualified prefixes the namespace ("Std::" or "Cust::").
    virtual gcstring GetName(bool FullQualified = false) const = 0;
    virtual ENameSpace GetNameSpace() const = 0;
    virtual EVisibility GetVisibility() const = 0;
    // Drops cached values of this node and of everything depending on it; fires their callbacks.
    virtual void InvalidateNode() = 0;
    virtual bool IsCachable() const = 0;
    virtual ECachingMode GetCachingMode() const = 0;
    virtual gcstring GetToolTip() const = 0;
    virtual gcstring GetDescription() const = 0;
    // Falls back to the name when the document gives no display name.
    virtual gcstring GetDisplayName() const = 0;
    virtual gcstring GetDeviceName() const = 0;
    // Nodes this node refers to / nodes referring to this node.
    virtual void GetChildren(NodeList_t& Children) const = 0;
    virtual void GetParents(NodeList_t& Parents) const = 0;
    virtual EInterfaceType GetPrincipalInterfaceType() const = 0;
    virtual bool IsStreamable() const = 0;
    // True when the node is reachable from the Root category.
    virtual bool IsFeature() const = 0;
    virtual INodeMap* GetNodeMap() const = 0;
    // The text of a child element (several occurrences joined with a tab); false when absent.
    virtual bool GetProperty(const gcstring& PropertyName, gcstring& ValueStr, gcstring& AttributeStr) = 0;
    virtual bool IsDeprecated() const = 0;
    // Narrows the node's access mode / visibility for the rest of the map's life.
    virtual void ImposeAccessMode(EAccessMode ImposedAccessMode) = 0;
    virtual void ImposeVisibility(EVisibility ImposedVisibility) = 0;
    // Takes ownership of the callback; returns its handle.
    virtual CallbackHandleType RegisterCallback(CNodeCallback* pCallback) = 0;
    // Removes and destroys the callback; false when the handle is not registered on this node.
    virtual bool DeregisterCallback(CallbackHandleType hCallback) = 0;

protected:
    ~INode() override;
};

} // namespace GenApi
