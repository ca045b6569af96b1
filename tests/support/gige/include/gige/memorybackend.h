#pragma once
// A camera behind CGvcpDevice made of memory: a writable window of words above the bootstrap
// block, a read-only one after it, one whose writes are deferred, and a record of what the device
// asked of the stream channel.

#include <cstdint>
#include <cstring>
#include <span>
#include <string>
#include <vector>

#include <gige/gvcpdevice.h>

namespace VovEdoTest {

class CMemoryBackend : public KelvoGige::IGvcpBackend {
public:
    static constexpr uint32_t kWindow = 0x10000000;   // 4 KiB, read-write
    static constexpr uint32_t kReadOnly = 0x10001000; // 4 KiB, read-only
    static constexpr uint32_t kWindowSize = 0x1000;
    // Writes here are deferred (kDeferred), as a camera hands slow work to another thread.
    static constexpr uint32_t kDeferredWindow = 0x10002000;  // 4 KiB

    uint16_t ReadMemory(uint32_t address, std::span<uint8_t> out) override {
        ++reads;
        const std::vector<uint8_t>* area = Area(address, out.size());
        if (area == nullptr)
            return KelvoGige::kInvalidAddress;
        std::memcpy(out.data(), area->data() + (address % kWindowSize), out.size());
        return KelvoGige::kSuccess;
    }
    uint16_t WriteMemory(uint32_t address, std::span<const uint8_t> in) override {
        ++writes;
        if (address >= kDeferredWindow && uint64_t{address} + in.size() <= kDeferredWindow + kWindowSize) {
            ++deferred;
            return KelvoGige::kDeferred;
        }
        const std::vector<uint8_t>* area = Area(address, in.size());
        if (area == nullptr)
            return KelvoGige::kInvalidAddress;
        if (area == &readOnly)
            return KelvoGige::kWriteProtect;
        std::memcpy(window.data() + (address % kWindowSize), in.data(), in.size());
        return KelvoGige::kSuccess;
    }
    void StreamDestinationChanged(const KelvoGige::SStreamDestination& d) override { destination = d; }
    void ResendPackets(uint64_t block, uint32_t first, uint32_t last) override {
        resends.push_back({block, first, last});
    }
    void FireTestPacket() override { ++testPackets; }
    void ControlReleased() override { ++released; }
    std::string UserName() override { return userName; }
    uint16_t SetUserName(const std::string& name) override {
        userName = name;
        return KelvoGige::kSuccess;
    }
    uint16_t StreamSourcePort() override { return 40000; }

    struct SResend {
        uint64_t block;
        uint32_t first, last;
    };
    std::vector<uint8_t> window = std::vector<uint8_t>(kWindowSize);
    std::vector<uint8_t> readOnly = std::vector<uint8_t>(kWindowSize, 0xA5);
    KelvoGige::SStreamDestination destination;
    std::vector<SResend> resends;
    std::string userName = "cam";
    int reads = 0, writes = 0, testPackets = 0, released = 0, deferred = 0;

private:
    const std::vector<uint8_t>* Area(uint32_t address, size_t size) const {
        const uint64_t end = uint64_t{address} + size;
        if (address >= kWindow && end <= kWindow + kWindowSize)
            return &window;
        if (address >= kReadOnly && end <= kReadOnly + kWindowSize)
            return &readOnly;
        return nullptr;
    }
};

} // namespace VovEdoTest
