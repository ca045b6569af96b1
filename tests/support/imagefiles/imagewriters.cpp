#include <imagefiles/imagewriters.h>

#include <png.h>
#include <tiffio.h>

#include <cstdio>

#include <jpeglib.h>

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
    // libtiff writes through a file; a private one in the temporary folder.
    std::string name = (std::filesystem::temp_directory_path() / "vovedo-tiff-XXXXXX").string();
    const int fd = ::mkstemp(name.data());
    if (fd < 0)
        throw std::runtime_error("mkstemp");
    ::close(fd);
    TIFF* tiff = TIFFOpen(name.c_str(), options.BigEndian ? "wb" : "wl");
    if (!tiff)
        throw std::runtime_error("TIFFOpen");
    const bool alpha = picture.Channels == 2 || picture.Channels == 4;
    const bool grey = picture.Channels <= 2;
    TIFFSetField(tiff, TIFFTAG_IMAGEWIDTH, picture.Width);
    TIFFSetField(tiff, TIFFTAG_IMAGELENGTH, picture.Height);
    TIFFSetField(tiff, TIFFTAG_BITSPERSAMPLE, uint16_t(picture.Bits));
    TIFFSetField(tiff, TIFFTAG_SAMPLESPERPIXEL, uint16_t(picture.Channels));
    TIFFSetField(tiff, TIFFTAG_PHOTOMETRIC,
                 grey ? (options.MinIsWhite ? PHOTOMETRIC_MINISWHITE : PHOTOMETRIC_MINISBLACK) : PHOTOMETRIC_RGB);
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
    auto stored = [&](uint32_t x, uint32_t y, unsigned c) -> uint16_t {
        uint16_t v = Sample(x, y, c, picture.Bits);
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
    TIFFClose(tiff);
    std::vector<uint8_t> out = ReadFile(name);
    std::remove(name.c_str());
    return out;
}

uint8_t JpegBlockSample(uint32_t x, uint32_t y, unsigned c) { return uint8_t(Sample(x / 8, y / 8, c, 8)); }

std::vector<uint8_t> JpegBytes(const SPicture& picture, bool progressive) {
    jpeg_compress_struct info;
    jpeg_error_mgr errors;
    info.err = jpeg_std_error(&errors);
    jpeg_create_compress(&info);
    unsigned char* memory = nullptr;
    unsigned long size = 0;
    jpeg_mem_dest(&info, &memory, &size);
    info.image_width = picture.Width;
    info.image_height = picture.Height;
    info.input_components = int(picture.Channels);
    info.in_color_space = picture.Channels == 1 ? JCS_GRAYSCALE : JCS_RGB;
    jpeg_set_defaults(&info);
    jpeg_set_quality(&info, 100, TRUE);
    // No chroma subsampling, so that one-colour blocks stay one colour.
    for (int i = 0; i < info.num_components; ++i)
        info.comp_info[i].h_samp_factor = info.comp_info[i].v_samp_factor = 1;
    if (progressive)
        jpeg_simple_progression(&info);
    jpeg_start_compress(&info, TRUE);
    std::vector<uint8_t> row(size_t(picture.Width) * picture.Channels);
    while (info.next_scanline < info.image_height) {
        const uint32_t y = info.next_scanline;
        for (uint32_t x = 0; x < picture.Width; ++x)
            for (unsigned c = 0; c < picture.Channels; ++c)
                row[x * picture.Channels + c] = JpegBlockSample(x, y, c);
        JSAMPROW rows[] = {row.data()};
        jpeg_write_scanlines(&info, rows, 1);
    }
    jpeg_finish_compress(&info);
    std::vector<uint8_t> out(memory, memory + size);
    jpeg_destroy_compress(&info);
    std::free(memory);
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
