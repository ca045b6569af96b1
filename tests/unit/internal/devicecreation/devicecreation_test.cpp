// CTransportLayerBase's device-creation pipeline on a transport layer of its own: the document
// each branch hands the device, the sources recorded in the device's record, the observer, and the
// device destroyed on every failure once it exists.
#include <cstring>
#include <memory>
#include <ostream>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <device/stubdevice.h>
#include <environment/scopedenvironment.h>
#include <genapi/genapi.h>
#include <genapitest/inlinenodemap.h>
#include <kelvo/configfileregistry.h>
#include <kelvo/devicefilter.h>
#include <kelvo/internal/transportlayerprivateimpl.h>
#include <kelvo/internal/xmlfileproviderprivateimpl.h>
#include <logcapture/logcapture.h>

namespace {

using GenICam::gcstring;
using GenICam::gcstring_vector;
using Kelvo::CDeviceInfo;
using Kelvo::DeviceInfoList;
using Strings = std::vector<std::string>;

constexpr const char* kClass = "PipelineClass";
constexpr const char* kMarker = "_Via";
constexpr const char* kDescription = "<RegisterDescription ModelName=\"Provided\"/>";
const std::string kNamed = "<!--file://named.xml--><RegisterDescription/>";

// What the devices of one test were asked to do.
struct Recorder {
    int created = 0;
    int deleted = 0;
    Strings documents;
    std::vector<Strings> mergeLists;
    std::vector<bool> chunkFlags;
    bool failBuild = false;
    // The device builds a node map with a register on its port "Device", of this many nodes.
    int mapNodes = 0;
};

class PlainDevice : public VovEdoTest::CStubDevice {
public:
    PlainDevice(const CDeviceInfo& info, Recorder& recorder) : CStubDevice(info), m_recorder(recorder) {
        ++m_recorder.created;
    }
    ~PlainDevice() override { ++m_recorder.deleted; }

protected:
    Recorder& m_recorder;
};

class RecordingDevice : public PlainDevice, public Kelvo::IKelvoDevicePrivate {
public:
    using PlainDevice::PlainDevice;
    void CreateNodeMapFromXml(const std::vector<uint8_t>& document, const gcstring_vector& injected,
                              bool chunkSupport) override {
        m_recorder.documents.emplace_back(document.begin(), document.end());
        m_recorder.mergeLists.emplace_back(injected.begin(), injected.end());
        m_recorder.chunkFlags.push_back(chunkSupport);
        if (m_recorder.failBuild)
            GC_THROW(RuntimeException, "test", "build failed");
        if (m_recorder.mapNodes == 4)
            m_map = std::make_unique<GenApiTest::CInlineNodeMap>(
                "<IntReg Name=\"R\"><Address>0</Address><Length>4</Length><AccessMode>RW</AccessMode>"
                "<pPort>Device</pPort></IntReg><Integer Name=\"A\"><Value>1</Value></Integer>"
                "<Integer Name=\"B\"><Value>2</Value></Integer>");
        else if (m_recorder.mapNodes == 2)
            m_map = std::make_unique<GenApiTest::CInlineNodeMap>(
                "<IntReg Name=\"R\"><Address>0</Address><Length>4</Length><AccessMode>RW</AccessMode>"
                "<pPort>Device</pPort></IntReg>");
    }
    GenApi::INodeMap* GetNodeMap() override { return m_map ? m_map->Map() : nullptr; }
    bool IsChunkNodeMapSupported() override { return false; }
    bool IsChunkNodeMapAvailable() override { return false; }
    void Destroy() override { delete this; }

