#pragma once
// A register port over a sparse byte memory, with an adjustable access mode and access counts,
// so that tests can see what reached the device.

#include <cstdint>
#include <cstring>
#include <map>
#include <ostream>
#include <string>

#include <genapi/genapi.h>

namespace GenICam {
// So that test assertions print gcstring values.
inline std::ostream& operator<<(std::ostream& out, const gcstring& text) { return out << text.str(); }
} // namespace GenICam

namespace GenApiTest {

class CFakeRegisterPort : public GenApi::IPort {
public:
    GenApi::EAccessMode GetAccessMode() const override { return m_mode; }
    void Read(void* buffer, int64_t address, int64_t length) override {
        ++reads;
        if (failNext) {
            failNext = false;
            GC_THROW(RuntimeException, "genapitest/fakeregisterport", "read failed at 0x%llx", static_cast<unsigned long long>(address));
        }
        auto* out = static_cast<uint8_t*>(buffer);
        // A short port fills only the first bytes, leaving the rest as the caller set them.
        int64_t n = shortReads ? length / 2 : length;
        for (int64_t i = 0; i < n; ++i) {
            auto it = m_memory.find(address + i);
            out[i] = it == m_memory.end() ? fill : it->second;
        }
    }
    void Write(const void* buffer, int64_t address, int64_t length) override {
        ++writes;
        lastWriteAddress = address;
        lastWriteLength = length;
        const auto* in = static_cast<const uint8_t*>(buffer);
        for (int64_t i = 0; i < length; ++i) m_memory[address + i] = in[i];
    }

    void SetMode(GenApi::EAccessMode mode) { m_mode = mode; }
    // Little-endian 32-bit helpers, the byte order of most registers in tests.
    void SetU32(int64_t address, uint32_t value) {
        for (int i = 0; i < 4; ++i) m_memory[address + i] = static_cast<uint8_t>(value >> (8 * i));
    }
    uint32_t GetU32(int64_t address) const { return static_cast<uint32_t>(GetLE(address, 4)); }
    uint64_t GetLE(int64_t address, int length) const {
        uint64_t v = 0;
        for (int i = 0; i < length; ++i) {
            auto it = m_memory.find(address + i);
            v |= static_cast<uint64_t>(it == m_memory.end() ? 0 : it->second) << (8 * i);
        }
        return v;
    }
    void SetBytes(int64_t address, const std::string& bytes) {
        for (size_t i = 0; i < bytes.size(); ++i) m_memory[address + static_cast<int64_t>(i)] = static_cast<uint8_t>(bytes[i]);
    }
    uint8_t Byte(int64_t address) const {
        auto it = m_memory.find(address);
        return it == m_memory.end() ? 0 : it->second;
    }

    int reads = 0;
    int writes = 0;
    int64_t lastWriteAddress = -1;
    int64_t lastWriteLength = -1;
    bool shortReads = false;
    bool failNext = false;
    uint8_t fill = 0; // value of bytes never written

private:
    GenApi::EAccessMode m_mode = GenApi::RW;
    std::map<int64_t, uint8_t> m_memory;
};

} // namespace GenApiTest
