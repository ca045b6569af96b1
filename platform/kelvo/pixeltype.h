#pragma once
// Pixel types: the GigE Vision / PFNC pixel-format codes. A code packs the colour class into bits
// 24..31 (0x01 mono, 0x02 colour), the bits one pixel occupies into bits 16..23 and an id below.

#include <cstdint>

namespace Kelvo {

enum EPixelType : uint32_t {
    PixelType_Undefined = 0,

    PixelType_Mono8 = 0x01080001,
    PixelType_Mono8signed = 0x01080002,
    PixelType_Mono10 = 0x01100003,
    PixelType_Mono10packed = 0x010C0004,
    PixelType_Mono12 = 0x01100005,
    PixelType_Mono12packed = 0x010C0006,
    PixelType_Mono16 = 0x01100007,
    PixelType_Mono10p = 0x010A0046,
    PixelType_Mono12p = 0x010C0047,

    PixelType_BayerGR8 = 0x01080008,
    PixelType_BayerRG8 = 0x01080009,
    PixelType_BayerGB8 = 0x0108000A,
    PixelType_BayerBG8 = 0x0108000B,
    PixelType_BayerGR10 = 0x0110000C,
    PixelType_BayerRG10 = 0x0110000D,
    PixelType_BayerGB10 = 0x0110000E,
    PixelType_BayerBG10 = 0x0110000F,
    PixelType_BayerGR12 = 0x01100010,
    PixelType_BayerRG12 = 0x01100011,
    PixelType_BayerGB12 = 0x01100012,
    PixelType_BayerBG12 = 0x01100013,
    PixelType_BayerGR16 = 0x0110002E,
    PixelType_BayerRG16 = 0x0110002F,
    PixelType_BayerGB16 = 0x01100030,
    PixelType_BayerBG16 = 0x01100031,
    PixelType_BayerGR10packed = 0x010C0026,
    PixelType_BayerRG10packed = 0x010C0027,
    PixelType_BayerGB10packed = 0x010C0028,
    PixelType_BayerBG10packed = 0x010C0029,
    PixelType_BayerGR12packed = 0x010C002A,
    PixelType_BayerRG12packed = 0x010C002B,
    PixelType_BayerGB12packed = 0x010C002C,
    PixelType_BayerBG12packed = 0x010C002D,
    PixelType_BayerBG10p = 0x010A0052,
    PixelType_BayerBG12p = 0x010C0053,
    PixelType_BayerGB10p = 0x010A0054,
    PixelType_BayerGB12p = 0x010C0055,
    PixelType_BayerGR10p = 0x010A0056,
    PixelType_BayerGR12p = 0x010C0057,
    PixelType_BayerRG10p = 0x010A0058,
    PixelType_BayerRG12p = 0x010C0059,

    PixelType_RGB8packed = 0x02180014,
    PixelType_BGR8packed = 0x02180015,
    PixelType_RGBA8packed = 0x02200016,
    PixelType_BGRA8packed = 0x02200017,
    PixelType_RGB10packed = 0x02300018,
    PixelType_BGR10packed = 0x02300019,
    PixelType_RGB12packed = 0x0230001A,
    PixelType_BGR12packed = 0x0230001B,
    PixelType_RGB16packed = 0x02300033,
    PixelType_BGR10V1packed = 0x0220001C,
    PixelType_BGR10V2packed = 0x0220001D,
    PixelType_RGB12V1packed = 0x02240034,
    PixelType_RGB8planar = 0x02180021,
    PixelType_RGB10planar = 0x02300022,
    PixelType_RGB12planar = 0x02300023,
    PixelType_RGB16planar = 0x02300024,

    PixelType_YUV411packed = 0x020C001E,
    PixelType_YUV422packed = 0x0210001F, // YUV422_8_UYVY
    PixelType_YUV444packed = 0x02180020,
    PixelType_YUV422_YUYV_Packed = 0x02100032, // YUV422_8
};

// Bits one pixel occupies in a buffer (the code's size field): 8 for Mono8, 12 for Mono12packed,
// 24 for RGB8packed. 0 for a code this table does not know.
uint32_t BitPerPixel(EPixelType pixelType);
// Significant bits of one sample: 8 for Mono8 and RGB8packed, 12 for Mono12 and Mono12packed.
// 0 for a code this table does not know.
uint32_t BitDepth(EPixelType pixelType);

// False for unknown codes.
bool IsKnownPixelType(EPixelType pixelType);
bool IsMono(EPixelType pixelType);  // grey, Bayer excluded
bool IsBayer(EPixelType pixelType);
bool IsColor(EPixelType pixelType); // RGB, BGR, their alpha and planar forms, YUV
// Samples do not start on byte boundaries, or share bytes (Mono12packed, Mono10p, BGR10V1packed).
bool IsPacked(EPixelType pixelType);

// The GenICam name ("Mono8", "BGR8Packed", "YUV422Packed"); nullptr for an unknown code.
const char* GetPixelTypeName(EPixelType pixelType);
// The code for a GenICam name (exact spelling); PixelType_Undefined when unknown.
EPixelType GetPixelTypeFromName(const char* name);

} // namespace Kelvo
