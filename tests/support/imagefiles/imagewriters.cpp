#include <imagefiles/imagewriters.h>

#include <png.h>
#include <tiffio.h>
#include <zlib.h>

#include <cstdio>

#include <jpeglib.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>

#include <unistd.h>

namespace VovEdoTest {
namespace {

void Put16Be(std::vector<uint8_t>& out, uint16_t v) {
    out.push_back(uint8_t(v >> 8));
    out.push_back(uint8_t(v));
}
void Put16Le(std::vector<uint8_t>& out, uint32_t v) {
    out.push_back(uint8_t(v));
    out.push_back(uint8_t(v >> 8));
}
void Put32Le(std::vector<uint8_t>& out, uint32_t v) {
    Put16Le(out, v & 0xFFFF);
    Put16Le(out, v >> 16);
}

void AppendPng(png_structp png, png_bytep data, png_size_t length) {
    auto* out = static_cast<std::vector<uint8_t>*>(png_get_io_ptr(png));
    out->insert(out->end(), data, data + length);
}

// libtiff writes through a file: a private one in the temporary folder, read back by Finish.
class CTiffWriter {
public:
    explicit CTiffWriter(bool bigEndian) {
        const int fd = ::mkstemp(m_name.data());
        if (fd < 0)
            throw std::runtime_error("mkstemp");
        ::close(fd);
        m_tiff = TIFFOpen(m_name.c_str(), bigEndian ? "wb" : "wl");
        if (!m_tiff) {
            std::remove(m_name.c_str());
            throw std::runtime_error("TIFFOpen");
        }
    }
    ~CTiffWriter() {
        if (m_tiff)
            TIFFClose(m_tiff);
        std::remove(m_name.c_str());
    }
    CTiffWriter(const CTiffWriter&) = delete;
    CTiffWriter& operator=(const CTiffWriter&) = delete;
    TIFF* Get() const { return m_tiff; }
    std::vector<uint8_t> Finish() {
        TIFFClose(m_tiff);
        m_tiff = nullptr;
        return ReadFile(m_name);
    }

private:
    std::string m_name = (std::filesystem::temp_directory_path() / "vovedo-tiff-XXXXXX").string();
    TIFF* m_tiff = nullptr;
};

// The PNG palette as a TIFF colour map: entry i is (i, 255 - i, i * 3 mod 256), in 16 bits.
void SetPaletteColourMap(TIFF* tiff) {
    std::vector<uint16_t> red(256), green(256), blue(256);
    for (unsigned i = 0; i < 256; ++i) {
        red[i] = uint16_t(i * 257);
        green[i] = uint16_t((255 - i) * 257);
        blue[i] = uint16_t(((i * 3) & 0xFF) * 257);
    }
    TIFFSetField(tiff, TIFFTAG_COLORMAP, red.data(), green.data(), blue.data());
}

constexpr uint16_t kShort = 3, kLong = 4;

struct STiffEntry {
    uint16_t Tag, Type;
    uint32_t Count, Value; // a SHORT in the low half
};

// A little-endian TIFF written by hand: data appended after the header, then one directory.
class CHandTiff {
public:
    // Appends `data`; returns its offset in the file.
    uint32_t Append(const std::vector<uint8_t>& data) {
        const uint32_t at = uint32_t(m_out.size());
        m_out.insert(m_out.end(), data.begin(), data.end());
        return at;
    }
    // Appends `count` LONG values value(i); returns the table's offset.
    template <typename Value>
    uint32_t Table(uint32_t count, Value value) {
        const uint32_t at = uint32_t(m_out.size());
        m_out.reserve(m_out.size() + 4 * size_t(count));
        for (uint32_t i = 0; i < count; ++i)
            Put32Le(m_out, value(i));
        return at;
    }
    // The file with its directory; entries in ascending tag order.
    std::vector<uint8_t> Finish(const std::vector<STiffEntry>& entries) {
        const uint32_t directory = uint32_t(m_out.size());
        m_out[4] = uint8_t(directory), m_out[5] = uint8_t(directory >> 8);
        m_out[6] = uint8_t(directory >> 16), m_out[7] = uint8_t(directory >> 24);
        Put16Le(m_out, uint16_t(entries.size()));
        for (const STiffEntry& entry : entries) {
            Put16Le(m_out, entry.Tag);
            Put16Le(m_out, entry.Type);
            Put32Le(m_out, entry.Count);
            Put32Le(m_out, entry.Value);
        }
        Put32Le(m_out, 0);
        return std::move(m_out);
    }

private:
    std::vector<uint8_t> m_out = {'I', 'I', 42, 0, 0, 0, 0, 0};
};

// The directory of an 8-bit grey picture in strips of `rowsPerStrip` rows, with the tables of strip
// offsets and sizes at the offsets given.
std::vector<STiffEntry> GreyStrips(uint32_t width, uint32_t height, uint16_t compression, uint32_t rowsPerStrip,
                                   uint32_t offsets, uint32_t sizes) {
    const uint32_t strips = (height + rowsPerStrip - 1) / rowsPerStrip;
    return {{256, kLong, 1, width},
            {257, kLong, 1, height},
            {258, kShort, 1, 8},
            {259, kShort, 1, compression},
            {262, kShort, 1, PHOTOMETRIC_MINISBLACK},
            {273, kLong, strips, offsets},
            {277, kShort, 1, 1},
            {278, kLong, 1, rowsPerStrip},
            {279, kLong, strips, sizes},
            {284, kShort, 1, PLANARCONFIG_CONTIG}};
}

} // namespace

std::vector<uint16_t> Samples(const SPicture& picture) {
    std::vector<uint16_t> samples;
    samples.reserve(size_t(picture.Width) * picture.Height * picture.Channels);
    for (uint32_t y = 0; y < picture.Height; ++y)
        for (uint32_t x = 0; x < picture.Width; ++x)
            for (unsigned c = 0; c < picture.Channels; ++c)
                samples.push_back(Sample(x, y, c, picture.Bits));
    return samples;
}

std::vector<uint8_t> PngBytes(const SPicture& picture, EPngKind kind) {
    std::vector<uint8_t> out;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    png_set_write_fn(png, &out, AppendPng, nullptr);
    const bool palette = kind == EPngKind::Palette || kind == EPngKind::PaletteWithTransparency;
    static const int kTypes[] = {0, PNG_COLOR_TYPE_GRAY, PNG_COLOR_TYPE_GRAY_ALPHA, PNG_COLOR_TYPE_RGB,
                                 PNG_COLOR_TYPE_RGB_ALPHA};
    const int colorType = palette ? PNG_COLOR_TYPE_PALETTE : kTypes[picture.Channels];
    const int bits = kind == EPngKind::Grey4Bit ? 4 : palette ? 8 : int(picture.Bits);
    png_set_IHDR(png, info, picture.Width, picture.Height, bits, colorType,
                 kind == EPngKind::Interlaced ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                 PNG_FILTER_TYPE_DEFAULT);
    if (palette) {
        png_color entries[256];
        png_byte alpha[256];
        for (int i = 0; i < 256; ++i) {
            entries[i] = {png_byte(i), png_byte(255 - i), png_byte(i * 3)};
            alpha[i] = png_byte(i ^ 0x55);
        }
        png_set_PLTE(png, info, entries, 256);
        if (kind == EPngKind::PaletteWithTransparency)
            png_set_tRNS(png, info, alpha, 256, nullptr);
    }
    png_write_info(png, info);
    if (kind == EPngKind::Grey4Bit)
        png_set_packing(png);
    // Interlaced files take every row once per pass; libpng picks the pixels of each pass.
    std::vector<uint8_t> row;
    const int passes = png_set_interlace_handling(png);
    for (int pass = 0; pass < passes; ++pass) {
        for (uint32_t y = 0; y < picture.Height; ++y) {
            row.clear();
            for (uint32_t x = 0; x < picture.Width; ++x) {
                if (palette) {
                    row.push_back(uint8_t(Sample(x, y, 0, 8)));
                } else if (kind == EPngKind::Grey4Bit) {
                    row.push_back(uint8_t(Sample(x, y, 0, 8) >> 4));
                } else {
                    for (unsigned c = 0; c < picture.Channels; ++c) {
                        if (picture.Bits == 16)
                            Put16Be(row, Sample(x, y, c, 16));
                        else
                            row.push_back(uint8_t(Sample(x, y, c, 8)));
                    }
                }
            }
            png_write_row(png, row.data());
        }
    }
    png_write_end(png, info);
    png_destroy_write_struct(&png, &info);
    return out;
}

std::vector<uint8_t> TiffBytes(const SPicture& picture, const STiffOptions& options) {
    CTiffWriter writer(options.BigEndian);
    TIFF* tiff = writer.Get();
    const bool alpha = picture.Channels == 2 || picture.Channels == 4;
    const bool grey = picture.Channels <= 2;
    TIFFSetField(tiff, TIFFTAG_IMAGEWIDTH, picture.Width);
    TIFFSetField(tiff, TIFFTAG_IMAGELENGTH, picture.Height);
    TIFFSetField(tiff, TIFFTAG_BITSPERSAMPLE, uint16_t(picture.Bits));
    TIFFSetField(tiff, TIFFTAG_SAMPLESPERPIXEL, uint16_t(picture.Channels));
    TIFFSetField(tiff, TIFFTAG_PHOTOMETRIC,
                 options.Palette ? PHOTOMETRIC_PALETTE
                 : grey          ? (options.MinIsWhite ? PHOTOMETRIC_MINISWHITE : PHOTOMETRIC_MINISBLACK)
                                 : PHOTOMETRIC_RGB);
    if (options.Palette)
        SetPaletteColourMap(tiff);
    TIFFSetField(tiff, TIFFTAG_PLANARCONFIG, options.Separate ? PLANARCONFIG_SEPARATE : PLANARCONFIG_CONTIG);
    TIFFSetField(tiff, TIFFTAG_COMPRESSION, options.Lzw ? COMPRESSION_LZW : COMPRESSION_NONE);
    if (options.Lzw)
        TIFFSetField(tiff, TIFFTAG_PREDICTOR, PREDICTOR_HORIZONTAL);
    if (alpha) {
        const uint16_t extra[] = {EXTRASAMPLE_UNASSALPHA};
        TIFFSetField(tiff, TIFFTAG_EXTRASAMPLES, uint16_t(1), extra);
    }
    const unsigned bytes = picture.Bits / 8;
    // The stored sample for channel c of pixel (x, y).
    if (options.BottomUp)
        TIFFSetField(tiff, TIFFTAG_ORIENTATION, ORIENTATION_BOTLEFT);
    auto stored = [&](uint32_t x, uint32_t y, unsigned c) -> uint16_t {
        uint16_t v = Sample(x, options.BottomUp ? picture.Height - 1 - y : y, c, picture.Bits);
        const bool colour = !(alpha && c == picture.Channels - 1);
        if (options.MinIsWhite && colour)
            v = uint16_t((picture.Bits == 16 ? 0xFFFF : 0xFF) - v);
        return v;
    };
    auto put = [&](std::vector<uint8_t>& out, uint16_t v) {
        if (bytes == 2) {
            out.resize(out.size() + 2);
            std::memcpy(out.data() + out.size() - 2, &v, 2); // libtiff takes native order
        } else {
            out.push_back(uint8_t(v));
        }
    };
    const unsigned planes = options.Separate ? picture.Channels : 1;
    const unsigned perPixel = options.Separate ? 1 : picture.Channels;
    if (options.Tiled) {
        const uint32_t tile = 16;
        TIFFSetField(tiff, TIFFTAG_TILEWIDTH, tile);
        TIFFSetField(tiff, TIFFTAG_TILELENGTH, tile);
        std::vector<uint8_t> buffer;
        for (unsigned plane = 0; plane < planes; ++plane)
            for (uint32_t ty = 0; ty < picture.Height; ty += tile)
                for (uint32_t tx = 0; tx < picture.Width; tx += tile) {
                    buffer.clear();
                    for (uint32_t y = ty; y < ty + tile; ++y)
                        for (uint32_t x = tx; x < tx + tile; ++x)
                            for (unsigned k = 0; k < perPixel; ++k) {
                                const unsigned c = options.Separate ? plane : k;
                                put(buffer, x < picture.Width && y < picture.Height ? stored(x, y, c) : 0);
                            }
                    TIFFWriteTile(tiff, buffer.data(), tx, ty, 0, uint16_t(plane));
                }
    } else {
        TIFFSetField(tiff, TIFFTAG_ROWSPERSTRIP, uint32_t(3));
        std::vector<uint8_t> buffer;
        for (unsigned plane = 0; plane < planes; ++plane)
            for (uint32_t y = 0; y < picture.Height; ++y) {
                buffer.clear();
                for (uint32_t x = 0; x < picture.Width; ++x)
                    for (unsigned k = 0; k < perPixel; ++k)
                        put(buffer, stored(x, y, options.Separate ? plane : k));
                TIFFWriteScanline(tiff, buffer.data(), y, uint16_t(plane));
            }
    }
    return writer.Finish();
}


std::vector<uint8_t> ZeroPaletteTiffBytes(uint32_t width, uint32_t height, uint32_t rowsPerStrip) {
    CTiffWriter writer(false);
    TIFF* tiff = writer.Get();
    TIFFSetField(tiff, TIFFTAG_IMAGEWIDTH, width);
    TIFFSetField(tiff, TIFFTAG_IMAGELENGTH, height);
    TIFFSetField(tiff, TIFFTAG_BITSPERSAMPLE, uint16_t(8));
    TIFFSetField(tiff, TIFFTAG_SAMPLESPERPIXEL, uint16_t(1));
    TIFFSetField(tiff, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_PALETTE);
    TIFFSetField(tiff, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    TIFFSetField(tiff, TIFFTAG_COMPRESSION, COMPRESSION_ADOBE_DEFLATE);
    TIFFSetField(tiff, TIFFTAG_ZIPQUALITY, 9);
    TIFFSetField(tiff, TIFFTAG_ROWSPERSTRIP, rowsPerStrip);
    SetPaletteColourMap(tiff);
    std::vector<uint8_t> row(width, 0);
    for (uint32_t y = 0; y < height; ++y)
        TIFFWriteScanline(tiff, row.data(), y, 0);
    return writer.Finish();
}

std::vector<uint8_t> ZeroTileTiffBytes(uint32_t width, uint32_t height, uint32_t tileSide,
                                       bool shareOneTile) {
    const uint32_t tiles = ((width + tileSide - 1) / tileSide) * ((height + tileSide - 1) / tileSide);
    const uint32_t tileBytes = tileSide * tileSide;
    const uint32_t step = shareOneTile ? 0 : tileBytes;
    CHandTiff file;
    const uint32_t first = file.Append(std::vector<uint8_t>(shareOneTile ? tileBytes : size_t(tiles) * step));
    const uint32_t offsets = file.Table(tiles, [&](uint32_t i) { return first + i * step; });
    const uint32_t sizes = file.Table(tiles, [&](uint32_t) { return tileBytes; });
    return file.Finish({{256, kLong, 1, width},
                        {257, kLong, 1, height},
                        {258, kShort, 1, 8},
                        {259, kShort, 1, COMPRESSION_NONE},
                        {262, kShort, 1, PHOTOMETRIC_MINISBLACK},
                        {277, kShort, 1, 1},
                        {284, kShort, 1, PLANARCONFIG_CONTIG},
                        {322, kLong, 1, tileSide},
                        {323, kLong, 1, tileSide},
                        {324, kLong, tiles, offsets},
                        {325, kLong, tiles, sizes}});
}

std::vector<uint8_t> SharedStripTiffBytes(uint32_t width, uint32_t height, uint32_t emptyBlocks) {
    std::vector<uint8_t> stream = {0x78, 0x01}; // zlib header: deflate, no dictionary
    for (uint32_t i = 0; i < emptyBlocks; ++i)
        stream.insert(stream.end(), {0x00, 0x00, 0x00, 0xFF, 0xFF}); // a stored block of nothing
    stream.push_back(0x01); // the last block, stored: the row
    Put16Le(stream, width);
    Put16Le(stream, ~width & 0xFFFF);
    stream.resize(stream.size() + width, 0);
    // Adler-32 of zeros: 1, and the count of bytes.
    const uint32_t adler = (width % 65521) << 16 | 1;
    for (int shift = 24; shift >= 0; shift -= 8)
        stream.push_back(uint8_t(adler >> shift));
    CHandTiff file;
    const uint32_t at = file.Append(stream);
    const uint32_t offsets = file.Table(height, [&](uint32_t) { return at; });
    const uint32_t sizes = file.Table(height, [&](uint32_t) { return uint32_t(stream.size()); });
    return file.Finish(GreyStrips(width, height, COMPRESSION_ADOBE_DEFLATE, 1, offsets, sizes));
}

uint8_t JpegBlockSample(uint32_t x, uint32_t y, unsigned c) { return uint8_t(Sample(x / 8, y / 8, c, 8)); }

namespace {

// A JPEG of `components` (1 grey, 3 colour) channels: `configure` adjusts the encoder after its
// defaults, `fill` gives row y.
template <typename Configure, typename Fill>
std::vector<uint8_t> EncodeJpeg(uint32_t width, uint32_t height, int components, Configure configure,
                                Fill fill) {
    jpeg_compress_struct info;
    jpeg_error_mgr errors;
    info.err = jpeg_std_error(&errors);
    jpeg_create_compress(&info);
    unsigned char* memory = nullptr;
    unsigned long size = 0;
    jpeg_mem_dest(&info, &memory, &size);
    info.image_width = width;
    info.image_height = height;
    info.input_components = components;
    info.in_color_space = components == 1 ? JCS_GRAYSCALE : JCS_RGB;
    jpeg_set_defaults(&info);
    configure(info);
    jpeg_start_compress(&info, TRUE);
    std::vector<uint8_t> row(size_t(width) * unsigned(components));
    while (info.next_scanline < info.image_height) {
        fill(info.next_scanline, row.data());
        JSAMPROW rows[] = {row.data()};
        jpeg_write_scanlines(&info, rows, 1);
    }
    jpeg_finish_compress(&info);
    std::vector<uint8_t> out(memory, memory + size);
    jpeg_destroy_compress(&info);
    std::free(memory);
    return out;
}

} // namespace

std::vector<uint8_t> JpegBytes(const SPicture& picture, bool progressive) {
    const int components = int(picture.Channels);
    return EncodeJpeg(
        picture.Width, picture.Height, components,
        [&](jpeg_compress_struct& info) {
            jpeg_set_quality(&info, 100, TRUE);
            // No chroma subsampling, so that one-colour blocks stay one colour.
            for (int i = 0; i < info.num_components; ++i)
                info.comp_info[i].h_samp_factor = info.comp_info[i].v_samp_factor = 1;
            if (progressive)
                jpeg_simple_progression(&info);
        },
        [&](uint32_t y, uint8_t* row) {
            for (uint32_t x = 0; x < picture.Width; ++x)
                for (unsigned c = 0; c < picture.Channels; ++c)
                    row[x * picture.Channels + c] = JpegBlockSample(x, y, c);
        });
}

namespace {

// A progressive scan script of coefficients sent alone and refined bit by bit.
class CScanScript {
public:
    // Coefficient k (0: DC) of the components [first, first + count), first sent without its lowest
    // `refinements` bits, then refined by one bit per scan; at most `limit` scans in all.
    void Add(int first, int count, int k, int refinements) {
        for (int bit = refinements; bit >= 0 && Scans.size() < m_limit; --bit) {
            jpeg_scan_info scan{};
            scan.comps_in_scan = count;
            for (int c = 0; c < count; ++c)
                scan.component_index[c] = first + c;
            scan.Ss = scan.Se = k;
            scan.Ah = bit == refinements ? 0 : bit + 1;
            scan.Al = bit;
            Scans.push_back(scan);
        }
    }
    void Limit(size_t scans) { m_limit = scans; }
    void Use(jpeg_compress_struct& info) const {
        info.scan_info = Scans.data();
        info.num_scans = int(Scans.size());
    }
    std::vector<jpeg_scan_info> Scans;

private:
    size_t m_limit = SIZE_MAX;
};

// The most successive approximation steps libjpeg's encoder takes for 8-bit samples.
constexpr int kRefinements = 10;

// A flat grey JPEG of `scans` scans: DC, then AC coefficients in order, each refined bit by bit.
std::vector<uint8_t> ProgressiveGreyJpeg(uint32_t width, uint32_t height, int scans) {
    CScanScript script;
    script.Limit(size_t(scans));
    for (int k = 0; k < 64; ++k)
        script.Add(0, 1, k, kRefinements);
    return EncodeJpeg(
        width, height, 1, [&](jpeg_compress_struct& info) { script.Use(info); },
        [&](uint32_t, uint8_t* row) { std::memset(row, 128, width); });
}

} // namespace

std::vector<uint8_t> ManyScanJpegBytes(uint32_t width, uint32_t height) {
    CScanScript script;
    script.Add(0, 3, 0, kRefinements);
    for (int k = 1; k < 64; ++k)
        script.Add(0, 1, k, kRefinements);
    for (int component = 1; component < 3; ++component)
        for (int k = 1; k < 64; ++k)
            script.Add(component, 1, k, 0);
    if (script.Scans.size() != size_t(kManyScanJpegScans))
        throw std::logic_error("scan script");
    return EncodeJpeg(
        width, height, 3, [&](jpeg_compress_struct& info) { script.Use(info); },
        [&](uint32_t, uint8_t* row) { std::memset(row, 128, size_t(width) * 3); });
}

std::vector<uint8_t> ProgressiveJpegTiffBytes(uint32_t width, uint32_t height, uint32_t rowsPerStrip,
                                              int scans) {
    const uint32_t strips = (height + rowsPerStrip - 1) / rowsPerStrip;
    CHandTiff file;
    std::vector<uint32_t> offsets, sizes;
    for (uint32_t strip = 0; strip < strips; ++strip) {
        const uint32_t rows = std::min(rowsPerStrip, height - strip * rowsPerStrip);
        const auto jpeg = ProgressiveGreyJpeg(width, rows, scans);
        offsets.push_back(file.Append(jpeg));
        sizes.push_back(uint32_t(jpeg.size()));
    }
    const uint32_t offsetTable = file.Table(strips, [&](uint32_t i) { return offsets[i]; });
    const uint32_t sizeTable = file.Table(strips, [&](uint32_t i) { return sizes[i]; });
    return file.Finish(GreyStrips(width, height, COMPRESSION_JPEG, rowsPerStrip, offsetTable, sizeTable));
}

std::vector<uint8_t> TextChunkPngBytes(unsigned chunks, size_t textBytes) {
    std::vector<uint8_t> out = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
    auto chunk = [&](const char* type, const std::vector<uint8_t>& data) {
        for (int shift = 24; shift >= 0; shift -= 8)
            out.push_back(uint8_t(data.size() >> shift));
        const size_t at = out.size();
        out.insert(out.end(), type, type + 4);
        out.insert(out.end(), data.begin(), data.end());
        const uint32_t crc = uint32_t(::crc32(0, out.data() + at, uInt(out.size() - at)));
        for (int shift = 24; shift >= 0; shift -= 8)
            out.push_back(uint8_t(crc >> shift));
    };
    chunk("IHDR", {0, 0, 0, 1, 0, 0, 0, 1, 8, 0, 0, 0, 0}); // 1 x 1, 8-bit grey
    auto deflated = [](const std::vector<uint8_t>& data) {
        uLongf size = ::compressBound(uLong(data.size()));
        std::vector<uint8_t> out(size);
        ::compress2(out.data(), &size, data.data(), uLong(data.size()), 9);
        out.resize(size);
        return out;
    };
    std::vector<uint8_t> text = {'C', 'o', 'm', 'm', 'e', 'n', 't', 0, 0}; // keyword, compression method
    const auto compressed = deflated(std::vector<uint8_t>(textBytes, 'a'));
    text.insert(text.end(), compressed.begin(), compressed.end());
    for (unsigned i = 0; i < chunks; ++i)
        chunk("zTXt", text);
    chunk("IDAT", deflated({0, 0x80})); // filter byte, the pixel
    chunk("IEND", {});
    return out;
}

std::vector<uint8_t> BmpBytes(const SPicture& picture, bool topDown) {
    const unsigned bytesPerPixel = picture.Channels;
    const uint32_t rowBytes = (picture.Width * bytesPerPixel + 3) / 4 * 4;
    const uint32_t headerBytes = 14 + 40;
    std::vector<uint8_t> out = {'B', 'M'};
    Put32Le(out, headerBytes + rowBytes * picture.Height);
    Put32Le(out, 0);
    Put32Le(out, headerBytes);
    Put32Le(out, 40);
    Put32Le(out, picture.Width);
    Put32Le(out, topDown ? uint32_t(-int32_t(picture.Height)) : picture.Height);
    Put16Le(out, 1);
    Put16Le(out, bytesPerPixel * 8);
    for (int i = 0; i < 6; ++i)
        Put32Le(out, 0); // BI_RGB, sizes and resolutions, palette counts
    for (uint32_t r = 0; r < picture.Height; ++r) {
        const uint32_t y = topDown ? r : picture.Height - 1 - r;
        for (uint32_t x = 0; x < picture.Width; ++x) {
            out.push_back(uint8_t(Sample(x, y, 2, 8)));
            out.push_back(uint8_t(Sample(x, y, 1, 8)));
            out.push_back(uint8_t(Sample(x, y, 0, 8)));
            if (bytesPerPixel == 4)
                out.push_back(uint8_t(Sample(x, y, 3, 8)));
        }
        out.resize(out.size() + (rowBytes - picture.Width * bytesPerPixel), 0);
    }
    return out;
}

std::vector<uint8_t> PnmBytes(const SPicture& picture) {
    const std::string header = std::string(picture.Channels == 1 ? "P5" : "P6") + "\n# test picture\n" +
                               std::to_string(picture.Width) + " " + std::to_string(picture.Height) + "\n" +
                               (picture.Bits == 16 ? "65535" : "255") + "\n";
    std::vector<uint8_t> out(header.begin(), header.end());
    for (uint16_t v : Samples(picture)) {
        if (picture.Bits == 16)
            Put16Be(out, v);
        else
            out.push_back(uint8_t(v));
    }
    return out;
}

void WriteFile(const std::string& path, const std::vector<uint8_t>& bytes) {
    std::ofstream(path, std::ios::binary | std::ios::trunc).write(reinterpret_cast<const char*>(bytes.data()),
                                                                   std::streamsize(bytes.size()));
}

std::vector<uint8_t> ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

} // namespace VovEdoTest
