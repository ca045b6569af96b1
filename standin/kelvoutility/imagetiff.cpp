// TIFF through libtiff, on memory. Grey and RGB files of 8 and 16 bits (strips or tiles, any
// compression libtiff decodes, contiguous or separate planes) are read sample by sample into the
// nearest pixel type; everything else libtiff can render (palette, bilevel, YCbCr, CMYK) goes through
// its RGBA reader, a band of rows at a time, and arrives as 8-bit grey, colour or colour with alpha.
#include "imagecodecs.h"

#include <tiffio.h>

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace Kelvo::ImageCodecs {
namespace {

// The largest single allocation libtiff may make (a strip or tile buffer, a tag array).
constexpr tmsize_t kMaxTiffAllocation = tmsize_t(256) << 20;
// libtiff keeps the offset and the size of every strip or tile in 64 bits each.
constexpr uint64_t kStrileTableBytes = 16;
// Reading a strip or tile costs about a microsecond beside its pixels. Beyond this many of them, each
// must hold at least kMinStrilePixels (a tile of 16 x 16, the smallest standard one), so that the cost
// stays in proportion to the picture.
constexpr uint64_t kManyStriles = uint64_t(1) << 20;
constexpr uint64_t kMinStrilePixels = 256;
// The RGBA reader renders whole strips or rows of tiles at a time (none is decoded twice), as many as
// fill about this many pixels.
constexpr uint64_t kBandPixels = uint64_t(1) << 16;

// The file as libtiff sees it: memory to read, or a sink to write.
struct SMemoryFile {
    const uint8_t* Data = nullptr;
    uint64_t Size = 0;
    uint64_t Position = 0;
    CByteSink* Sink = nullptr;
    std::string Message; // the first error libtiff reported
};

uint64_t FileSize(const SMemoryFile& file) { return file.Sink ? file.Sink->Size() : file.Size; }

tmsize_t OnRead(thandle_t handle, void* out, tmsize_t length) {
    auto& file = *static_cast<SMemoryFile*>(handle);
    const uint8_t* data = file.Sink ? file.Sink->Data() : file.Data;
    const uint64_t size = FileSize(file);
    if (length <= 0 || file.Position >= size)
        return 0;
    const uint64_t count = std::min<uint64_t>(uint64_t(length), size - file.Position);
    std::memcpy(out, data + file.Position, size_t(count));
    file.Position += count;
    return tmsize_t(count);
}

tmsize_t OnWrite(thandle_t handle, void* data, tmsize_t length) {
    auto& file = *static_cast<SMemoryFile*>(handle);
    if (!file.Sink || length < 0 || !file.Sink->WriteAt(file.Position, data, size_t(length)))
        return -1;
    file.Position += uint64_t(length);
    return length;
}

toff_t OnSeek(thandle_t handle, toff_t offset, int whence) {
    auto& file = *static_cast<SMemoryFile*>(handle);
    uint64_t base = 0;
    if (whence == SEEK_CUR)
        base = file.Position;
    else if (whence == SEEK_END)
        base = FileSize(file);
    // libtiff passes negative offsets as their two's complement.
    file.Position = base + offset;
    return file.Position;
}

int OnClose(thandle_t) { return 0; }
toff_t OnSize(thandle_t handle) { return FileSize(*static_cast<SMemoryFile*>(handle)); }

// A file being read is in memory already: libtiff decodes strips where they lie instead of copying them.
int OnMap(thandle_t handle, void** base, toff_t* size) {
    auto& file = *static_cast<SMemoryFile*>(handle);
    if (file.Sink || !file.Data)
        return 0;
    *base = const_cast<uint8_t*>(file.Data);
    *size = file.Size;
    return 1;
}
void OnUnmap(thandle_t, void*, toff_t) {}

int OnError(TIFF*, void* user, const char* module, const char* format, va_list args) {
    auto& file = *static_cast<SMemoryFile*>(user);
    if (file.Message.empty()) {
        char text[256];
        std::vsnprintf(text, sizeof text, format, args);
        file.Message = (module && *module ? std::string(module) + ": " : std::string()) + text;
    }
    return 1;
}

int OnWarning(TIFF*, void*, const char*, const char*, va_list) { return 1; }

class CTiff {
public:
    CTiff(SMemoryFile& file, const char* mode) {
        TIFFOpenOptions* options = TIFFOpenOptionsAlloc();
        if (!options)
            throw CCodecError("out of memory for the TIFF codec");
        TIFFOpenOptionsSetMaxSingleMemAlloc(options, kMaxTiffAllocation);
        TIFFOpenOptionsSetErrorHandlerExtR(options, OnError, &file);
        TIFFOpenOptionsSetWarningHandlerExtR(options, OnWarning, &file);
        m_tiff = TIFFClientOpenExt("image", mode, &file, OnRead, OnWrite, OnSeek, OnClose, OnSize, OnMap, OnUnmap,
                                   options);
        TIFFOpenOptionsFree(options);
    }
    ~CTiff() {
        if (m_tiff)
            TIFFClose(m_tiff);
    }
    CTiff(const CTiff&) = delete;
    CTiff& operator=(const CTiff&) = delete;
    TIFF* Get() const { return m_tiff; }
    // Flushes and closes; false when writing the directory failed.
    bool Close() {
        TIFF* tiff = m_tiff;
        m_tiff = nullptr;
        const bool flushed = TIFFFlush(tiff) == 1;
        TIFFClose(tiff);
        return flushed;
    }

private:
    TIFF* m_tiff = nullptr;
};

[[noreturn]] void Fail(const SMemoryFile& file, const std::string& what) {
    throw CCodecError("invalid TIFF file: " + what + (file.Message.empty() ? "" : " (" + file.Message + ")"));
}

// How the samples of the file map onto the image's pixels.
struct SLayout {
    uint32_t Width = 0;
    uint32_t Height = 0;
    uint16_t SamplesPerPixel = 1;
    uint16_t BitsPerSample = 1;
    bool Separate = false; // one plane per sample
    bool Invert = false;   // min-is-white
    EPixelType PixelType = PixelType_Undefined;
    unsigned OutChannels = 1;
    unsigned OutBytesPerSample = 1;
    int Target[8] = {-1, -1, -1, -1, -1, -1, -1, -1}; // image channel of each file sample, -1: dropped
};

// Samples of `count` pixels starting at (x, y): `samples` holds `perPixel` samples per pixel (all of
// them, or the one of plane `plane` in a separate file).
void Scatter(const SLayout& layout, CKelvoImageBase& image, const uint8_t* samples, unsigned perPixel,
             unsigned plane, uint32_t x, uint32_t y, uint32_t count) {
    const size_t pixelBytes = size_t(layout.OutChannels) * layout.OutBytesPerSample;
    uint8_t* out = static_cast<uint8_t*>(image.GetBuffer()) + (size_t(y) * layout.Width + x) * pixelBytes;
    // The common case, grey or RGB stored as delivered: the samples are the pixels.
    if (!layout.Separate && !layout.Invert && perPixel == layout.OutChannels &&
        layout.BitsPerSample == layout.OutBytesPerSample * 8 && layout.PixelType != PixelType_BGRA8packed) {
        std::memcpy(out, samples, size_t(count) * pixelBytes);
        return;
    }
    const bool wide = layout.BitsPerSample == 16;
    const bool alphaOut = layout.PixelType == PixelType_BGRA8packed;
    for (uint32_t i = 0; i < count; ++i, out += pixelBytes) {
        for (unsigned k = 0; k < perPixel; ++k) {
            const unsigned sample = layout.Separate ? plane : k;
            const int target = layout.Target[sample];
            if (target < 0)
                continue;
            uint32_t value = 0;
            if (wide) {
                uint16_t v;
                std::memcpy(&v, samples + (size_t(i) * perPixel + k) * 2, 2);
                value = v;
            } else {
                value = samples[size_t(i) * perPixel + k];
            }
            const bool colourSample = !(alphaOut && target == 3);
            if (layout.Invert && colourSample)
                value = (wide ? 0xFFFFu : 0xFFu) - value;
            if (layout.OutBytesPerSample == 2) {
                const uint16_t v = uint16_t(value);
                std::memcpy(out + target * 2, &v, 2);
            } else {
                out[target] = uint8_t(wide ? value >> 8 : value);
            }
            if (alphaOut && layout.SamplesPerPixel <= 2 && target == 0) {
                // Grey with alpha: the grey value into all three colour channels.
                out[1] = out[2] = out[0];
            }
        }
    }
}

void ReadStrips(TIFF* tiff, SMemoryFile& file, CLoadBudget& budget, const SLayout& layout,
                CKelvoImageBase& image) {
    uint32_t rowsPerStrip = 0;
    if (!TIFFGetFieldDefaulted(tiff, TIFFTAG_ROWSPERSTRIP, &rowsPerStrip) || rowsPerStrip == 0)
        Fail(file, "no rows per strip");
    rowsPerStrip = std::min(rowsPerStrip, layout.Height);
    const unsigned perPixel = layout.Separate ? 1 : layout.SamplesPerPixel;
    const unsigned bytesPerSample = layout.BitsPerSample / 8;
    const uint64_t rowBytes = uint64_t(layout.Width) * perPixel * bytesPerSample;
    const uint64_t stripBytes = rowBytes * rowsPerStrip;
    if (stripBytes > uint64_t(kMaxTiffAllocation))
        Fail(file, "strips of " + std::to_string(stripBytes) + " bytes");
    budget.Take(stripBytes, "a strip");
    std::vector<uint8_t> strip(static_cast<size_t>(stripBytes));
    const unsigned planes = layout.Separate ? layout.SamplesPerPixel : 1;
    for (unsigned plane = 0; plane < planes; ++plane) {
        if (layout.Separate && layout.Target[plane] < 0)
            continue;
        for (uint32_t row = 0; row < layout.Height; row += rowsPerStrip) {
            const uint32_t rows = std::min(rowsPerStrip, layout.Height - row);
            const tmsize_t wanted = tmsize_t(rowBytes * rows);
            const tmsize_t got = TIFFReadEncodedStrip(tiff, TIFFComputeStrip(tiff, row, uint16_t(plane)),
                                                      strip.data(), wanted);
            if (got < wanted)
                Fail(file, "strip at row " + std::to_string(row) + " is truncated or corrupt");
            for (uint32_t r = 0; r < rows; ++r)
                Scatter(layout, image, strip.data() + r * rowBytes, perPixel, plane, 0, row + r, layout.Width);
        }
    }
}

void ReadTiles(TIFF* tiff, SMemoryFile& file, CLoadBudget& budget, const SLayout& layout,
               CKelvoImageBase& image) {
    uint32_t tileWidth = 0, tileHeight = 0;
    if (!TIFFGetField(tiff, TIFFTAG_TILEWIDTH, &tileWidth) || !TIFFGetField(tiff, TIFFTAG_TILELENGTH, &tileHeight) ||
        tileWidth == 0 || tileHeight == 0)
        Fail(file, "no tile size");
    const unsigned perPixel = layout.Separate ? 1 : layout.SamplesPerPixel;
    const unsigned bytesPerSample = layout.BitsPerSample / 8;
    const uint64_t tileRowBytes = uint64_t(tileWidth) * perPixel * bytesPerSample;
    const uint64_t tileBytes = tileRowBytes * tileHeight;
    if (tileBytes > uint64_t(kMaxTiffAllocation))
        Fail(file, "tiles of " + std::to_string(tileWidth) + " x " + std::to_string(tileHeight) + " pixels");
    budget.Take(tileBytes, "a tile");
    std::vector<uint8_t> tile(static_cast<size_t>(tileBytes));
    const unsigned planes = layout.Separate ? layout.SamplesPerPixel : 1;
    for (unsigned plane = 0; plane < planes; ++plane) {
        if (layout.Separate && layout.Target[plane] < 0)
            continue;
        for (uint32_t y = 0; y < layout.Height; y += tileHeight) {
            for (uint32_t x = 0; x < layout.Width; x += tileWidth) {
                const tmsize_t got = TIFFReadEncodedTile(tiff, TIFFComputeTile(tiff, x, y, 0, uint16_t(plane)),
                                                         tile.data(), tmsize_t(tileBytes));
                if (got < tmsize_t(tileBytes))
                    Fail(file, "tile at (" + std::to_string(x) + ", " + std::to_string(y) + ") is truncated or corrupt");
                const uint32_t rows = std::min(tileHeight, layout.Height - y);
                const uint32_t columns = std::min(tileWidth, layout.Width - x);
                for (uint32_t r = 0; r < rows; ++r)
                    Scatter(layout, image, tile.data() + r * tileRowBytes, perPixel, plane, x, y + r, columns);
            }
        }
    }
}

class CRgbaImage {
public:
    CRgbaImage() = default;
    ~CRgbaImage() {
        if (m_begun)
            TIFFRGBAImageEnd(&m_image);
    }
    CRgbaImage(const CRgbaImage&) = delete;
    CRgbaImage& operator=(const CRgbaImage&) = delete;
    bool Begin(TIFF* tiff, char* reason) {
        return m_begun = TIFFRGBAImageBegin(&m_image, tiff, 1, reason) == 1;
    }
    TIFFRGBAImage& Get() { return m_image; }

private:
    TIFFRGBAImage m_image{};
    bool m_begun = false;
};

// Whether libtiff's renderer turns the picture upside down to show it from the top: it flips each
// call's rows on their own, so a band of them goes to the other end of the picture.
bool RendersUpsideDown(uint16_t orientation) {
    // Vertical flips of the orientations 1 to 8, as the renderer computes them for a top-left result.
    static const bool kFlipped[] = {false, false, true, true, false, true, true, false};
    return orientation >= 1 && orientation <= 8 && kFlipped[orientation - 1];
}

// Through libtiff's RGBA renderer, a band of whole strips or tile rows at a time: 8 bits per channel,
// alpha 255 where the file has none.
void ReadRendered(TIFF* tiff, SMemoryFile& file, CLoadBudget& budget, uint32_t width, uint32_t height,
                  EPixelType pixelType, CKelvoImageBase& image) {
    char reason[1024] = {};
    CRgbaImage rendered;
    if (!rendered.Begin(tiff, reason))
        throw CCodecError(std::string("TIFF file not supported: ") + reason);
    TIFFRGBAImage& rgba = rendered.Get();
    rgba.req_orientation = ORIENTATION_TOPLEFT;

    // The renderer's own buffer holds one strip, or one tile of each plane it reads (at most four).
    const bool tiled = TIFFIsTiled(tiff);
    uint32_t unit = 0;
    if (tiled ? !TIFFGetField(tiff, TIFFTAG_TILELENGTH, &unit)
              : !TIFFGetFieldDefaulted(tiff, TIFFTAG_ROWSPERSTRIP, &unit))
        unit = 0;
    if (unit == 0)
        Fail(file, tiled ? "no tile size" : "no rows per strip");
    unit = std::min(unit, height);
    const uint64_t planes = rgba.isContig ? 1 : rgba.alpha ? 4 : 3;
    budget.Take(uint64_t(tiled ? TIFFTileSize(tiff) : TIFFStripSize(tiff)) * planes,
                tiled ? "the renderer's tile buffer" : "the renderer's strip buffer");
    const uint64_t units = std::max<uint64_t>(1, kBandPixels / (uint64_t(width) * unit));
    const uint32_t bandRows = uint32_t(std::min<uint64_t>(units * unit, height));
    budget.Take(uint64_t(width) * bandRows * sizeof(uint32_t),
                "a raster of " + std::to_string(bandRows) + " rows");
    image.Reset(pixelType, width, height);
    std::vector<uint32_t> raster(size_t(width) * bandRows);

    const bool upsideDown = RendersUpsideDown(rgba.orientation);
    auto* pixels = static_cast<uint8_t*>(image.GetBuffer());
    const size_t pixelBytes = image.GetImageSize() / (size_t(width) * height);
    for (uint32_t row = 0; row < height; row += bandRows) {
        const uint32_t rows = std::min(bandRows, height - row);
        rgba.row_offset = int(row);
        rgba.col_offset = 0;
        if (!TIFFRGBAImageGet(&rgba, raster.data(), width, rows))
            Fail(file, "cannot decode the image");
        const uint32_t first = upsideDown ? height - row - rows : row;
        uint8_t* out = pixels + size_t(first) * width * pixelBytes;
        const size_t count = size_t(width) * rows;
        for (size_t i = 0; i < count; ++i) {
            const uint32_t p = raster[i];
            const uint8_t r = uint8_t(TIFFGetR(p)), g = uint8_t(TIFFGetG(p)), b = uint8_t(TIFFGetB(p));
            if (pixelType == PixelType_Mono8) {
                out[i] = r;
            } else if (pixelType == PixelType_RGB8packed) {
                out[i * 3] = r, out[i * 3 + 1] = g, out[i * 3 + 2] = b;
            } else {
                out[i * 4] = b, out[i * 4 + 1] = g, out[i * 4 + 2] = r, out[i * 4 + 3] = uint8_t(TIFFGetA(p));
            }
        }
    }
}

// A first look at the directory, with the strip and tile tables left unloaded ("D"): the tables count
// against the budget before libtiff loads them, and many small strips or tiles are refused. The file
// is then opened again as libtiff reads it whole, with the repairs of broken tables it makes then.
void SizeStriles(SMemoryFile& file, CLoadBudget& budget) {
    CTiff look(file, "rD");
    uint32_t width = 0, height = 0;
    if (!look.Get() || !TIFFGetField(look.Get(), TIFFTAG_IMAGEWIDTH, &width) ||
        !TIFFGetField(look.Get(), TIFFTAG_IMAGELENGTH, &height))
        return; // the second opening says what is wrong
    CheckLimits(width, height, PixelType_Mono8);
    TIFF* tiff = look.Get();
    const bool tiled = TIFFIsTiled(tiff);
    const uint64_t count = tiled ? TIFFNumberOfTiles(tiff) : TIFFNumberOfStrips(tiff);
    const char* kind = tiled ? "tiles" : "strips";
    uint32_t across = width, down = 0;
    if (tiled) {
        TIFFGetField(tiff, TIFFTAG_TILEWIDTH, &across);
        TIFFGetField(tiff, TIFFTAG_TILELENGTH, &down);
    } else {
        TIFFGetFieldDefaulted(tiff, TIFFTAG_ROWSPERSTRIP, &down);
        down = std::min(down, height);
    }
    if (count > kManyStriles && uint64_t(across) * down < kMinStrilePixels)
        throw CCodecError("TIFF file not supported: " + std::to_string(count) + " " + kind + " of " +
                          std::to_string(uint64_t(across) * down) + " pixels each; more than " +
                          std::to_string(kManyStriles) + " must hold " + std::to_string(kMinStrilePixels) +
                          " pixels or more");
    budget.Take(count * kStrileTableBytes,
                std::string("the tables of ") + std::to_string(count) + " " + kind);
    // The picture takes a byte a pixel at the least: a file whose tables leave no room for it is
    // refused before they are loaded (Take throws).
    if (uint64_t(width) * height > budget.Available())
        budget.Take(uint64_t(width) * height, "the picture");
}

// Strips and tiles that share their bytes would have each decoder run over the same data again, a
// cost the file does not bound: together they may hold no more than the file. JPEG strips and tiles
// may each be progressive (libtiff takes 100 scans each); on average they may take the passes a JPEG
// file may.
void CheckStrileData(TIFF* tiff, SMemoryFile& file) {
    const bool tiled = TIFFIsTiled(tiff);
    const uint64_t count = tiled ? TIFFNumberOfTiles(tiff) : TIFFNumberOfStrips(tiff);
    const char* kind = tiled ? "tiles" : "strips";
    uint16_t compression = COMPRESSION_NONE;
    TIFFGetFieldDefaulted(tiff, TIFFTAG_COMPRESSION, &compression);
    uint64_t stored = 0, scans = 0;
    for (uint32_t i = 0; i < count; ++i) {
        const uint64_t offset = TIFFGetStrileOffset(tiff, i);
        if (offset >= file.Size)
            continue;
        const uint64_t bytes = std::min(TIFFGetStrileByteCount(tiff, i), file.Size - offset);
        stored += bytes;
        if (compression == COMPRESSION_JPEG && stored <= file.Size)
            WalkJpegScans(file.Data + offset, size_t(bytes), false, [&](const uint8_t*, size_t) { ++scans; });
    }
    if (stored > file.Size)
        throw CCodecError("TIFF file not supported: its " + std::to_string(count) + " " + kind + " claim " +
                          std::to_string(stored) + " bytes of a file of " + std::to_string(file.Size) +
                          ": they share their data");
    if (scans > uint64_t(kMaxJpegScanPasses) * count)
        throw CCodecError("TIFF file not supported: its " + std::to_string(count) + " JPEG " + kind +
                          " hold " + std::to_string(scans) + " scans, more than " +
                          std::to_string(kMaxJpegScanPasses) + " each on average");
}

} // namespace

void DecodeTiff(const uint8_t* data, size_t size, CLoadBudget& budget, CKelvoImageBase& image) {
    SMemoryFile file;
    file.Data = data;
    file.Size = size;
    SizeStriles(file, budget);
    file.Position = 0;
    file.Message.clear();
    CTiff tiff(file, "r");
    if (!tiff.Get())
        Fail(file, "cannot read the header");

    SLayout layout;
    uint16_t photometric = 0, planar = PLANARCONFIG_CONTIG, sampleFormat = SAMPLEFORMAT_UINT;
    if (!TIFFGetField(tiff.Get(), TIFFTAG_IMAGEWIDTH, &layout.Width) ||
        !TIFFGetField(tiff.Get(), TIFFTAG_IMAGELENGTH, &layout.Height))
        Fail(file, "no image size");
    TIFFGetFieldDefaulted(tiff.Get(), TIFFTAG_BITSPERSAMPLE, &layout.BitsPerSample);
    TIFFGetFieldDefaulted(tiff.Get(), TIFFTAG_SAMPLESPERPIXEL, &layout.SamplesPerPixel);
    TIFFGetFieldDefaulted(tiff.Get(), TIFFTAG_PLANARCONFIG, &planar);
    TIFFGetFieldDefaulted(tiff.Get(), TIFFTAG_SAMPLEFORMAT, &sampleFormat);
    if (!TIFFGetField(tiff.Get(), TIFFTAG_PHOTOMETRIC, &photometric))
        photometric = layout.SamplesPerPixel >= 3 ? PHOTOMETRIC_RGB : PHOTOMETRIC_MINISBLACK;
    uint16_t extraCount = 0;
    uint16_t* extraTypes = nullptr;
    TIFFGetField(tiff.Get(), TIFFTAG_EXTRASAMPLES, &extraCount, &extraTypes);
    // Refuse absurd sizes before anything is decoded or allocated.
    CheckLimits(layout.Width, layout.Height, PixelType_Mono8);

    const bool grey = photometric == PHOTOMETRIC_MINISBLACK || photometric == PHOTOMETRIC_MINISWHITE;
    const unsigned colourSamples = grey ? 1 : 3;
    const bool hasAlpha = extraCount > 0 && extraTypes &&
                          (extraTypes[0] == EXTRASAMPLE_ASSOCALPHA || extraTypes[0] == EXTRASAMPLE_UNASSALPHA) &&
                          layout.SamplesPerPixel > colourSamples;
    const bool direct = (grey || photometric == PHOTOMETRIC_RGB) &&
                        (layout.BitsPerSample == 8 || layout.BitsPerSample == 16) &&
                        sampleFormat == SAMPLEFORMAT_UINT && layout.SamplesPerPixel >= colourSamples &&
                        layout.SamplesPerPixel <= 8 &&
                        (planar == PLANARCONFIG_CONTIG || planar == PLANARCONFIG_SEPARATE);
    if (!direct) {
        if (sampleFormat != SAMPLEFORMAT_UINT)
            throw CCodecError("TIFF file not supported: sample format " + std::to_string(sampleFormat));
        char reason[1024] = {};
        if (!TIFFRGBAImageOK(tiff.Get(), reason))
            throw CCodecError(std::string("TIFF file not supported: ") + reason);
        const EPixelType pixelType = hasAlpha ? PixelType_BGRA8packed
                                     : grey   ? PixelType_Mono8
                                              : PixelType_RGB8packed;
        TakePicture(budget, pixelType, layout.Width, layout.Height);
        CheckStrileData(tiff.Get(), file);
        return ReadRendered(tiff.Get(), file, budget, layout.Width, layout.Height, pixelType, image);
    }

    layout.Separate = planar == PLANARCONFIG_SEPARATE && layout.SamplesPerPixel > 1;
    layout.Invert = photometric == PHOTOMETRIC_MINISWHITE;
    if (hasAlpha) {
        layout.PixelType = PixelType_BGRA8packed;
        layout.OutChannels = 4;
        if (grey) {
            layout.Target[0] = 0; // copied to all three colour channels by Scatter
        } else {
            layout.Target[0] = 2, layout.Target[1] = 1, layout.Target[2] = 0;
        }
        layout.Target[colourSamples] = 3;
    } else {
        const bool wide = layout.BitsPerSample == 16;
        layout.PixelType = grey ? (wide ? PixelType_Mono16 : PixelType_Mono8)
                                : (wide ? PixelType_RGB16packed : PixelType_RGB8packed);
        layout.OutChannels = colourSamples;
        layout.OutBytesPerSample = wide ? 2 : 1;
        for (unsigned k = 0; k < colourSamples; ++k)
            layout.Target[k] = int(k);
    }
    TakePicture(budget, layout.PixelType, layout.Width, layout.Height);
    CheckStrileData(tiff.Get(), file);
    image.Reset(layout.PixelType, layout.Width, layout.Height);
    if (TIFFIsTiled(tiff.Get()))
        ReadTiles(tiff.Get(), file, budget, layout, image);
    else
        ReadStrips(tiff.Get(), file, budget, layout, image);
}

void EncodeTiff(const CKelvoImageBase& image, CByteSink& sink) {
    const SSampleLayout layout = SaveLayout(ImageFileFormat_Tiff, image.GetPixelType());
    SMemoryFile file;
    file.Sink = &sink;
    CTiff tiff(file, "w");
    if (!tiff.Get())
        throw CCodecError("TIFF encoder failed (" + file.Message + ")");
    TIFF* t = tiff.Get();
    const uint32_t width = image.GetWidth(), height = image.GetHeight();
    const size_t rowBytes = size_t(width) * layout.Channels * layout.BitsPerSample / 8;
    const uint32_t rowsPerStrip = uint32_t(std::clamp<size_t>((size_t(64) << 10) / rowBytes, 1, height));
    TIFFSetField(t, TIFFTAG_IMAGEWIDTH, width);
    TIFFSetField(t, TIFFTAG_IMAGELENGTH, height);
    TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, uint16_t(layout.BitsPerSample));
    TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, uint16_t(layout.Channels));
    TIFFSetField(t, TIFFTAG_PHOTOMETRIC, layout.Channels == 1 ? PHOTOMETRIC_MINISBLACK : PHOTOMETRIC_RGB);
    TIFFSetField(t, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    TIFFSetField(t, TIFFTAG_COMPRESSION, COMPRESSION_NONE);
    TIFFSetField(t, TIFFTAG_ORIENTATION, ORIENTATION_TOPLEFT);
    TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, rowsPerStrip);
    if (layout.Channels == 4) {
        const uint16_t alpha[] = {EXTRASAMPLE_UNASSALPHA};
        TIFFSetField(t, TIFFTAG_EXTRASAMPLES, uint16_t(1), alpha);
    }
    std::vector<uint8_t> strip(rowBytes * rowsPerStrip);
    for (uint32_t row = 0, index = 0; row < height; row += rowsPerStrip, ++index) {
        const uint32_t rows = std::min(rowsPerStrip, height - row);
        for (uint32_t r = 0; r < rows; ++r) {
            uint8_t* out = strip.data() + r * rowBytes;
            std::memcpy(out, PictureRow(image, row + r), rowBytes);
            if (layout.BlueFirst)
                for (size_t i = 0; i < rowBytes; i += layout.Channels)
                    std::swap(out[i], out[i + 2]);
        }
        if (TIFFWriteEncodedStrip(t, index, strip.data(), tmsize_t(rows * rowBytes)) < 0)
            throw CCodecError("TIFF encoder failed (" + file.Message + ")");
    }
    if (!tiff.Close() || sink.Failed())
        throw CCodecError("TIFF encoder failed (" + (sink.Failed() ? std::string("out of memory") : file.Message) +
                          ")");
}

} // namespace Kelvo::ImageCodecs
