// JPEG through libjpeg(-turbo), from memory. libjpeg reports errors by calling error_exit, which
// here longjmps; as with PNG the functions that set the jump hold plain data only. Corrupt-data
// warnings (a truncated file among them: libjpeg pads it with grey) count as errors, because a
// half-grey picture is not what the file holds.
#include "imagecodecs.h"

#include <cstdio>

#include <jpeglib.h>
#include <jerror.h>

#include <csetjmp>
#include <cstring>
#include <string>
#include <vector>

namespace Kelvo::ImageCodecs {
namespace {

// Working memory libjpeg may take beyond the output rows (coefficient buffers of progressive files).
constexpr long kMaxJpegWorkingBytes = 512L << 20;
// A progressive file with more scans than this is built to exhaust the decoder, not to show a picture.
constexpr int kMaxJpegScans = 1000;

struct SJpegContext {
    jpeg_error_mgr Errors;
    jpeg_progress_mgr Progress;
    std::jmp_buf Jump;
    char Message[JMSG_LENGTH_MAX] = {};
};

SJpegContext& ContextOf(j_common_ptr info) {
    // The error manager is the context's first member.
    return *reinterpret_cast<SJpegContext*>(info->err);
}

void OnErrorExit(j_common_ptr info) {
    SJpegContext& context = ContextOf(info);
    const int code = info->err->msg_code;
    if (context.Message[0] != '\0') {
        // A message set before the jump stays.
    } else if (code == JERR_NO_BACKING_STORE || code == JERR_OUT_OF_MEMORY) {
        // libjpeg asks for backing store once the working memory would pass max_memory_to_use.
        std::snprintf(context.Message, sizeof context.Message, "decoding needs more than %ld MiB of working memory",
                      kMaxJpegWorkingBytes >> 20);
    } else {
        info->err->format_message(info, context.Message);
    }
    std::longjmp(context.Jump, 1);
}

void OnMessage(j_common_ptr info, int level) {
    // Level -1 is a warning, which libjpeg gives for corrupt data it decodes anyway.
    if (level < 0) {
        SJpegContext& context = ContextOf(info);
        info->err->format_message(info, context.Message);
        std::longjmp(context.Jump, 1);
    }
}

void OnProgress(j_common_ptr info) {
    if (info->is_decompressor) {
        auto* decompress = reinterpret_cast<j_decompress_ptr>(info);
        if (decompress->input_scan_number > kMaxJpegScans) {
            SJpegContext& context = ContextOf(info);
            std::snprintf(context.Message, sizeof context.Message, "more than %d scans", kMaxJpegScans);
            std::longjmp(context.Jump, 1);
        }
    }
}

struct SJpegHeader {
    JDIMENSION Width = 0;
    JDIMENSION Height = 0;
    EPixelType PixelType = PixelType_Undefined;
    int Components = 0;
};

// Reads the header and chooses grey or RGB output; false after an error, or for a colour space that
// cannot become RGB (Message says which).
bool ReadHeader(jpeg_decompress_struct* info, SJpegContext* context, const uint8_t* data, size_t size,
                SJpegHeader* header) {
    if (setjmp(context->Jump))
        return false;
    jpeg_create_decompress(info);
    info->mem->max_memory_to_use = kMaxJpegWorkingBytes;
    info->progress = &context->Progress;
    jpeg_mem_src(info, data, static_cast<unsigned long>(size));
    jpeg_read_header(info, TRUE);
    switch (info->jpeg_color_space) {
        case JCS_GRAYSCALE:
            info->out_color_space = JCS_GRAYSCALE;
            header->PixelType = PixelType_Mono8;
            break;
        case JCS_YCbCr:
        case JCS_RGB:
            info->out_color_space = JCS_RGB;
            header->PixelType = PixelType_RGB8packed;
            break;
        default:
            std::snprintf(context->Message, sizeof context->Message, "colour space %d cannot be shown as RGB",
                          int(info->jpeg_color_space));
            return false;
    }
    jpeg_calc_output_dimensions(info);
    header->Width = info->output_width;
    header->Height = info->output_height;
    header->Components = info->output_components;
    return true;
}

bool ReadRows(jpeg_decompress_struct* info, SJpegContext* context, JSAMPARRAY rows, JDIMENSION height) {
    if (setjmp(context->Jump))
        return false;
    jpeg_start_decompress(info);
    while (info->output_scanline < height) {
        if (jpeg_read_scanlines(info, rows + info->output_scanline, height - info->output_scanline) == 0) {
            std::snprintf(context->Message, sizeof context->Message, "file is truncated");
            return false;
        }
    }
    jpeg_finish_decompress(info);
    return true;
}

// Owns the decompressor; destroying one that was never created is harmless (its memory pool is null).
class CDecompressor {
public:
    CDecompressor() {
        std::memset(&m_info, 0, sizeof m_info);
        m_info.err = jpeg_std_error(&m_context.Errors);
        m_context.Errors.error_exit = OnErrorExit;
        m_context.Errors.emit_message = OnMessage;
        m_context.Progress.progress_monitor = OnProgress;
    }
    ~CDecompressor() { jpeg_destroy_decompress(&m_info); }
    CDecompressor(const CDecompressor&) = delete;
    CDecompressor& operator=(const CDecompressor&) = delete;
    jpeg_decompress_struct* Info() { return &m_info; }
    SJpegContext* Context() { return &m_context; }

private:
    SJpegContext m_context;
    jpeg_decompress_struct m_info;
};

} // namespace

void DecodeJpeg(const uint8_t* data, size_t size, CKelvoImageBase& image) {
    CDecompressor decompressor;
    SJpegHeader header;
    if (!ReadHeader(decompressor.Info(), decompressor.Context(), data, size, &header))
        throw CCodecError(std::string("invalid JPEG file: ") + decompressor.Context()->Message);
    CheckLimits(header.Width, header.Height, header.PixelType);
    image.Reset(header.PixelType, header.Width, header.Height);
    const size_t stride = image.GetImageSize() / header.Height;
    if (size_t(header.Width) * header.Components != stride)
        throw CCodecError("invalid JPEG file: unexpected output components");
    std::vector<JSAMPROW> rows(header.Height);
    auto* pixels = static_cast<uint8_t*>(image.GetBuffer());
    for (JDIMENSION row = 0; row < header.Height; ++row)
        rows[row] = pixels + size_t(row) * stride;
    if (!ReadRows(decompressor.Info(), decompressor.Context(), rows.data(), header.Height))
        throw CCodecError(std::string("invalid JPEG file: ") + decompressor.Context()->Message);
}

} // namespace Kelvo::ImageCodecs
