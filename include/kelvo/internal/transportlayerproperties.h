#pragma once
// The transport layer's property channel: a few numeric ids the host's factory sets and reads.
// The blob lock guards only the stored bytes; the copy is made before it is taken.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>
#include <mutex>
#include <new>
#include <vector>

#include <genapi/gcbase.h>
#include <kelvo/internal/transportlayerdiagnostics.h>

namespace Kelvo {
namespace Internal {

inline constexpr uint32_t kPropertyFill = 0x7357;      // reports eight 0xCD bytes
inline constexpr uint32_t kPropertyBlob = 0x10001;     // stores bytes (set only)
inline constexpr uint32_t kPropertyBlobSet = 0xE4F2;   // whether bytes are stored (get only)

class TransportLayerProperties {
public:
    void Set(uint32_t id, const void* data, size_t size) {
        switch (id) {
        case kPropertyFill:
            if (data == nullptr)
                GC_THROW(InvalidArgumentException, kTransportLayerSource, "No data passed.");
            if (size == 0)
                GC_THROW(InvalidArgumentException, kTransportLayerSource, "Invalid size passed.");
            return;
        case kPropertyBlob: {
            std::vector<uint8_t> copy;
            if (data != nullptr && size != 0) {
                // A size that runs past the end of the address space, or that no vector can hold,
                // cannot describe the caller's bytes; the stored bytes stay as they were.
                const uintptr_t start = reinterpret_cast<uintptr_t>(data);
                if (size > copy.max_size() || size > std::numeric_limits<uintptr_t>::max() - start)
                    GC_THROW(InvalidArgumentException, kTransportLayerSource, "Invalid size passed.");
                const auto* bytes = static_cast<const uint8_t*>(data);
                try {
                    copy.assign(bytes, bytes + size);
                } catch (const std::bad_alloc&) {
                    GC_THROW(InvalidArgumentException, kTransportLayerSource, "Invalid size passed.");
                }
            }
            std::lock_guard<std::mutex> guard(m_blobMutex);
            m_blob.swap(copy);
            return;
        }
        default:
            GC_THROW(InvalidArgumentException, kTransportLayerSource, "Unsupported property ID passed.");
        }
    }

    // With `data` null only the needed size (8) is reported.
    void Get(uint32_t id, void* data, size_t* size) {
        if (id != kPropertyFill && id != kPropertyBlobSet)
            GC_THROW(InvalidArgumentException, kTransportLayerSource, "Unsupported property ID passed.");
        if (size == nullptr)
            GC_THROW(InvalidArgumentException, kTransportLayerSource, "No size passed.");
        constexpr size_t kValueSize = 8;
        if (data != nullptr) {
            if (*size < kValueSize) {
                *size = kValueSize;
                GC_THROW(InvalidArgumentException, kTransportLayerSource, "Insufficient amount of data passed.");
            }
            if (id == kPropertyFill) {
                std::memset(data, 0xCD, kValueSize);
            } else {
                uint64_t stored = 0;
                {
                    std::lock_guard<std::mutex> guard(m_blobMutex);
                    stored = m_blob.empty() ? 0 : 1;
                }
                std::memcpy(data, &stored, sizeof(stored));
            }
        }
        *size = kValueSize;
    }

private:
    std::vector<uint8_t> m_blob;
    std::mutex m_blobMutex;
};

} // namespace Internal
} // namespace Kelvo
