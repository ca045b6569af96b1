#pragma once
// Where the adapter layer's log lines and exceptions say they come from, and the text of whatever a
// plug-in threw. The adapters log under the transport-layer framework's category.

#include <cstdint>
#include <string>

#include <kelvo/internal/transportlayerdiagnostics.h>

namespace Kelvo {
namespace PluginAdapter {

inline constexpr const char* kSource = "kelvopluginadapter/transportlayerpluginadapter";

inline uint64_t LogCategory() {
    return Internal::TransportLayerLogCategory();
}

// The description of the exception being handled (a GenICam one's, a std::exception's what(), a
// thrown text), for a log line; never throws. Call only inside a catch block.
std::string DescribeCurrentException() noexcept;

// Logs that the plug-in's `operation` threw what is being handled, which the adapter swallows.
// Call only inside a catch block.
void LogPluginFailure(const char* operation) noexcept;

} // namespace PluginAdapter
} // namespace Kelvo
