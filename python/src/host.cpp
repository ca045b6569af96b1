/*
 * Keeps the process-wide list of open cameras and sets up the camera emulation through environment
 * variables. Open creates a device, wraps it in a CCamera and lists it weakly; CCamera::Close
 * calls Forget to take it off. Configure changes the variables only while no camera is open or
 * being opened, then resets the factory if Enumerate or Open has used it since the last change.
 * m_mutex guards the list, the count of openings and the factory flag, and is not held while a
 * camera closes.
 */
#include "host.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>

#include <genapi/exceptions.h>
#include <kelvo/device.h>
#include <kelvo/tlfactory.h>
#include <os/environment.h>

#include "camera.h"

namespace KelvoPython {
namespace {

constexpr const char* kSource = "python/kelvo";
constexpr const char* kCamerasVariable = "KELVO_VOVEDO";
constexpr const char* kFolderVariable = "KELVO_VOVEDO_PFS_PATH";
constexpr const char* kErrorsVariable = "KELVO_VOVEDO_PFS_ALLOWEXCEPTION";
constexpr int kMaxCameras = 256;

// The count the emulation reads from `text`: plain decimal digits, else 0.
int ParseCount(const std::string& text) {
    // Nine digits at most fit an int, so the conversion below cannot overflow. "12" gives 12,
    // "300" is cut to 256, and "-1" or "12a" gives 0.
    if (text.empty() || text.size() > 9 ||
        !std::all_of(text.begin(), text.end(), [](unsigned char c) { return c >= '0' && c <= '9'; }))
        return 0;
    return std::min(static_cast<int>(std::strtol(text.c_str(), nullptr, 10)), kMaxCameras);
}

void Set(const char* name, const std::optional<std::string>& value) {
    if (!KelvoOs::SetEnvironmentVariable(name, value ? value->c_str() : nullptr))
        GC_THROW(RuntimeException, kSource, "Could not set the environment variable %s", name);
}

}  // namespace

CHost& CHost::Get() {
    static CHost host;
    return host;
}

void CHost::Configure(const SEmulationSettings& settings) {
    if (settings.Cameras && (*settings.Cameras < 1 || *settings.Cameras > kMaxCameras))
        GC_THROW(InvalidArgumentException, kSource, "The emulation offers 1 to %d cameras, not %d",
                 kMaxCameras, *settings.Cameras);
    bool reset = false;
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        // m_opening covers devices that Open has started on but not yet listed. The mutex stays
        // held through the changes below, so no new Open can get past its count in between.
        const bool open = m_opening > 0 || std::any_of(m_open.begin(), m_open.end(),
                                                       [](const SOpen& c) { return !c.Camera.expired(); });
        // Open devices read the settings folder again when they close; changing it under them
        // would save their settings elsewhere, and the environment must not change while their
        // threads may read it.
        if (open)
            GC_THROW(LogicalErrorException, kSource,
                     "The emulation cannot be changed while cameras are open; close them first");
        if (settings.Cameras) Set(kCamerasVariable, std::to_string(*settings.Cameras));
        if (settings.Folder) Set(kFolderVariable, *settings.Folder);
        if (settings.SettingsErrors)
            Set(kErrorsVariable, *settings.SettingsErrors ? std::optional<std::string>("1") : std::nullopt);
        // Taken and cleared under the lock, while Reset runs outside it. The next Configure resets
        // again only if the factory was used meanwhile.
        reset = m_factoryUsed;
        m_factoryUsed = false;
    }
    // A factory that already looked for transport layers may keep one that reported none.
    if (reset) Kelvo::CTlFactory::GetInstance().Reset();
}

SEmulationState CHost::State() const {
    // Read from the environment each time and not from remembered settings, so values set outside
    // Configure show up too.
    SEmulationState state;
    if (const auto count = KelvoOs::GetEnvironmentVariableFull(kCamerasVariable))
        state.Cameras = ParseCount(*count);
    state.Folder = KelvoOs::GetEnvironmentVariableFull(kFolderVariable);
    const auto errors = KelvoOs::GetEnvironmentVariableFull(kErrorsVariable);
    state.SettingsErrors = errors && *errors == "1";
    return state;
}

Kelvo::DeviceInfoList CHost::Enumerate() {
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        // As the kelvo tool does: a script that says nothing gets one camera.
        if (!KelvoOs::GetEnvironmentVariableFull(kCamerasVariable)) Set(kCamerasVariable, std::string("1"));
        m_factoryUsed = true;
    }
    Kelvo::DeviceInfoList devices;
    Kelvo::CTlFactory::GetInstance().EnumerateDevices(devices);
    return devices;
}

std::shared_ptr<CCamera> CHost::Open(const Kelvo::CDeviceInfo& info) {
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        ++m_opening;
        m_factoryUsed = true;
    }
    // Lowers the count on every way out, also by exception. It is declared before the guard at the
    // end of the function, so it is destroyed after it and can lock the same mutex. By then a
    // successful Open has listed its camera, and Configure sees no gap.
    struct SDone {
        CHost& host;
        ~SDone() {
            std::lock_guard<std::mutex> guard(host.m_mutex);
            --host.m_opening;
        }
    } done{*this};

    Kelvo::CTlFactory& factory = Kelvo::CTlFactory::GetInstance();
    Kelvo::IKelvoDevice* device = factory.CreateDevice(info);
    if (!device)
        GC_THROW(RuntimeException, kSource, "The device %s could not be created",
                 info.GetSerialNumber().c_str());
    try {
        device->Open(Kelvo::Control);
    } catch (...) {
        try {
            // A failure here is dropped so that the throw below passes on the error from opening
            // the device.
            factory.DestroyDevice(device);
        } catch (...) {
        }
        throw;
    }
    auto camera = std::make_shared<CCamera>(device, device->GetDeviceInfo());
    std::lock_guard<std::mutex> guard(m_mutex);
    std::erase_if(m_open, [](const SOpen& c) { return c.Camera.expired(); });
    m_open.push_back({camera.get(), camera});
    return camera;
}

std::vector<std::shared_ptr<CCamera>> CHost::OpenCameras() const {
    std::vector<std::shared_ptr<CCamera>> cameras;
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        for (const SOpen& open : m_open) cameras.push_back(open.Camera.lock());
    }
    // Outside the lock: dropping the last reference closes a camera, which calls Forget.
    std::erase_if(cameras, [](const auto& c) { return !c || !c->IsOpen(); });
    return cameras;
}

void CHost::CloseAll() noexcept {
    // Works on a copy, since Close changes m_open through Forget. One camera's error does not stop
    // the others from being closed.
    for (const auto& camera : OpenCameras()) {
        try {
            camera->Close();
        } catch (...) {
        }
    }
}

void CHost::Forget(const CCamera* camera) noexcept {
    std::lock_guard<std::mutex> guard(m_mutex);
    // The address finds a camera that is closed while still referenced; one closing from its
    // destructor has already expired.
    std::erase_if(m_open, [camera](const SOpen& c) { return c.Address == camera || c.Camera.expired(); });
}

}  // namespace KelvoPython
