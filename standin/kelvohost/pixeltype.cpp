#include <kelvo/pixeltype.h>

#include <cstring>

namespace Kelvo {
namespace {

enum class Kind { Mono, Bayer, Color };

struct PixelTypeInfo {
    EPixelType type;
    const char* name;
    uint32_t depth;
    Kind kind;
    bool packed;
};

// One row per known code; the bits per pixel come from the code itself.
constexpr PixelTypeInfo kPixelTypes[] = {
    {PixelType_Mono8, "Mono8", 8, Kind::Mono, false},
    {PixelType_Mono8signed, "Mono8Signed", 8, Kind::Mono, false},
    {PixelType_Mono10, "Mono10", 10, Kind::Mono, false},
    {PixelType_Mono10packed, "Mono10Packed", 10, Kind::Mono, true},
    {PixelType_Mono12, "Mono12", 12, Kind::Mono, false},
    {PixelType_Mono12packed, "Mono12Packed", 12, Kind::Mono, true},
    {PixelType_Mono16, "Mono16", 16, Kind::Mono, false},
    {PixelType_Mono10p, "Mono10p", 10, Kind::Mono, true},
    {PixelType_Mono12p, "Mono12p", 12, Kind::Mono, true},

    {PixelType_BayerGR8, "BayerGR8", 8, Kind::Bayer, false},
    {PixelType_BayerRG8, "BayerRG8", 8, Kind::Bayer, false},
    {PixelType_BayerGB8, "BayerGB8", 8, Kind::Bayer, false},
    {PixelType_BayerBG8, "BayerBG8", 8, Kind::Bayer, false},
    {PixelType_BayerGR10, "BayerGR10", 10, Kind::Bayer, false},
    {PixelType_BayerRG10, "BayerRG10", 10, Kind::Bayer, false},
    {PixelType_BayerGB10, "BayerGB10", 10, Kind::Bayer, false},
    {PixelType_BayerBG10, "BayerBG10", 10, Kind::Bayer, false},
    {PixelType_BayerGR12, "BayerGR12", 12, Kind::Bayer, false},
    {PixelType_BayerRG12, "BayerRG12", 12, Kind::Bayer, false},
    {PixelType_BayerGB12, "BayerGB12", 12, Kind::Bayer, false},
    {PixelType_BayerBG12, "BayerBG12", 12, Kind::Bayer, false},
    {PixelType_BayerGR16, "BayerGR16", 16, Kind::Bayer, false},
    {PixelType_BayerRG16, "BayerRG16", 16, Kind::Bayer, false},
    {PixelType_BayerGB16, "BayerGB16", 16, Kind::Bayer, false},
    {PixelType_BayerBG16, "BayerBG16", 16, Kind::Bayer, false},
    {PixelType_BayerGR10packed, "BayerGR10Packed", 10, Kind::Bayer, true},
    {PixelType_BayerRG10packed, "BayerRG10Packed", 10, Kind::Bayer, true},
    {PixelType_BayerGB10packed, "BayerGB10Packed", 10, Kind::Bayer, true},
    {PixelType_BayerBG10packed, "BayerBG10Packed", 10, Kind::Bayer, true},
    {PixelType_BayerGR12packed, "BayerGR12Packed", 12, Kind::Bayer, true},
    {PixelType_BayerRG12packed, "BayerRG12Packed", 12, Kind::Bayer, true},
    {PixelType_BayerGB12packed, "BayerGB12Packed", 12, Kind::Bayer, true},
    {PixelType_BayerBG12packed, "BayerBG12Packed", 12, Kind::Bayer, true},
    {PixelType_BayerBG10p, "BayerBG10p", 10, Kind::Bayer, true},
    {PixelType_BayerBG12p, "BayerBG12p", 12, Kind::Bayer, true},
    {PixelType_BayerGB10p, "BayerGB10p", 10, Kind::Bayer, true},
    {PixelType_BayerGB12p, "BayerGB12p", 12, Kind::Bayer, true},
    {PixelType_BayerGR10p, "BayerGR10p", 10, Kind::Bayer, true},
    {PixelType_BayerGR12p, "BayerGR12p", 12, Kind::Bayer, true},
    {PixelType_BayerRG10p, "BayerRG10p", 10, Kind::Bayer, true},
    {PixelType_BayerRG12p, "BayerRG12p", 12, Kind::Bayer, true},

    {PixelType_RGB8packed, "RGB8Packed", 8, Kind::Color, false},
    {PixelType_BGR8packed, "BGR8Packed", 8, Kind::Color, false},
    {PixelType_RGBA8packed, "RGBA8Packed", 8, Kind::Color, false},
    {PixelType_BGRA8packed, "BGRA8Packed", 8, Kind::Color, false},
    {PixelType_RGB10packed, "RGB10Packed", 10, Kind::Color, false},
    {PixelType_BGR10packed, "BGR10Packed", 10, Kind::Color, false},
    {PixelType_RGB12packed, "RGB12Packed", 12, Kind::Color, false},
    {PixelType_BGR12packed, "BGR12Packed", 12, Kind::Color, false},
    {PixelType_RGB16packed, "RGB16Packed", 16, Kind::Color, false},
    {PixelType_BGR10V1packed, "BGR10V1Packed", 10, Kind::Color, true},
    {PixelType_BGR10V2packed, "BGR10V2Packed", 10, Kind::Color, true},
    {PixelType_RGB12V1packed, "RGB12V1Packed", 12, Kind::Color, true},
    {PixelType_RGB8planar, "RGB8Planar", 8, Kind::Color, false},
    {PixelType_RGB10planar, "RGB10Planar", 10, Kind::Color, false},
    {PixelType_RGB12planar, "RGB12Planar", 12, Kind::Color, false},
    {PixelType_RGB16planar, "RGB16Planar", 16, Kind::Color, false},

    {PixelType_YUV411packed, "YUV411Packed", 8, Kind::Color, false},
    {PixelType_YUV422packed, "YUV422Packed", 8, Kind::Color, false},
    {PixelType_YUV444packed, "YUV444Packed", 8, Kind::Color, false},
    {PixelType_YUV422_YUYV_Packed, "YUV422_YUYV_Packed", 8, Kind::Color, false},
};

const PixelTypeInfo* Find(EPixelType type) {
    for (const PixelTypeInfo& info : kPixelTypes) {
        if (info.type == type)
            return &info;
    }
    return nullptr;
}

} // namespace

uint32_t BitPerPixel(EPixelType pixelType) {
    return Find(pixelType) ? (static_cast<uint32_t>(pixelType) >> 16) & 0xFFu : 0;
}

uint32_t BitDepth(EPixelType pixelType) {
    const PixelTypeInfo* info = Find(pixelType);
    return info ? info->depth : 0;
}

bool IsKnownPixelType(EPixelType pixelType) { return Find(pixelType) != nullptr; }

bool IsMono(EPixelType pixelType) {
    const PixelTypeInfo* info = Find(pixelType);
    return info && info->kind == Kind::Mono;
}

bool IsBayer(EPixelType pixelType) {
    const PixelTypeInfo* info = Find(pixelType);
    return info && info->kind == Kind::Bayer;
}

bool IsColor(EPixelType pixelType) {
    const PixelTypeInfo* info = Find(pixelType);
    return info && info->kind == Kind::Color;
}

bool IsPacked(EPixelType pixelType) {
    const PixelTypeInfo* info = Find(pixelType);
    return info && info->packed;
}

const char* GetPixelTypeName(EPixelType pixelType) {
    const PixelTypeInfo* info = Find(pixelType);
    return info ? info->name : nullptr;
}

EPixelType GetPixelTypeFromName(const char* name) {
    if (name == nullptr)
        return PixelType_Undefined;
    for (const PixelTypeInfo& info : kPixelTypes) {
        if (std::strcmp(info.name, name) == 0)
            return info.type;
    }
    return PixelType_Undefined;
}

} // namespace Kelvo
