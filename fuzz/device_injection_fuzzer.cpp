// Whatever documents a user injects into a camera, merging them into the camera description and
// building the node map either works or throws a GenICam exception: no crash, leak or hang. The
// input holds up to four documents separated by a line "====". They are merged the way a device
// merges them, the device register port serves the port "Device" (with hostile addresses and
// lengths that injected registers bring), and every node is read and every writable one written.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include <genapi/genapi.h>

#include "noiseport.h"
#include <kelvo/internal/kelvodeviceprivateimpl.h>

#include "kelvovovedoport.h"

extern const char CameraDescriptionText[];
extern const size_t CameraDescriptionText_size;

namespace {

using namespace GenApi;
using VovEdoFuzz::CNoisePort;
using VovEdoFuzz::Try;

constexpr std::string_view kSeparator = "\n====\n";
constexpr size_t kMaxDocuments = 4;

// Reaches the device template's merge without a device.
struct Loader : Kelvo::CKelvoDevicePrivateImpl<Kelvo::IKelvoDevice> {
    using CKelvoDevicePrivateImpl::LoadMergedDocument;
};

// An owner that is always open, so that the device register port serves RW.
class COpenOwner : public Kelvo::IDevice {
public:
    void Open(Kelvo::AccessModeSet) override {}
    void Close() override {}
    bool IsOpen() const override { return true; }
    Kelvo::AccessModeSet GetAccessModeSet() const override { return {}; }
    const Kelvo::CDeviceInfo& GetDeviceInfo() const override { throw std::logic_error("no record"); }
    uint32_t GetStreamGrabberCount() const override { return 0; }
    Kelvo::IStreamGrabber* GetStreamGrabber(uint32_t) override { return nullptr; }
    void* AuxQuery7() override { return nullptr; }
    INodeMap* GetNodeMap() override { return nullptr; }
    void* AuxQuery9() override { return nullptr; }
    void* AuxCreate10() override { return nullptr; }
    void AuxDestroy11(void*) override {}
    void* AuxCreate12() override { return nullptr; }
    void AuxDestroy13(void*) override {}
    void* AuxCreate14() override { return nullptr; }
    void AuxDestroy15(void*) override {}
};

GenICam::gcstring_vector SplitDocuments(const uint8_t* data, size_t size) {
    GenICam::gcstring_vector documents;
    std::string_view rest(reinterpret_cast<const char*>(data), size);
    while (documents.size() + 1 < kMaxDocuments) {
        const size_t at = rest.find(kSeparator);
        if (at == std::string_view::npos)
            break;
        documents.push_back(GenICam::gcstring(rest.substr(0, at)));
        rest.remove_prefix(at + kSeparator.size());
    }
    documents.push_back(GenICam::gcstring(rest));
    return documents;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // "file://" entries would read the fuzzer's file system.
    const GenICam::gcstring_vector injected = SplitDocuments(data, size);
    for (const GenICam::gcstring& document : injected) {
        if (Kelvo::Internal::StartsWithNoCase(document, Kelvo::Internal::kFilePrefix))
            return 0;
    }
    const std::vector<uint8_t> camera(CameraDescriptionText, CameraDescriptionText + CameraDescriptionText_size - 1);
    Try([&] {
        CNodeMapFactory factory = Loader::LoadMergedDocument(camera, injected);
        INodeMap* map = factory.CreateNodeMap("Device", false);
        COpenOwner owner;
        VovEdo::CKelvoVovEdoPort devicePort(&owner);
        CNoisePort streamPort;
        map->Connect(&devicePort);
        map->Connect(&streamPort, "StreamGrabber");
        NodeList_t nodes;
        map->GetNodes(nodes);
        for (INode* node : nodes) {
            Try([&] {
                if (CValuePtr value = node; value && IsReadable(node))
                    value->ToString();
            });
            Try([&] {
                if (!IsWritable(node))
                    return;
                if (CIntegerPtr i = node)
                    i->SetValue(i->GetMax());
                if (CFloatPtr f = node)
                    f->SetValue(f->GetMin());
                if (CBooleanPtr b = node)
                    b->SetValue(true);
                if (CStringPtr s = node)
                    s->SetValue("fuzz");
                if (CCommandPtr c = node)
                    c->Execute();
            });
        }
        map->InvalidateNodes();
        dynamic_cast<IDestroy*>(map)->Destroy();
    });
    return 0;
}