    std::unique_ptr<GenApiTest::CInlineNodeMap> m_map;
};

enum class DeviceKind { Recording, Plain, Null };

class PipelineTl : public Kelvo::CTransportLayerBase<Kelvo::ITransportLayer>, public Kelvo::XmlFileProviderPrivateImpl {
public:
    Kelvo::CTlInfo GetTlInfo() override {
        Kelvo::CTlInfo info;
        info.SetDeviceClass(kClass);
        return info;
    }
    bool HasXmlFile(const CDeviceInfo&) override { return hasXml; }
    bool ReadXmlFile(const CDeviceInfo&, std::vector<uint8_t>& bytes) override {
        ++reads;
        if (readFailure == 1)
            throw std::runtime_error("provider broke");
        if (readFailure == 2)
            throw 42;
        bytes.assign(kDescription, kDescription + std::strlen(kDescription));
        return true;
    }

    Recorder recorder;
    DeviceKind kind = DeviceKind::Recording;
    bool hasXml = true;
    int readFailure = 0;
    int reads = 0;
    std::unique_ptr<GenApiTest::CInlineNodeMap> tlMap;

protected:
    int InternalEnumerateDevices(DeviceInfoList& list) override {
        for (const char* serial : {"S0", "S1"}) {
            CDeviceInfo info;
            info.SetDeviceClass(kClass);
            info.SetSerialNumber(serial);
            info.SetFullName(gcstring("Pipeline (") + serial + ")");
            info.ClearUserProvidedFlag();
            info.ClearAccessFlags();
            list.push_back(info);
        }
        return 2;
    }
    Kelvo::IKelvoDevice* CreateDeviceObject(const CDeviceInfo& info) override {
        switch (kind) {
        case DeviceKind::Recording:
            return new RecordingDevice(info, recorder);
        case DeviceKind::Plain:
            return new PlainDevice(info, recorder);
        case DeviceKind::Null:
            return nullptr;
        }
        return nullptr;
    }
    CDeviceInfo InternalCreateDeviceInfo() override { return CDeviceInfo(); }
    bool IsDeviceInfoMatch(const CDeviceInfo& device, const CDeviceInfo& filterEntry) override {
        // Properties starting with '_' travel with a request but select nothing.
        gcstring_vector names;
        filterEntry.GetPropertyNames(names);
        CDeviceInfo selecting;
        for (const gcstring& name : names) {
            gcstring value;
            if (!name.empty() && name[0] != '_' && filterEntry.GetPropertyValue(name, value))
                selecting.SetPropertyValue(name, value);
        }
        return device.IsSubset(selecting);
    }
    gcstring GetDeviceClass() override { return kClass; }
    GenApi::INodeMap* GetTlSpecificNodeMap() override { return tlMap ? tlMap->Map() : nullptr; }
    bool InternalIsDeviceAccessible(const CDeviceInfo&, Kelvo::AccessModeSet, uint32_t*) override { return true; }
};

class Pipeline : public ::testing::Test {
protected:
    void SetUp() override {
        m_env.Unset("KELVO_USE_TL");
        Kelvo::ClearGlobalDeviceFilter();
        Kelvo::CConfigFileRegistry::GetInstance().RemoveAllBindings();
        m_tl = std::make_unique<PipelineTl>();
        // Held throughout, so that the last device going does not hand the layer to the factory.
        m_tl->AddRefTL();
    }
    void TearDown() override {
        m_tl->ReleaseTL();
        m_tl.reset();
        Kelvo::CConfigFileRegistry::GetInstance().RemoveAllBindings();
    }

