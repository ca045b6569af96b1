#pragma once
// CNodeMapRef: owns (or borrows) one node map built from a document, under a device name.
// Copies share the map; the last owning copy destroys it.

#include <cstddef>
#include <memory>

#include <genapi/destroy.h>
#include <genapi/exceptions.h>
#include <genapi/nodemap.h>
#include <genapi/nodemapfactory.h>

namespace GenApi {

// The loader parameters of the generic reference: no camera-specific members to bind.
class CGeneric_XMLLoaderParams {
protected:
    virtual ~CGeneric_XMLLoaderParams() = default;
    virtual void _Initialize(INodeMap*) {}
};

template <class TCameraParams>
class CNodeMapRefT : public TCameraParams {
public:
    explicit CNodeMapRefT(const gcstring& DeviceName = "Device") : m_DeviceName(DeviceName) {}
    CNodeMapRefT(INodeMap* pNodeMap, const gcstring& DeviceName = "Device") : m_DeviceName(DeviceName) {
        _Attach(pNodeMap);
    }
    CNodeMapRefT(const CNodeMapRefT&) = default;
    CNodeMapRefT& operator=(const CNodeMapRefT&) = default;
    virtual ~CNodeMapRefT() = default;

    // Releases the map (when owned) and leaves the reference empty.
    void _Destroy() {
        m_pNodeMap = nullptr;
        m_owner.reset();
    }
    // Borrows a map someone else owns; a null map empties the reference.
    void _Attach(INodeMap* pNodeMap) {
        m_owner.reset();
        m_pNodeMap = pNodeMap;
        if (pNodeMap) this->_Initialize(pNodeMap);
    }
    // Throws "Node map already created" when the reference holds a map.
    void _LoadXMLFromFile(const gcstring& FileName) { Load(CNodeMapFactory(ContentType_Xml, FileName)); }
    void _LoadXMLFromZIPFile(const gcstring& ZipFileName) { Load(CNodeMapFactory(ContentType_ZippedXml, ZipFileName)); }
    void _LoadXMLFromString(const gcstring& XmlText) {
        Load(CNodeMapFactory(ContentType_Xml, XmlText.c_str(), XmlText.size()));
    }
    void _LoadXMLFromZIPData(const void* pData, size_t Size) {
        Load(CNodeMapFactory(ContentType_ZippedXml, pData, Size));
    }
    void _LoadXMLFromFactory(CNodeMapFactory& Factory) { Load(Factory); }

    gcstring _GetDeviceName() const { return Map()->GetDeviceName(); }
    void _Poll(int64_t ElapsedTime) { Map()->Poll(ElapsedTime); }
    void _GetNodes(NodeList_t& Nodes) const { Map()->GetNodes(Nodes); }
    INode* _GetNode(const gcstring& Name) const { return Map()->GetNode(Name); }
    uint32_t _GetNumNodes() const { return Map()->GetNumNodes(); }
    void _InvalidateNodes() const { Map()->InvalidateNodes(); }
    bool _Connect(IPort* pPort, const gcstring& PortName) const { return Map()->Connect(pPort, PortName); }
    bool _Connect(IPort* pPort) const { return Map()->Connect(pPort); }
    CLock& _GetLock() const { return Map()->GetLock(); }
    INodeMap* _Ptr() const { return m_pNodeMap; }
    bool _IsValid() const { return m_pNodeMap != nullptr; }

private:
    INodeMap* Map() const {
        if (!m_pNodeMap)
            GC_THROW(AccessException, "genapi/nodemapref", "Feature not present (reference not valid)");
        return m_pNodeMap;
    }
    void Load(CNodeMapFactory&& Factory) { Load(Factory); }
    void Load(CNodeMapFactory& Factory) {
        if (m_pNodeMap) GC_THROW(RuntimeException, "genapi/nodemapref", "Node map already created");
        INodeMap* map = Factory.CreateNodeMap(m_DeviceName);
        m_owner = std::shared_ptr<INodeMap>(map, [](INodeMap* p) {
            if (IDestroy* d = dynamic_cast<IDestroy*>(p)) d->Destroy();
        });
        m_pNodeMap = map;
        this->_Initialize(map);
    }

    gcstring m_DeviceName;
    INodeMap* m_pNodeMap = nullptr;
    std::shared_ptr<INodeMap> m_owner;
};

typedef CNodeMapRefT<CGeneric_XMLLoaderParams> CNodeMapRef;

} // namespace GenApi
