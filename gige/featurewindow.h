#pragma once
// The camera's features as GigE Vision registers. Each feature of the node map's category tree
// gets a block of its own in a window above the bootstrap range; reading or writing the block's
// value field reads or writes the feature through the host API, so a network client sees the same
// values and meets the same refusals as an application. The served description (description.h)
// maps each feature back onto its block.
//
// A block, at kBase + index * kStride, big-endian:
//   +0x000  value: 8 bytes (integer, enumeration, boolean, command: int64; float: IEEE double),
//           or the string's bytes, zero-padded
//   +0x800  minimum, +0x808 maximum, +0x810 increment (numbers only)
//   +0x820  1 while the feature is available (4 bytes), +0x824 1 while it is locked
//
// Features whose value names a file or folder on the server (ImageFilename) are read-only through
// the window: a client must not have the server read what it chooses. Given an image root, they
// are writable with paths that lie inside that folder once every link is resolved; any other path
// is refused (access denied), so a client reaches no file the server's user did not put there.
//
// Thread: one caller at a time (the camera's control thread).

#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <vector>

#include <genapi/genapi.h>

namespace KelvoGige {

enum class EFeatureKind { Integer, Float, Enumeration, Boolean, Command, String };

struct SFeatureSlot {
    std::string name;
    EFeatureKind kind = EFeatureKind::Integer;
    GenApi::INode* node = nullptr;
    uint32_t address = 0;     // the block's start
    uint32_t valueLength = 8; // a string's field length
    GenApi::EAccessMode access = GenApi::RW; // the value register's own mode: RO, WO or RW
    bool serverPath = false;                 // the value names a file or folder on the server
};

// A category of the tree, with the names of its served members in document order.
struct SCategory {
    GenApi::INode* node = nullptr;
    std::vector<std::string> members;
};

// What the window asks around the two acquisition commands: a network client starts an
// acquisition with AcquisitionStart alone, while the host API wants the grab prepared (buffers
// queued, TLParamsLocked set) first, and finished after AcquisitionStop.
class IAcquisitionHooks {
public:
    virtual ~IAcquisitionHooks() = default;
    // AcquisitionStart (`start`) or AcquisitionStop was written: prepare the grab and execute
    // `command`, or execute it and finish the grab (a camera that is not acquiring stops without
    // error). The status, or kDeferred when the work goes on on another thread and its status
    // follows through the control channel.
    virtual uint16_t RunAcquisitionCommand(bool start, GenApi::ICommand& command) = 0;
};

class CFeatureWindow {
public:
    static constexpr uint32_t kBase = 0x10000000;
    static constexpr uint32_t kStride = 0x1000;
    static constexpr uint32_t kMinOffset = 0x800;
    static constexpr uint32_t kMaxOffset = 0x808;
    static constexpr uint32_t kIncOffset = 0x810;
    static constexpr uint32_t kAvailableOffset = 0x820;
    static constexpr uint32_t kLockedOffset = 0x824;
    static constexpr uint32_t kFieldsEnd = 0x828;
    // A string without a length of its own is served in this many bytes.
    static constexpr uint32_t kDefaultStringLength = 512;
    static constexpr uint32_t kMaxStringLength = 0x800;

    // Lays out every feature below Root that is of a served kind; `hooks` may be null. With an
    // empty `imageRoot` (or one that does not name a folder) the features naming server paths
    // are read-only.
    CFeatureWindow(GenApi::INodeMap& map, IAcquisitionHooks* hooks,
                   const std::filesystem::path& imageRoot = {});

    const std::vector<SFeatureSlot>& Slots() const { return m_slots; }
    // Root first, then every category below it, each once.
    const std::vector<SCategory>& Categories() const { return m_categories; }
    GenApi::INodeMap& NodeMap() const { return m_map; }
    bool Contains(uint32_t address) const;
    // The slot of a feature, or null.
    const SFeatureSlot* Find(const std::string& name) const;

    uint16_t Read(uint32_t address, std::span<uint8_t> out);
    uint16_t Write(uint32_t address, std::span<const uint8_t> in);

private:
    uint16_t ReadField(const SFeatureSlot& slot, uint32_t offset, std::vector<uint8_t>& bytes);
    uint16_t WriteValue(const SFeatureSlot& slot, std::span<const uint8_t> in);
    uint16_t Execute(const SFeatureSlot& slot);

    bool InsideImageRoot(const std::string& path) const;

    GenApi::INodeMap& m_map;
    IAcquisitionHooks* m_hooks;
    std::filesystem::path m_imageRoot;  // canonical; empty: none
    std::vector<SFeatureSlot> m_slots;
    std::vector<SCategory> m_categories;
};

// The status a GenICam exception stands for on the wire.
uint16_t StatusOf(const GenICam::GenericException& e);

} // namespace KelvoGige
