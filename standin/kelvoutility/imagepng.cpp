// PNG through libpng. libpng reports errors by longjmp, so every function that calls setjmp holds
// only plain data: C++ objects (the image, the struct owners) live in the callers, which the
// jump never crosses, and exceptions are thrown only after the jump has landed.
#include "imagecodecs.h"

#include <png.h>

#include <cstring>
#include <string>

namespace Kelvo::ImageCodecs {
namespace {

// Chunks other than the image data are kept small; a text or profile chunk of this size is not a picture.
constexpr png_alloc_size_t kMaxChunkBytes = 16u << 20;
constexpr png_uint_32 kMaxCachedChunks = 1000;

// What the callbacks share with the code that set the jump: plain data only.
struct SPngContext {
    const uint8_t* Data = nullptr;
    size_t Size = 0;
    size_t Position = 0;
    CByteSink* Sink = nullptr;
    bool Truncated = false; // the decoder asked for bytes beyond the end
    char Message[200] = {};
};

void OnError(png_structp png, png_const_charp message) {
    auto* context = static_cast<SPngContext*>(png_get_error_ptr(png));
    if (context && context->Message[0] == '\0')
        std::strncpy(context->Message, message ? message : "unknown error", sizeof context->Message - 1);
    png_longjmp(png, 1);
}

void OnWarning(png_structp, png_const_charp) {}

void OnRead(png_structp png, png_bytep out, png_size_t length) {
    auto* context = static_cast<SPngContext*>(png_get_io_ptr(png));
    if (length > context->Size - context->Position) {
        context->Truncated = true;
        png_error(png, "file is truncated");
    }
    std::memcpy(out, context->Data + context->Position, length);
    context->Position += length;
}

void OnWrite(png_structp png, png_bytep data, png_size_t length) {
    auto* context = static_cast<SPngContext*>(png_get_io_ptr(png));
    if (!context->Sink->Append(data, length))
        png_error(png, "out of memory");
}

void OnFlush(png_structp) {}

// What the header says and how the rows will be delivered.
struct SPngHeader {
    png_uint_32 Width = 0;
    png_uint_32 Height = 0;
    EPixelType PixelType = PixelType_Undefined;
    size_t RowBytes = 0;
    int Passes = 1;
};

// Reads up to the image data and sets the transformations that give the nearest pixel type.
bool ReadHeader(png_structp png, png_infop info, SPngHeader* header) {
    if (setjmp(png_jmpbuf(png)))
        return false;
    png_set_user_limits(png, kMaxImageSide, kMaxImageSide);
    png_set_chunk_malloc_max(png, kMaxChunkBytes);
    png_set_chunk_cache_max(png, kMaxCachedChunks);
    // Text is never shown, and each compressed text chunk may inflate to kMaxChunkBytes: a small
    // file of a thousand would be held as gigabytes. libpng skips them unread.
    static const png_byte kText[] = {'t', 'E', 'X', 't', 0, 'z', 'T', 'X', 't', 0, 'i', 'T', 'X', 't', 0};
    png_set_keep_unknown_chunks(png, PNG_HANDLE_CHUNK_NEVER, kText, 3);
    png_read_info(png, info);

    int bitDepth = 0, colorType = 0;
    png_get_IHDR(png, info, &header->Width, &header->Height, &bitDepth, &colorType, nullptr, nullptr, nullptr);
    const bool transparency = png_get_valid(png, info, PNG_INFO_tRNS) != 0;
    const bool alpha = (colorType & PNG_COLOR_MASK_ALPHA) != 0 || transparency;
    const bool colour = (colorType & PNG_COLOR_MASK_COLOR) != 0;

    if (colorType == PNG_COLOR_TYPE_PALETTE)
        png_set_palette_to_rgb(png);
    if (colorType == PNG_COLOR_TYPE_GRAY && bitDepth < 8)
        png_set_expand_gray_1_2_4_to_8(png);
    if (transparency)
        png_set_tRNS_to_alpha(png);
    if (alpha) {
        // Anything with alpha becomes BGRA8Packed; 16-bit samples keep their high byte.
        if (bitDepth == 16)
            png_set_strip_16(png);
        if (!colour)
            png_set_gray_to_rgb(png);
        png_set_bgr(png);
        header->PixelType = PixelType_BGRA8packed;
    } else if (bitDepth == 16) {
        png_set_swap(png); // PNG samples are big-endian, ours little-endian
        header->PixelType = colour ? PixelType_RGB16packed : PixelType_Mono16;
    } else {
        header->PixelType = colour ? PixelType_RGB8packed : PixelType_Mono8;
    }
    header->Passes = png_set_interlace_handling(png);
    png_read_update_info(png, info);
    header->RowBytes = png_get_rowbytes(png, info);
    return true;
}

// Row by row into the picture, every pass of an interlaced file over every row, so that no table of
// row pointers is needed beside the pixels.
bool ReadRows(png_structp png, png_infop info, png_bytep pixels, size_t stride, png_uint_32 height,
              int passes) {
    if (setjmp(png_jmpbuf(png)))
        return false;
    for (int pass = 0; pass < passes; ++pass)
        for (png_uint_32 row = 0; row < height; ++row)
            png_read_row(png, pixels + size_t(row) * stride, nullptr);
    // The chunks after the image data too: a file cut after its last row is still truncated.
    png_read_end(png, info);
    return true;
}

bool WriteImage(png_structp png, png_infop info, const CKelvoImageBase* image, const SSampleLayout* layout) {
    if (setjmp(png_jmpbuf(png)))
        return false;
    static const int kColorTypes[] = {0, PNG_COLOR_TYPE_GRAY, 0, PNG_COLOR_TYPE_RGB, PNG_COLOR_TYPE_RGB_ALPHA};
    png_set_IHDR(png, info, image->GetWidth(), image->GetHeight(), int(layout->BitsPerSample),
                 kColorTypes[layout->Channels], PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                 PNG_FILTER_TYPE_DEFAULT);
    // Frames are saved as they arrive: fast compression, and the one filter that suits both ramps
    // and photographs well enough.
    png_set_compression_level(png, 1);
    png_set_filter(png, PNG_FILTER_TYPE_BASE, PNG_FILTER_SUB);
    png_write_info(png, info);
    if (layout->BlueFirst)
        png_set_bgr(png);
    if (layout->BitsPerSample == 16)
        png_set_swap(png);
    for (uint32_t row = 0; row < image->GetHeight(); ++row)
        png_write_row(png, const_cast<png_bytep>(PictureRow(*image, row)));
    png_write_end(png, info);
    return true;
}

class CReadStruct {
public:
    explicit CReadStruct(SPngContext& context)
        : m_png(png_create_read_struct(PNG_LIBPNG_VER_STRING, &context, OnError, OnWarning)) {
        if (m_png)
            m_info = png_create_info_struct(m_png);
        if (!m_png || !m_info)
            throw CCodecError("out of memory for the PNG decoder");
        png_set_read_fn(m_png, &context, OnRead);
    }
    ~CReadStruct() { png_destroy_read_struct(&m_png, &m_info, nullptr); }
    CReadStruct(const CReadStruct&) = delete;
    CReadStruct& operator=(const CReadStruct&) = delete;
    png_structp Png() const { return m_png; }
    png_infop Info() const { return m_info; }

private:
    png_structp m_png = nullptr;
    png_infop m_info = nullptr;
};

class CWriteStruct {
public:
    explicit CWriteStruct(SPngContext& context)
        : m_png(png_create_write_struct(PNG_LIBPNG_VER_STRING, &context, OnError, OnWarning)) {
        if (m_png)
            m_info = png_create_info_struct(m_png);
        if (!m_png || !m_info)
            throw CCodecError("out of memory for the PNG encoder");
        png_set_write_fn(m_png, &context, OnWrite, OnFlush);
    }
    ~CWriteStruct() { png_destroy_write_struct(&m_png, &m_info); }
    CWriteStruct(const CWriteStruct&) = delete;
    CWriteStruct& operator=(const CWriteStruct&) = delete;
    png_structp Png() const { return m_png; }
    png_infop Info() const { return m_info; }

private:
    png_structp m_png = nullptr;
    png_infop m_info = nullptr;
};

[[noreturn]] void Fail(const SPngContext& context) {
    if (context.Truncated)
        throw CCodecError("truncated PNG file");
    throw CCodecError(std::string("invalid PNG file: ") + (context.Message[0] ? context.Message : "unknown error"));
}

uint32_t Be32(const uint8_t* p) { return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3]; }

// The limits, from the header chunk alone: libpng reads on to the image data before it reports the
// header, and would refuse a size beyond its own limit with a message that does not say so. The type
// is the smallest the file can give (transparency only adds alpha).
void CheckHeaderLimits(const uint8_t* data, size_t size) {
    if (size < 8 + 8 + 13 || std::memcmp(data + 12, "IHDR", 4) != 0)
        return; // libpng names what is wrong
    const uint32_t width = Be32(data + 16), height = Be32(data + 20);
    const uint8_t bitDepth = data[24], colorType = data[25];
    EPixelType type = PixelType_Mono8;
    if (colorType & PNG_COLOR_MASK_ALPHA)
        type = PixelType_BGRA8packed;
    else if (colorType == PNG_COLOR_TYPE_RGB)
        type = bitDepth == 16 ? PixelType_RGB16packed : PixelType_RGB8packed;
    else if (colorType == PNG_COLOR_TYPE_PALETTE)
        type = PixelType_RGB8packed;
    else if (bitDepth == 16)
        type = PixelType_Mono16;
    if (width != 0 && height != 0)
        CheckLimits(width, height, type);
}

} // namespace

