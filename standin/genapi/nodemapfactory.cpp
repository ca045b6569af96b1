// CNodeMapFactory: one loaded, merged and parsed description, shared by its copies.

#include <genapi/nodemapfactory.h>

#include <mutex>
#include <sstream>

#include <genapi/exceptions.h>
#include <os/file.h>

#include "nodemapimpl.h"
#include "xml/document.h"

namespace GenApi {

// Shared by a factory and its copies, which other threads may use at the same time: every access
// takes the mutex.
class CNodeMapFactory::Impl {
public:
    std::mutex mutex;
    pugi::xml_document doc;
    bool loaded = false;
    std::shared_ptr<const Engine::Description> description; // set by Preprocess
};

namespace {

constexpr const char* kSource = "genapi/nodemapfactory";

void Load(CNodeMapFactory::Impl& impl, EContentType type, const void* data, size_t size) {
    if (type == ContentType_ZippedXml) {
        std::string text = Engine::UnzipDescription(data, size);
        Engine::ParseXml(impl.doc, text.data(), text.size());
    } else if (type == ContentType_Xml) {
        Engine::ParseXml(impl.doc, static_cast<const char*>(data), size);
    } else {
        GC_THROW(InvalidArgumentException, kSource, "unknown content type %d", static_cast<int>(type));
    }
    impl.loaded = true;
}

} // namespace

CNodeMapFactory::CNodeMapFactory() : m_impl(std::make_shared<Impl>()) {}

CNodeMapFactory::CNodeMapFactory(EContentType ContentType, const void* pData, size_t Size, ECacheUsage, bool)
    : m_impl(std::make_shared<Impl>()) {
    Load(*m_impl, ContentType, pData, Size);
}

CNodeMapFactory::CNodeMapFactory(EContentType ContentType, const gcstring& FileName, ECacheUsage, bool)
    : m_impl(std::make_shared<Impl>()) {
    std::string data;
    if (!KelvoOs::ReadRegularFile(FileName.c_str(), kDescriptionFileLimit, data))
        GC_THROW(RuntimeException, kSource, "cannot read description file '%s' (%s)", FileName.c_str(),
                 KelvoOs::LastErrorText().c_str());
    Load(*m_impl, ContentType, data.data(), data.size());
}

CNodeMapFactory::CNodeMapFactory(const CNodeMapFactory& other) = default;
CNodeMapFactory& CNodeMapFactory::operator=(const CNodeMapFactory& other) = default;
CNodeMapFactory::~CNodeMapFactory() = default;

namespace {

// The parsed description, built on first use.
std::shared_ptr<const Engine::Description> Preprocessed(CNodeMapFactory::Impl& impl) {
    std::lock_guard<std::mutex> guard(impl.mutex);
    if (!impl.description) {
        if (!impl.loaded) GC_THROW(RuntimeException, kSource, "no description loaded");
        impl.description = Engine::BuildDescription(impl.doc);
    }
    return impl.description;
}

} // namespace

void CNodeMapFactory::Preprocess() { Preprocessed(*m_impl); }

bool CNodeMapFactory::IsPreprocessed() const {
    std::lock_guard<std::mutex> guard(m_impl->mutex);
    return m_impl->description != nullptr;
}

bool CNodeMapFactory::IsEmpty() const {
    std::lock_guard<std::mutex> guard(m_impl->mutex);
    return !m_impl->loaded;
}

gcstring CNodeMapFactory::ToXml() const {
    gcstring xml;
    ToXml(xml);
    return xml;
}

void CNodeMapFactory::ToXml(gcstring& Xml) const {
    std::lock_guard<std::mutex> guard(m_impl->mutex);
    if (!m_impl->loaded) GC_THROW(RuntimeException, kSource, "no description loaded");
    std::ostringstream out;
    m_impl->doc.save(out, "  ", pugi::format_default, pugi::encoding_utf8);
    Xml = gcstring(out.str());
}

void CNodeMapFactory::AddInjectionData(CNodeMapFactory& InjectionData) {
    // A copy of this factory shares its document, and so its mutex.
    std::unique_lock<std::mutex> mine(m_impl->mutex, std::defer_lock);
    std::unique_lock<std::mutex> theirs(InjectionData.m_impl->mutex, std::defer_lock);
    if (InjectionData.m_impl == m_impl)
        mine.lock();
    else
        std::lock(mine, theirs);
    if (!InjectionData.m_impl->loaded) GC_THROW(RuntimeException, kSource, "injected description is empty");
    if (!m_impl->loaded) {
        m_impl->doc.reset(InjectionData.m_impl->doc);
        m_impl->loaded = true;
    } else {
        Engine::MergeDocument(m_impl->doc, InjectionData.m_impl->doc);
    }
    m_impl->description.reset();
}

CNodeMapFactory CNodeMapFactory::ExtractSubtree(const gcstring& SubTreeRootNodeName, bool ReplaceRoot) {
    std::lock_guard<std::mutex> guard(m_impl->mutex);
    if (!m_impl->loaded) GC_THROW(RuntimeException, kSource, "no description loaded");
    CNodeMapFactory result;
    Engine::ExtractDocument(m_impl->doc, SubTreeRootNodeName.str(), ReplaceRoot, result.m_impl->doc);
    result.m_impl->loaded = true;
    return result;
}

void CNodeMapFactory::GetSupportedSchemaVersions(gcstring_vector& SchemaVersions) {
    SchemaVersions.clear();
    SchemaVersions.push_back("1.0");
    SchemaVersions.push_back("1.1");
}

INodeMap* CNodeMapFactory::CreateNodeMap(const gcstring& DeviceName, bool DoReleaseCameraDescriptionFileData) {
    // The description is immutable once built: maps are built from it without the mutex.
    INodeMap* map = new Engine::CNodeMapImpl(Preprocessed(*m_impl), DeviceName.str());
    if (DoReleaseCameraDescriptionFileData) ReleaseCameraDescriptionFileData();
    return map;
}

// The parsed form is all node maps need; the document text stays for ToXml and merging,
// since copies of this factory share it.
void CNodeMapFactory::ReleaseCameraDescriptionFileData() {}

} // namespace GenApi