    CDeviceInfo Record(int index) {
        DeviceInfoList devices;
        m_tl->EnumerateDevices(devices);
        return devices.at(static_cast<size_t>(index));
    }
    CDeviceInfo MarkedRecord(int index) {
        CDeviceInfo info = Record(index);
        info.SetPropertyValue(kMarker, "");
        info.ClearAccessFlags();
        return info;
    }
    static void Bind(const Kelvo::CBinding& binding) {
        Kelvo::CConfigFileRegistry::GetInstance().AddBindingForDeviceClass(kClass, binding);
    }
    static Kelvo::CBinding Configured(const char* file, bool download = false) {
        Kelvo::CBinding binding;
        binding.SetDownload(download);
        if (file)
            binding.SetXmlFile(file);
        return binding;
    }
    static std::string Property(Kelvo::IKelvoDevice* device, const std::string& name) {
        gcstring value;
        return device->GetDeviceInfo().GetPropertyValue(name.c_str(), value) ? value.str() : "<unset>";
    }
    // True while some device holds the transport layer.
    bool AnyDeviceRegistered() {
        m_tl->AddRefTL();
        return m_tl->ReleaseTL() > 1;
    }
    // Expects `create` to throw RuntimeException with `message`, leaving no device behind.
    template <class Create>
    void ExpectFailure(Create create, const std::string& message) {
        try {
            create();
            ADD_FAILURE() << "no exception";
        } catch (const GenICam::RuntimeException& e) {
            EXPECT_EQ(e.GetDescription(), message);
        }
        EXPECT_EQ(m_tl->recorder.deleted, m_tl->recorder.created);
        EXPECT_FALSE(AnyDeviceRegistered());
    }

