#pragma once
// The stream grabber's log category, fetched once.

#include <cstdint>

#include <kelvo/log.h>

namespace VovEdo {

inline uint64_t StreamLogCategory() {
    static const uint64_t category = Kelvo::LogGetCatID("Kelvo.VovEdo.Stream");
    return category;
}

} // namespace VovEdo
