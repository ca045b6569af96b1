#pragma once
// The GenICam description a served camera hands out through its first URL: the camera's own
// features, each on its block of the feature window, the standard GigE Vision transport features
// on the bootstrap registers, and the port "Device" that all of them use.

#include <cstdint>
#include <string>

#include "featurewindow.h"

namespace KelvoGige {

// Where the description lives in the device's memory; the feature window starts far above it.
inline constexpr uint32_t kDescriptionAddress = 0x00100000;
inline constexpr uint32_t kDescriptionMaxSize = 0x00F00000;

struct SDescriptionNames {
    std::string vendor;
    std::string model;
};

// The document's text (UTF-8 XML, schema 1.1).
std::string ServedDescription(const CFeatureWindow& window, const SDescriptionNames& names);

// The first URL for a description of `size` bytes: "Local:<file>;<hex address>;<hex length>".
std::string DescriptionUrl(const std::string& fileName, size_t size);

} // namespace KelvoGige
