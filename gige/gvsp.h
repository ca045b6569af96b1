#pragma once
// GVSP, the GigE Vision stream protocol: the headers of an image block's packets. A block is a
// leader (packet id 0), payload packets 1..N each carrying exactly packetSize - 36 bytes of the
// image (the last one the rest), and a trailer (N + 1). Block ids are 16 bits and never 0.

#include <cstddef>
#include <cstdint>

namespace KelvoGige {

// IP (20) + UDP (8) + GVSP header (8).
inline constexpr uint32_t kGvspOverhead = 36;
inline constexpr size_t kGvspHeaderSize = 8;
inline constexpr size_t kLeaderSize = kGvspHeaderSize + 36;
inline constexpr size_t kTrailerSize = kGvspHeaderSize + 8;

enum EGvspFormat : uint8_t { kLeaderFormat = 1, kTrailerFormat = 2, kPayloadFormat = 3 };

struct SImageBlock {
    uint16_t blockId = 1;
    uint64_t timestamp = 0;
    uint32_t pixelFormat = 0;
    uint32_t width = 0, height = 0, offsetX = 0, offsetY = 0;
    size_t size = 0; // image bytes
};

// Image bytes per payload packet.
constexpr uint32_t PayloadPerPacket(uint32_t packetSize) { return packetSize - kGvspOverhead; }
// Payload packets of a block.
constexpr uint32_t PayloadPacketCount(size_t size, uint32_t packetSize) {
    return static_cast<uint32_t>((size + PayloadPerPacket(packetSize) - 1) / PayloadPerPacket(packetSize));
}

// The 8-byte header of any packet; a status with bit 15 set marks an error packet.
void WriteGvspHeader(uint8_t* out, uint16_t status, uint16_t blockId, uint8_t format, uint32_t packetId);
void WriteLeader(uint8_t* out, const SImageBlock& block);             // kLeaderSize bytes
void WriteTrailer(uint8_t* out, const SImageBlock& block, uint32_t packetId); // kTrailerSize bytes

// The next block id after `id`: 0 is skipped when the counter wraps.
constexpr uint16_t NextBlockId(uint16_t id) { return id == 0xFFFF ? 1 : static_cast<uint16_t>(id + 1); }

} // namespace KelvoGige
