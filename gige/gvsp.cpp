#include "gvsp.h"


#include "gvcp.h"

namespace KelvoGige {

void WriteGvspHeader(uint8_t* out, uint16_t status, uint16_t blockId, uint8_t format, uint32_t packetId) {
    Put16(out, status);
    Put16(out + 2, blockId);
    Put32(out + 4, (uint32_t{format} << 24) | (packetId & 0xFFFFFFu));
}

void WriteLeader(uint8_t* out, const SImageBlock& block) {
    WriteGvspHeader(out, 0, block.blockId, kLeaderFormat, 0);
    uint8_t* p = out + kGvspHeaderSize;
    Put16(p, 0);      // flags
    Put16(p + 2, 1);  // payload type: image
    Put64(p + 4, block.timestamp);
    Put32(p + 12, block.pixelFormat);
    Put32(p + 16, block.width);
    Put32(p + 20, block.height);
    Put32(p + 24, block.offsetX);
    Put32(p + 28, block.offsetY);
    Put16(p + 32, 0); // padding x
    Put16(p + 34, 0); // padding y
}

void WriteTrailer(uint8_t* out, const SImageBlock& block, uint32_t packetId) {
    WriteGvspHeader(out, 0, block.blockId, kTrailerFormat, packetId);
    uint8_t* p = out + kGvspHeaderSize;
    Put16(p, 0);     // reserved
    Put16(p + 2, 1); // payload type: image
    Put32(p + 4, block.height);
}

} // namespace KelvoGige