void DecodePng(const uint8_t* data, size_t size, CLoadBudget& budget, CKelvoImageBase& image) {
    SPngContext context;
    context.Data = data;
    context.Size = size;
    CheckHeaderLimits(data, size);
    CReadStruct reader(context);
    SPngHeader header;
    if (!ReadHeader(reader.Png(), reader.Info(), &header))
        Fail(context);
    ResetImage(image, budget, header.PixelType, header.Width, header.Height);
    const size_t stride = image.GetImageSize() / header.Height;
    if (header.RowBytes != stride)
        throw CCodecError("PNG rows of " + std::to_string(header.RowBytes) + " bytes where " +
                          std::to_string(stride) + " were expected");
    if (!ReadRows(reader.Png(), reader.Info(), static_cast<png_bytep>(image.GetBuffer()), stride,
                  header.Height, header.Passes))
        Fail(context);
}

void EncodePng(const CKelvoImageBase& image, CByteSink& sink) {
    const SSampleLayout layout = SaveLayout(ImageFileFormat_Png, image.GetPixelType());
    SPngContext context;
    context.Sink = &sink;
    CWriteStruct writer(context);
    if (!WriteImage(writer.Png(), writer.Info(), &image, &layout))
        throw CCodecError(std::string("PNG encoder failed (") + context.Message + ")");
}

} // namespace Kelvo::ImageCodecs
