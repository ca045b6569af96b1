#pragma once
// Test pictures and the files that hold them, written with libpng, libtiff and libjpeg directly (and
// BMP, PGM and PPM by hand), so that a reader is checked against files it did not write itself.
//
// A picture's sample c (0 = grey or red, then green, blue, alpha) at (x, y) follows Sample(), which
// varies in both bytes of a 16-bit sample and differs between neighbours, rows and channels.

#include <cstdint>
#include <string>
#include <vector>

namespace VovEdoTest {

// Sample c of pixel (x, y) of a picture with `bits` (8 or 16) bits per sample.
inline uint16_t Sample(uint32_t x, uint32_t y, unsigned c, unsigned bits) {
    const uint32_t v = x * 1237u + y * 4099u + c * 21011u + 17u;
    return bits == 16 ? uint16_t(v) : uint8_t(v ^ (v >> 8));
}

struct SPicture {
    uint32_t Width = 0;
    uint32_t Height = 0;
    unsigned Channels = 1; // 1 grey, 2 grey and alpha, 3 RGB, 4 RGB and alpha
    unsigned Bits = 8;     // 8 or 16
};

// The samples of a picture, row by row, channel by channel.
std::vector<uint16_t> Samples(const SPicture& picture);

enum class EPngKind { Plain, Interlaced, Palette, PaletteWithTransparency, Grey4Bit };
// Palette pictures use 8-bit indices Sample(x, y, 0, 8) into a palette where entry i is
// (i, 255 - i, i * 3 mod 256), with alpha i ^ 0x55 when transparent. Grey4Bit holds Sample(...) >> 4.
std::vector<uint8_t> PngBytes(const SPicture& picture, EPngKind kind = EPngKind::Plain);

struct STiffOptions {
    bool Tiled = false;     // 16 x 16 tiles instead of strips of 3 rows
    bool Separate = false;  // one plane per channel
    bool Lzw = false;       // LZW compression with horizontal prediction
    bool MinIsWhite = false; // grey stored inverted
    bool BigEndian = false;
    // 8-bit indices Sample(x, y, 0, 8) into the palette of PngBytes (a picture of 1 channel, 8 bits)
    bool Palette = false;
    bool BottomUp = false; // rows stored from the bottom, with the orientation that says so
};
std::vector<uint8_t> TiffBytes(const SPicture& picture, const STiffOptions& options = {});

// JPEG of 8 x 8 blocks of one colour each (block (bx, by) has the colour of pixel (bx, by) of the
// pattern), so that decoding gives the block colours back within a few levels. 1 or 3 channels;
// baseline or progressive.
std::vector<uint8_t> JpegBytes(const SPicture& picture, bool progressive = false);
uint8_t JpegBlockSample(uint32_t x, uint32_t y, unsigned c);

// BMP: 24-bit (3 channels) or 32-bit (4 channels) uncompressed, bottom-up unless topDown.
std::vector<uint8_t> BmpBytes(const SPicture& picture, bool topDown = false);
// PGM (1 channel) or PPM (3 channels) with the maximum value 255 or 65535 as the bits say, and a comment.
std::vector<uint8_t> PnmBytes(const SPicture& picture);

// Valid files built to cost a decoder memory or time out of all proportion to their own size.
// A palette TIFF of index 0 everywhere, deflated about a thousandfold, in strips of `rowsPerStrip` rows.
std::vector<uint8_t> ZeroPaletteTiffBytes(uint32_t width, uint32_t height, uint32_t rowsPerStrip);
// An 8-bit grey TIFF of zeros in uncompressed tiles of `tileSide` pixels square, written by hand (libtiff
// writes no tiles but multiples of 16). With shareOneTile every tile points at the same stored tile, and
// the file is little more than its tables of tile offsets and sizes.
std::vector<uint8_t> ZeroTileTiffBytes(uint32_t width, uint32_t height, uint32_t tileSide, bool shareOneTile);
// An 8-bit grey deflated TIFF of zeros, a row per strip (width at most 65535), whose strips all point
// at one stream: `emptyBlocks` empty stored blocks of 5 bytes, then the row.
std::vector<uint8_t> SharedStripTiffBytes(uint32_t width, uint32_t height, uint32_t emptyBlocks);
// An 8-bit grey TIFF of JPEG-compressed strips, each a whole progressive JPEG of a flat picture in
// `scans` scans (at least 11: the DC coefficients refined bit by bit, then AC coefficients alike).
std::vector<uint8_t> ProgressiveJpegTiffBytes(uint32_t width, uint32_t height, uint32_t rowsPerStrip,
                                              int scans);
// A 1 x 1 grey PNG behind `chunks` compressed text chunks, each inflating to `textBytes` bytes.
std::vector<uint8_t> TextChunkPngBytes(unsigned chunks, size_t textBytes);
// A progressive YCbCr JPEG (4:2:0) of a flat picture in kManyScanJpegScans scans, each covering a
// whole component: the DC coefficients refined bit by bit, every AC coefficient of luma alone and
// refined bit by bit, every AC coefficient of each chroma component alone.
std::vector<uint8_t> ManyScanJpegBytes(uint32_t width, uint32_t height);
constexpr int kManyScanJpegScans = 11 + 63 * 11 + 2 * 63;

void WriteFile(const std::string& path, const std::vector<uint8_t>& bytes);
std::vector<uint8_t> ReadFile(const std::string& path);

} // namespace VovEdoTest