    VovEdoTest::ScopedEnvironment m_env;
    VovEdoTest::LogCapture m_log;
    std::unique_ptr<PipelineTl> m_tl;
};

// --- the three branches ---

TEST_F(Pipeline, DownloadBuildsFromTheProvidersBytes) {
    Kelvo::IKelvoDevice* device = m_tl->CreateDevice(Record(0));
    EXPECT_EQ(m_tl->recorder.documents, Strings{kDescription});
    EXPECT_EQ(Property(device, "XMLSource"), "Device");
    EXPECT_TRUE(m_log.Contains("Downloaded XML from device 'Pipeline (S0)' length " +
                                   std::to_string(std::strlen(kDescription)),
                               0x20));
    EXPECT_TRUE(AnyDeviceRegistered());
    m_tl->DestroyDevice(device);
    EXPECT_FALSE(AnyDeviceRegistered());
}

TEST_F(Pipeline, ConfiguredFileIsPassedAsReference) {
    Bind(Configured("/x/camera.xml"));
    Kelvo::IKelvoDevice* device = m_tl->CreateDevice(Record(1));
    EXPECT_EQ(m_tl->reads, 0);
    EXPECT_EQ(m_tl->recorder.documents, Strings{"file:///x/camera.xml"});
    EXPECT_EQ(Property(device, "XMLSource"), "/x/camera.xml");
    EXPECT_TRUE(m_log.Contains("Using XML from path '/x/camera.xml' for device 'Pipeline (S1)'", 0x20));
    m_tl->DestroyDevice(device);
}

TEST_F(Pipeline, NothingToDownloadFallsBackToTheConfiguredFile) {
    m_tl->hasXml = false;
    Bind(Configured("/x/camera.xml", true));
    Kelvo::IKelvoDevice* device = m_tl->CreateDevice(Record(0));
    EXPECT_EQ(m_tl->recorder.documents, Strings{"file:///x/camera.xml"});
    EXPECT_EQ(Property(device, "XMLSource"), "/x/camera.xml");
    m_tl->DestroyDevice(device);
}

TEST_F(Pipeline, NoDocumentSourceFailsAndDestroysTheDevice) {
    Bind(Configured(nullptr));
    const std::string message =
        "Device creation failed. Don't know what XML configuration file to use for the device Pipeline (S0)";
    ExpectFailure([&] { m_tl->CreateDevice(Record(0)); }, message);
    EXPECT_EQ(m_tl->recorder.created, 1);
    EXPECT_TRUE(m_log.Contains(message, 0x100));
}

// --- the override marker ---

TEST_F(Pipeline, MarkerTakesTheNamedDocumentAndSkipsTheDownload) {
    Kelvo::IKelvoDevice* device = m_tl->CreateDevice(MarkedRecord(0), gcstring_vector{kNamed, "<More/>"});
    EXPECT_EQ(m_tl->reads, 0);
    EXPECT_EQ(m_tl->recorder.documents, Strings{kNamed});
    EXPECT_EQ(m_tl->recorder.mergeLists, std::vector<Strings>{Strings{"<More/>"}});
    EXPECT_EQ(Property(device, "XMLSource"), "named.xml");
    EXPECT_TRUE(m_log.Contains("Using XML (named.xml) for device 'Pipeline (S0)'", 0x20));
    m_tl->DestroyDevice(device);
}

TEST_F(Pipeline, MarkerWithReferenceRecordsNoSource) {
    Kelvo::IKelvoDevice* device = m_tl->CreateDevice(MarkedRecord(0), gcstring_vector{"file:///x/main.xml"});
    EXPECT_EQ(m_tl->recorder.documents, Strings{"file:///x/main.xml"});
    EXPECT_EQ(Property(device, "XMLSource"), "");
    EXPECT_TRUE(m_log.Contains("Using XML from path 'file:///x/main.xml' for device 'Pipeline (S0)'", 0x20));
    m_tl->DestroyDevice(device);
}

TEST_F(Pipeline, MarkerWithoutDocumentsHandsTheDeviceNoBytes) {
    Bind(Configured("/x/camera.xml"));
    Kelvo::IKelvoDevice* device = m_tl->CreateDevice(MarkedRecord(0));
    // The device refuses them itself; the configured file is never used with the marker.
    EXPECT_EQ(m_tl->recorder.documents, Strings{""});
    m_tl->DestroyDevice(device);
}

TEST_F(Pipeline, MarkerWithNothingDownloadedFails) {
    m_tl->hasXml = false;
    Bind(Configured("/x/camera.xml", true));
    ExpectFailure([&] { m_tl->CreateDevice(MarkedRecord(0)); },
                  "Device creation failed. Don't know what XML configuration file to use for the device Pipeline (S0)");
    EXPECT_TRUE(m_tl->recorder.documents.empty());
}

TEST_F(Pipeline, MarkerDetachesTheDefaultPortOfALargerMap) {
    m_tl->recorder.mapNodes = 4;
    Kelvo::IKelvoDevice* device = m_tl->CreateDevice(MarkedRecord(0), gcstring_vector{kNamed});
    EXPECT_FALSE(GenApi::IsReadable(device->GetNodeMap()->GetNode("R")));
    m_tl->DestroyDevice(device);

    m_tl->recorder.mapNodes = 2;
    device = m_tl->CreateDevice(MarkedRecord(0), gcstring_vector{kNamed});
    EXPECT_TRUE(GenApi::IsReadable(device->GetNodeMap()->GetNode("R")));
    m_tl->DestroyDevice(device);
}

TEST_F(Pipeline, HandFilledRecordCarriesTheMarker) {
    CDeviceInfo request;
    request.SetSerialNumber("S1");
    request.SetPropertyValue(kMarker, "");
    request.SetPropertyValue("_BornFree", "yes");
    Kelvo::IKelvoDevice* device = m_tl->CreateDevice(request, gcstring_vector{kNamed});
    EXPECT_EQ(device->GetDeviceInfo().GetSerialNumber(), "S1");
    EXPECT_EQ(Property(device, "XMLSource"), "named.xml");
    EXPECT_EQ(Property(device, "_BornFree"), "yes");
    EXPECT_EQ(m_tl->reads, 0);
    m_tl->DestroyDevice(device);
}

// --- merged documents and the record ---

TEST_F(Pipeline, ExtensionFilesAndInjectedReferenceAreNumbered) {
    Kelvo::CBinding binding;
    binding.AddExtensionFile("/x/a.xml");
    binding.AddExtensionFile("/x/b.xml");
    Bind(binding);
    Kelvo::IKelvoDevice* device =
        m_tl->CreateDevice(Record(0), gcstring_vector{"file:///x/c.xml", "<Unnamed/>", kNamed});
    const Strings merged{"file:///x/a.xml", "file:///x/b.xml", "file:///x/c.xml", "<Unnamed/>", kNamed};
    EXPECT_EQ(m_tl->recorder.mergeLists, std::vector<Strings>{merged});
    EXPECT_EQ(Property(device, "XMLExtensionSource_1"), "/x/a.xml");
    EXPECT_EQ(Property(device, "XMLExtensionSource_2"), "/x/b.xml");
    EXPECT_EQ(Property(device, "XMLExtensionSource_3"), "/x/c.xml");
    EXPECT_EQ(Property(device, "XMLExtensionSource_4"), "named.xml");
    EXPECT_EQ(Property(device, "XMLExtensionSource_5"), "<unset>");
    EXPECT_FALSE(device->GetDeviceInfo().IsModified());
    m_tl->DestroyDevice(device);
}

TEST_F(Pipeline, ModifiedRecordIsRefusedBeforeAnyDevice) {
    CDeviceInfo info = Record(0);
    info.SetUserDefinedName("changed");
    ExpectFailure([&] { m_tl->CreateDevice(info); }, "Device creation failed.");
    EXPECT_EQ(m_tl->recorder.created, 0);
}

class Observer : public Kelvo::IDeviceCreationObserver {
public:
    void OnDeviceCreation(CDeviceInfo& info, gcstring_vector& injectedXml) override {
        seen.push_back(info.GetSerialNumber().str());
        seenDocuments = Strings(injectedXml.begin(), injectedXml.end());
        injectedXml.push_back("<FromObserver/>");
        if (modify)
            info.SetUserDefinedName("observed");
    }
    Strings seen;
    Strings seenDocuments;
    bool modify = false;
};

TEST_F(Pipeline, ObserverSeesAndExtendsTheDocuments) {
    Observer observer;
    m_tl->SetDeviceCreationObserver(&observer);
    Kelvo::IKelvoDevice* device = m_tl->CreateDevice(Record(1), gcstring_vector{kNamed});
    m_tl->SetDeviceCreationObserver(nullptr);
    EXPECT_EQ(observer.seen, Strings{"S1"});
    EXPECT_EQ(observer.seenDocuments, Strings{kNamed});
    const Strings merged{kNamed, "<FromObserver/>"};
    EXPECT_EQ(m_tl->recorder.mergeLists, std::vector<Strings>{merged});
    m_tl->DestroyDevice(device);
}

TEST_F(Pipeline, ObserverThatModifiesTheRecordFailsTheCreation) {
    Observer observer;
    observer.modify = true;
    m_tl->SetDeviceCreationObserver(&observer);
    ExpectFailure([&] { m_tl->CreateDevice(Record(0)); }, "Device creation failed.");
    m_tl->SetDeviceCreationObserver(nullptr);
    EXPECT_EQ(m_tl->recorder.created, 0);
}

// --- failures around the device object ---

TEST_F(Pipeline, RestrictedTransportLayerCreatesNothing) {
    m_env.Set("KELVO_USE_TL", "Other");
    PipelineTl restricted;
    restricted.AddRefTL();
    const CDeviceInfo produced = Record(0);
    try {
        restricted.CreateDevice(produced);
        ADD_FAILURE() << "no exception";
    } catch (const GenICam::RuntimeException& e) {
        EXPECT_STREQ(e.GetDescription(), "Device creation failed. Transport layer is restricted by the environment");
    }
    EXPECT_EQ(restricted.recorder.created, 0);
}

TEST_F(Pipeline, NullDeviceObjectFails) {
    m_tl->kind = DeviceKind::Null;
    ExpectFailure([&] { m_tl->CreateDevice(Record(0)); },
                  "Internal error. Device creation failed. Created device is NULL.");
}

TEST_F(Pipeline, DeviceWithoutPrivateInterfaceFailsAndIsDeleted) {
    m_tl->kind = DeviceKind::Plain;
    ExpectFailure([&] { m_tl->CreateDevice(Record(0)); },
                  "Internal error. Device creation failed. Device doesn't implement IKelvoDevicePrivate interface");
    EXPECT_EQ(m_tl->recorder.deleted, 1);
    EXPECT_TRUE(m_log.Contains("Device creation failed. Device doesn't implement IKelvoDevicePrivate interface", 0x100));
}

TEST_F(Pipeline, FailedBuildPassesTheErrorAndDestroysTheDevice) {
    m_tl->recorder.failBuild = true;
    ExpectFailure([&] { m_tl->CreateDevice(Record(0)); }, "build failed");
    EXPECT_EQ(m_tl->recorder.deleted, 1);
    EXPECT_TRUE(m_log.Contains("Error downloading XML from device 'Pipeline (S0)': build failed", 0x20));
}

TEST_F(Pipeline, FailedConfiguredBuildDestroysTheDevice) {
    m_tl->recorder.failBuild = true;
    Bind(Configured("/x/camera.xml"));
    ExpectFailure([&] { m_tl->CreateDevice(Record(0)); }, "build failed");
    EXPECT_EQ(m_tl->recorder.deleted, 1);
}

TEST_F(Pipeline, ProviderFailuresAreLoggedAndPassedOn) {
    m_tl->readFailure = 1;
    EXPECT_THROW(m_tl->CreateDevice(Record(0)), std::runtime_error);
    EXPECT_TRUE(m_log.Contains("Error downloading XML from device 'Pipeline (S0)': provider broke", 0x20));
    m_tl->readFailure = 2;
    EXPECT_THROW(m_tl->CreateDevice(Record(0)), int);
    EXPECT_TRUE(m_log.Contains("Error downloading XML from device 'Pipeline (S0)'", 0x20));
    EXPECT_EQ(m_tl->recorder.deleted, 2);
    EXPECT_FALSE(AnyDeviceRegistered());
}

// --- the chunk flag ---

struct ChunkCase {
    const char* name;
    const char* tlMapBody; // null: the default parameter node map
    bool flag;
};

void PrintTo(const ChunkCase& c, std::ostream* out) {
    *out << c.name;
}

class ChunkFlag : public Pipeline, public ::testing::WithParamInterface<ChunkCase> {};

TEST_P(ChunkFlag, FollowsTheTransportLayersSetting) {
    if (GetParam().tlMapBody)
        m_tl->tlMap = std::make_unique<GenApiTest::CInlineNodeMap>(GetParam().tlMapBody);
    Kelvo::IKelvoDevice* device = m_tl->CreateDevice(Record(0));
    EXPECT_EQ(m_tl->recorder.chunkFlags, std::vector<bool>{GetParam().flag});
    m_tl->DestroyDevice(device);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ChunkFlag,
    ::testing::Values(
        ChunkCase{"DefaultParametersSayNo", nullptr, false},
        ChunkCase{"ReadableTrue", "<Boolean Name=\"ChunkNodeMapSupportEnable\"><Value>1</Value></Boolean>", true},
        ChunkCase{"ReadableFalse", "<Boolean Name=\"ChunkNodeMapSupportEnable\"><Value>0</Value></Boolean>", false},
        ChunkCase{"NotAvailable",
                  "<Boolean Name=\"ChunkNodeMapSupportEnable\"><pIsAvailable>Off</pIsAvailable><Value>1</Value></Boolean>"
                  "<Integer Name=\"Off\"><Value>0</Value></Integer>",
                  false},
        ChunkCase{"NotABoolean", "<Integer Name=\"ChunkNodeMapSupportEnable\"><Value>1</Value></Integer>", false},
        ChunkCase{"Absent", "<Integer Name=\"Other\"><Value>1</Value></Integer>", false}),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace
