#pragma once
// The process's one door to the host: the emulation's settings, enumeration and the register of
// the cameras this package has open. Nothing here knows Python; every call may block and is made
// without the interpreter's lock.

#include <cstddef>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <kelvo/info.h>
#include <kelvo/list.h>

namespace KelvoPython {

class CCamera;

// What the emulation offers, as environment variables of this process. Unset fields stay as they are.
struct SEmulationSettings {
    std::optional<int> Cameras;                        // KELVO_VOVEDO, 1..256
    std::optional<std::optional<std::string>> Folder;  // KELVO_VOVEDO_PFS_PATH; an empty optional removes it
    std::optional<bool> SettingsErrors;                // KELVO_VOVEDO_PFS_ALLOWEXCEPTION
};

// The current values: cameras 0 while KELVO_VOVEDO is unset or unusable.
struct SEmulationState {
    int Cameras = 0;
    std::optional<std::string> Folder;
    bool SettingsErrors = false;
};

class CHost {
public:
    static CHost& Get();

    // Applies `settings`. Throws LogicalErrorException while a camera of this package is open (the
    // open devices keep the settings they were opened with), InvalidArgumentException for a camera
    // count outside 1..256. A factory already used forgets its transport layers, so that the next
    // enumeration sees the new count.
    void Configure(const SEmulationSettings& settings);
    SEmulationState State() const;

    // Every device of every transport layer. Without KELVO_VOVEDO the emulation offers one camera.
    Kelvo::DeviceInfoList Enumerate();

    // Creates and opens the device of `info` for control; the camera is in the register until closed.
    std::shared_ptr<CCamera> Open(const Kelvo::CDeviceInfo& info);
    // The cameras open now.
    std::vector<std::shared_ptr<CCamera>> OpenCameras() const;
    // Closes every open camera; errors are swallowed (used at interpreter exit).
    void CloseAll() noexcept;

    // Called by a camera as it closes.
    void Forget(const CCamera* camera) noexcept;

private:
    CHost() = default;

    struct SOpen {
        const CCamera* Address;  // to forget it from its own destructor, when the weak pointer is expired
        std::weak_ptr<CCamera> Camera;
    };

    mutable std::mutex m_mutex;  // guards the members below; never held during a host call
    std::vector<SOpen> m_open;
    size_t m_opening = 0;  // cameras being created: Configure must wait for them as for open ones
    bool m_factoryUsed = false;
};

}  // namespace KelvoPython
