#pragma once
// What the GenApi fuzz targets share: a port whose bytes derive from the address, so reads see
// varied but repeatable device memory, and a guard that lets GenICam exceptions go.

#include <cstdint>

#include <genapi/genapi.h>

namespace VovEdoFuzz {

class CNoisePort : public GenApi::IPort {
public:
    GenApi::EAccessMode GetAccessMode() const override { return GenApi::RW; }
    void Read(void* buffer, int64_t address, int64_t length) override {
        auto* out = static_cast<uint8_t*>(buffer);
        // Unsigned arithmetic: documents may give addresses near the int64 limit.
        const uint64_t base = static_cast<uint64_t>(address);
        for (int64_t i = 0; i < length; ++i)
            out[i] = static_cast<uint8_t>((base + static_cast<uint64_t>(i)) * 131u + 7u);
    }
    void Write(const void*, int64_t, int64_t) override {}
};

// Runs f; a GenICam exception is an accepted outcome, anything else reaches the fuzzer.
template <class F>
void Try(F&& f) {
    try {
        f();
    } catch (const GenICam::GenericException&) {
    }
}

} // namespace VovEdoFuzz
