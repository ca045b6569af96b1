#pragma once
// Node maps from documents written inline in a test: the body is wrapped in a schema-1.1
// <RegisterDescription> with a Port "Device", and a fake register port is connected to it.

#include <memory>
#include <string>

#include <genapi/genapi.h>
#include <genapitest/fakeregisterport.h>

namespace GenApiTest {

// A whole document around body; the port Device is added unless withPort is false.
inline std::string Document(const std::string& body, bool withPort = true) {
    return std::string("<?xml version=\"1.0\" encoding=\"utf-8\"?>\n"
                       "<RegisterDescription ModelName=\"Test\" VendorName=\"Test\" StandardNameSpace=\"None\" "
                       "SchemaMajorVersion=\"1\" SchemaMinorVersion=\"1\" SchemaSubMinorVersion=\"0\" "
                       "MajorVersion=\"1\" MinorVersion=\"0\" SubMinorVersion=\"0\" "
                       "ProductGuid=\"00000000-0000-0000-0000-000000000001\" "
                       "VersionGuid=\"00000000-0000-0000-0000-000000000002\" "
                       "xmlns=\"http://www.genicam.org/GenApi/Version_1_1\">\n") +
           body + (withPort ? "\n<Port Name=\"Device\"/>\n" : "\n") + "</RegisterDescription>\n";
}

class CInlineNodeMap {
public:
    explicit CInlineNodeMap(const std::string& body, bool connect = true) : m_factory(Make(Document(body))) {
        m_map = m_factory.CreateNodeMap("Device");
        if (connect) m_map->Connect(&port, "Device");
    }
    ~CInlineNodeMap() { dynamic_cast<GenApi::IDestroy*>(m_map)->Destroy(); }
    CInlineNodeMap(const CInlineNodeMap&) = delete;
    CInlineNodeMap& operator=(const CInlineNodeMap&) = delete;

    GenApi::INodeMap* Map() const { return m_map; }
    GenApi::INode* Node(const char* name) const { return m_map->GetNode(name); }
    GenApi::CIntegerPtr Integer(const char* name) const { return m_map->GetNode(name); }
    GenApi::CFloatPtr Float(const char* name) const { return m_map->GetNode(name); }
    GenApi::CBooleanPtr Boolean(const char* name) const { return m_map->GetNode(name); }
    GenApi::CCommandPtr Command(const char* name) const { return m_map->GetNode(name); }
    GenApi::CStringPtr String(const char* name) const { return m_map->GetNode(name); }
    GenApi::CEnumerationPtr Enumeration(const char* name) const { return m_map->GetNode(name); }
    GenApi::CRegisterPtr Register(const char* name) const { return m_map->GetNode(name); }
    GenApi::CValuePtr Value(const char* name) const { return m_map->GetNode(name); }

    CFakeRegisterPort port;

private:
    static GenApi::CNodeMapFactory Make(const std::string& xml) {
        return GenApi::CNodeMapFactory(GenApi::ContentType_Xml, xml.data(), xml.size());
    }

    GenApi::CNodeMapFactory m_factory;
    GenApi::INodeMap* m_map = nullptr;
};

} // namespace GenApiTest
