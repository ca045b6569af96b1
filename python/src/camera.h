#pragma once
// An open camera: the host device, its node map and its one running stream. Nothing here knows
// Python; every operation is called without the interpreter's lock, takes the camera's lock in
// shared mode (Close takes it exclusively) and throws the host's GenICam exceptions.

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <stdexcept>
#include <string>
#include <variant>
#include <vector>

#include <genapi/genapi.h>
#include <kelvo/device.h>
#include <kelvo/info.h>

namespace KelvoPython {

class CStream;

// A feature used as what it is not: reading a command, writing a float to an integer. Python's TypeError.
class CFeatureTypeError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// A node with its typed interfaces, found once by name. The pointers are valid while the camera
// that found it is open.
struct SNode {
    GenApi::INode* Node = nullptr;
    GenApi::EInterfaceType Type = GenApi::intfIValue;
    GenApi::IValue* Value = nullptr;
    GenApi::IInteger* Integer = nullptr;
    GenApi::IFloat* Float = nullptr;
    GenApi::IBoolean* Boolean = nullptr;
    GenApi::IString* String = nullptr;
    GenApi::IEnumeration* Enumeration = nullptr;
    GenApi::ICommand* Command = nullptr;
    GenApi::ICategory* Category = nullptr;
};

// A feature value as Python sees it: integers, floats, booleans, texts (strings and enumerations'
// symbolic values).
using FeatureValue = std::variant<int64_t, double, bool, std::string>;

// The static description of a feature, read in one go.
struct SFeatureInfo {
    std::string Name, DisplayName, Type, Access, Visibility, ToolTip, Description, Unit;
    bool HasRange = false;
    FeatureValue Min, Max;
    bool HasIncrement = false;
    FeatureValue Increment;
    std::vector<std::string> Symbolics;  // enumerations: the entries available now
};

class CCamera {
public:
    // Takes over an open device the factory created.
    CCamera(Kelvo::IKelvoDevice* device, Kelvo::CDeviceInfo info);
    ~CCamera();
    CCamera(const CCamera&) = delete;
    CCamera& operator=(const CCamera&) = delete;

    const Kelvo::CDeviceInfo& Info() const noexcept { return m_info; }
    bool IsOpen() const noexcept { return !m_closed.load(); }

    // Stops the running stream, closes the device and destroys it; later calls do nothing. Errors
    // of the host are thrown after everything has been let go.
    void Close();

    // The node of that name; Node is null when the map has none.
    SNode Find(const std::string& name);

    FeatureValue Read(const SNode& node);
    void Write(const SNode& node, const FeatureValue& value);
    void Execute(const SNode& node);
    SFeatureInfo Describe(const SNode& node);
    // The features of a category, in document order.
    std::vector<SNode> Children(const SNode& category);
    // True when the software trigger would count now (AcquisitionStatus for FrameTriggerWait),
    // waiting up to timeoutMs for it.
    bool AwaitTriggerWait(unsigned timeoutMs);

    // The stream grabber's side, for CStream: runs `work` with the device shared and open.
    template <class Work>
    auto Use(Work&& work) {
        std::shared_lock<std::shared_mutex> lock(m_mutex);
        CheckOpen();
        return work(*m_device);
    }

    // The one stream that may run at a time.
    void Attach(const std::shared_ptr<CStream>& stream);
    void Detach(const CStream* stream) noexcept;

private:
    void CheckOpen() const;

    Kelvo::IKelvoDevice* m_device;
    const Kelvo::CDeviceInfo m_info;
    std::atomic<bool> m_closing{false}, m_closed{false};
    std::shared_mutex m_mutex;  // shared: any use of the device; exclusive: Close
    std::mutex m_streamMutex;   // guards m_stream; a leaf
    std::weak_ptr<CStream> m_stream;
};

// The node's kind as the features tree shows it: "Integer", "Float", "Boolean", "String",
// "Enumeration", "Command", "Category", "Register", "Port", "EnumEntry" or "Value".
const char* TypeName(GenApi::EInterfaceType type) noexcept;

}  // namespace KelvoPython
