// Whatever a node map or a misbehaving application sends to the stream grabber's register port
// (any address, any length, any value, in any order) while an acquisition runs, the port either
// answers within the caller's bytes or throws a GenICam exception, and the grabber goes on
// delivering every queued buffer: no crash, leak, race or hang. Each input gets a fresh camera
// node map and grabber, grabbing free-running into buffers that the inputs can make too small.

#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <memory>
#include <vector>

#include <genapi/genapi.h>
#include <kelvo/streamgrabber.h>

#include "dravikvovedostreamgrabber.h"
#include "vovedoregisters.h"

extern const char FuzzCameraDescription[];
extern const size_t FuzzCameraDescription_size;

namespace {

namespace R = VovEdoRegisters;

// The port "Device": the grabber never uses it, the map only needs it connected.
class CZeroPort : public GenApi::IPort {
public:
    GenApi::EAccessMode GetAccessMode() const override { return GenApi::RW; }
    void Read(void* buffer, int64_t, int64_t length) override {
        auto* out = static_cast<uint8_t*>(buffer);
        for (int64_t i = 0; i < length; ++i)
            out[i] = 0;
    }
    void Write(const void*, int64_t, int64_t) override {}
};

GenApi::CNodeMapFactory& Description() {
    static GenApi::CNodeMapFactory factory = [] {
        GenApi::CNodeMapFactory loaded(GenApi::ContentType_Xml, FuzzCameraDescription, FuzzCameraDescription_size - 1);
        loaded.Preprocess();
        return loaded;
    }();
    return factory;
}

constexpr int64_t kAddresses[] = {R::PixelFormat, R::PixelSize, R::PixelDynamicRangeMin, R::PixelDynamicRangeMax,
                                  R::TestImageSelector, R::AcquisitionStartStop, R::TriggerMode, R::TriggerSoftware,
                                  R::AcquisitionStatus, R::Width, R::Height, R::OffsetX, R::OffsetY,
                                  R::WidthMaxMin, R::HeightMaxMin};
constexpr const char* kFeatures[] = {"PayloadSize", "PixelFormat", "PixelSize", "PixelDynamicRangeMax",
                                     "Width", "Height", "OffsetX", "OffsetY", "WidthMax", "HeightMax",
                                     "TestImageSelector", "TriggerMode", "AcquisitionStatus"};
constexpr size_t kBufferBytes = 64 * 1024;

class CCamera {
public:
    CCamera() {
        m_map = Description().CreateNodeMap("Device");
        m_map->Connect(&m_device, "Device");
        m_map->Connect(static_cast<GenApi::IPort*>(&m_grabber), "StreamGrabber");
        m_grabber.SetCameraNodeMap(m_map, dynamic_cast<GenApi::IInteger*>(m_map->GetNode("TLParamsLocked")));
        m_grabber.SetDeviceOpen(true);
        dynamic_cast<GenApi::IFloat*>(m_map->GetNode("ExposureTimeAbs"))->SetValue(100);
        dynamic_cast<GenApi::IBoolean*>(m_map->GetNode("AcquisitionFrameRateEnable"))->SetValue(false);
        dynamic_cast<GenApi::IEnumeration*>(m_map->GetNode("AcquisitionMode"))->FromString("Continuous");
        m_grabber.Open();
        for (auto& buffer : m_memory) {
            buffer.resize(kBufferBytes);
            m_handles.push_back(m_grabber.RegisterBuffer(buffer.data(), buffer.size()));
        }
        m_grabber.PrepareGrab();
        for (Kelvo::StreamBufferHandle handle : m_handles)
            m_grabber.QueueBuffer(handle);
        const uint32_t start = 1;
        m_grabber.Write(&start, R::AcquisitionStartStop, 4);
    }
    ~CCamera() {
        m_grabber.Close();
        dynamic_cast<GenApi::IDestroy*>(m_map)->Destroy();
    }

    void Step(FuzzedDataProvider& data) {
        switch (data.ConsumeIntegralInRange<int>(0, 6)) {
            case 0: {
                const int64_t address = Address(data);
                const int64_t length = data.ConsumeIntegralInRange<int64_t>(-2, 40);
                // Exactly the bytes the port is told of, so a transfer past them shows.
                std::unique_ptr<uint8_t[]> bytes(new uint8_t[length > 0 ? length : 1]);
                m_grabber.Read(bytes.get(), address, length);
                break;
            }
            case 1: {
                const int64_t address = Address(data);
                const std::vector<uint8_t> value = data.ConsumeBytes<uint8_t>(data.ConsumeIntegralInRange<size_t>(0, 12));
                const bool lie = data.ConsumeBool(); // a negative length beside the real bytes
                std::unique_ptr<uint8_t[]> bytes(new uint8_t[value.empty() ? 1 : value.size()]);
                std::copy(value.begin(), value.end(), bytes.get());
                m_grabber.Write(bytes.get(), address, lie ? -static_cast<int64_t>(value.size()) - 1
                                                          : static_cast<int64_t>(value.size()));
                break;
            }
            case 2: {
                GenApi::INode* node = m_map->GetNode(kFeatures[data.ConsumeIntegralInRange<size_t>(0, std::size(kFeatures) - 1)]);
                if (auto* value = dynamic_cast<GenApi::IValue*>(node); value && GenApi::IsReadable(node))
                    value->ToString();
                break;
            }
            case 3: {
                GenApi::INode* node = m_map->GetNode(kFeatures[data.ConsumeIntegralInRange<size_t>(0, std::size(kFeatures) - 1)]);
                if (auto* integer = dynamic_cast<GenApi::IInteger*>(node); integer && GenApi::IsWritable(node))
                    integer->SetValue(data.ConsumeIntegral<int64_t>());
                break;
            }
            case 4: {
                Kelvo::GrabResult result;
                if (m_grabber.RetrieveResult(result))
                    m_grabber.QueueBuffer(result.Handle);
                break;
            }
            case 5:
                m_grabber.CancelGrab();
                break;
            default: {
                const uint32_t one = 1;
                m_grabber.Write(&one, data.ConsumeBool() ? R::TriggerSoftware : R::AcquisitionStartStop, 4);
                break;
            }
        }
    }

private:
    static int64_t Address(FuzzedDataProvider& data) {
        if (data.ConsumeIntegralInRange<int>(0, 7) == 0)
            return data.ConsumeIntegral<int64_t>();
        return kAddresses[data.ConsumeIntegralInRange<size_t>(0, std::size(kAddresses) - 1)] +
               data.ConsumeIntegralInRange<int64_t>(-1, 1) * (data.ConsumeBool() ? 1 : 0);
    }

    CZeroPort m_device;
    VovEdo::CDravikVovEdoStreamGrabber m_grabber;
    GenApi::INodeMap* m_map = nullptr;
    std::vector<uint8_t> m_memory[2];
    std::vector<Kelvo::StreamBufferHandle> m_handles;
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzedDataProvider provider(data, size);
    CCamera camera;
    while (provider.remaining_bytes() > 0) {
        try {
            camera.Step(provider);
        } catch (const GenICam::GenericException&) {
            // Refused transfers and feature values out of range are ordinary answers.
        }
    }
    return 0;
}
