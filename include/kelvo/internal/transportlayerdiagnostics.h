#pragma once
// Where the transport-layer framework's log lines and exceptions say they come from. Every header
// of the framework throws with this one source name, whichever of them holds the code.

#include <cstdint>

#include <kelvo/log.h>

namespace Kelvo {
namespace Internal {

inline constexpr const char* kTransportLayerSource = "include/kelvo/internal/transportlayerprivateimpl";

// The framework's log category, fetched on first use.
inline uint64_t TransportLayerLogCategory() {
    static const uint64_t category = LogGetCatID("kelvo.base.TL");
    return category;
}

} // namespace Internal
} // namespace Kelvo
