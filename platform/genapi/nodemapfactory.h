#pragma once
// CNodeMapFactory: loads a camera description once and creates node maps from it.
// Copies share the loaded document.

#include <cstddef>
#include <memory>

#include <genapi/gcstring.h>
#include <genapi/nodemap.h>
#include <genapi/types.h>

namespace GenApi {

class CNodeMapFactory {
public:
    static constexpr size_t kDescriptionFileLimit = 64 * 1024 * 1024;

    // An empty factory (IsEmpty()).
    CNodeMapFactory();
    // A document in memory: plain XML (ContentType_Xml) or a ZIP archive holding one (ContentType_ZippedXml).
    // Throws RuntimeException when the data cannot be read as such.
    CNodeMapFactory(EContentType ContentType, const void* pData, size_t Size,
                    ECacheUsage CacheUsage = CacheUsage_Automatic, bool SuppressStringsOnLoad = false);
    // The same from a file: only a regular file of at most kDescriptionFileLimit bytes (never a
    // folder, FIFO or device); RuntimeException naming the file and why otherwise.
    CNodeMapFactory(EContentType ContentType, const gcstring& FileName,
                    ECacheUsage CacheUsage = CacheUsage_Automatic, bool SuppressStringsOnLoad = false);
    CNodeMapFactory(const CNodeMapFactory& other);
    CNodeMapFactory& operator=(const CNodeMapFactory& other);
    ~CNodeMapFactory();

    // Checks the document and converts it into the form node maps are built from; idempotent.
    // Throws RuntimeException naming the node and the problem for a bad document.
    void Preprocess();
    bool IsPreprocessed() const;
    bool IsEmpty() const;
    // The document as held, merged injections included.
    gcstring ToXml() const;
    void ToXml(gcstring& Xml) const;
    // Merges the other document into this one: its nodes are added, a node of the same name replaced.
    void AddInjectionData(CNodeMapFactory& InjectionData);
    // A factory holding the named node and every node it refers to (transitively).
    // ReplaceRoot makes the named node the description's only top-level feature container.
    CNodeMapFactory ExtractSubtree(const gcstring& SubTreeRootNodeName, bool ReplaceRoot = true);
    static void GetSupportedSchemaVersions(gcstring_vector& SchemaVersions);
    // A new node map, released through dynamic_cast<IDestroy*>(map)->Destroy().
    INodeMap* CreateNodeMap(const gcstring& DeviceName = "Device", bool DoReleaseCameraDescriptionFileData = true);
    // Drops the document text; node maps can still be created.
    void ReleaseCameraDescriptionFileData();

    class Impl;

private:
    std::shared_ptr<Impl> m_impl;
};

} // namespace GenApi
