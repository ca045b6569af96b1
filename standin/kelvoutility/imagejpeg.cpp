// JPEG through libjpeg(-turbo), from and to memory. libjpeg reports errors by calling error_exit,
// which here longjmps; as with PNG the functions that set the jump hold plain data only. Corrupt-data
// warnings (a truncated file among them: libjpeg pads it with grey) count as errors, because a
// half-grey picture is not what the file holds.
#include "imagecodecs.h"

#include <cstdio>

#include <jpeglib.h>
#include <jerror.h>

#include <algorithm>
#include <csetjmp>
#include <cstring>
#include <string>

namespace Kelvo::ImageCodecs {
namespace {

// Working memory libjpeg may take beyond the output rows (coefficient buffers of progressive files).
constexpr long kMaxJpegWorkingBytes = 512L << 20;
// A progressive file with more scans than this is built to exhaust the decoder, not to show a picture.
constexpr int kMaxJpegScans = 1000;
// Rows handed to libjpeg at a time.
constexpr JDIMENSION kRowsAtOnce = 16;
// Saved frames are looked at closely: a quality that shows no blocks, and colour at full resolution,
// since the edges of test patterns and colour filters smear at half.
constexpr int kSaveQuality = 90;
// Bytes the encoder writes before they are handed to the sink.
constexpr size_t kOutputChunk = 16u << 10;

struct SJpegContext {
    jpeg_error_mgr Errors;
    jpeg_progress_mgr Progress;
    std::jmp_buf Jump;
    long WorkingLimit = kMaxJpegWorkingBytes; // what max_memory_to_use was set to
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
    } else if (info->is_decompressor && (code == JERR_NO_BACKING_STORE || code == JERR_OUT_OF_MEMORY)) {
        // libjpeg asks for backing store once the working memory would pass max_memory_to_use.
        std::snprintf(context.Message, sizeof context.Message,
                      "decoding needs more than %ld MiB of working memory", context.WorkingLimit >> 20);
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

// Straight into the picture, a few rows at a time.
bool ReadRows(jpeg_decompress_struct* info, SJpegContext* context, uint8_t* pixels, size_t stride,
              JDIMENSION height) {
    if (setjmp(context->Jump))
        return false;
    jpeg_start_decompress(info);
    while (info->output_scanline < height) {
        JSAMPROW rows[kRowsAtOnce];
        const JDIMENSION count = std::min(kRowsAtOnce, height - info->output_scanline);
        for (JDIMENSION i = 0; i < count; ++i)
            rows[i] = pixels + size_t(info->output_scanline + i) * stride;
        if (jpeg_read_scanlines(info, rows, count) == 0) {
            std::snprintf(context->Message, sizeof context->Message, "file is truncated");
            return false;
        }
    }
    jpeg_finish_decompress(info);
    return true;
}

uint64_t BlocksOf(const jpeg_component_info& component) {
    return uint64_t(component.width_in_blocks) * component.height_in_blocks;
}

// The blocks the file's scans cover, over every scan: the first, whose header libjpeg has just read,
// and each later one.
uint64_t ScanBlocks(const jpeg_decompress_struct& info, int& scans) {
    uint64_t covered = 0;
    for (int i = 0; i < info.comps_in_scan; ++i)
        covered += BlocksOf(*info.cur_comp_info[i]);
    scans = 1;
    const auto onScan = [&](const uint8_t* scan, size_t length) {
        ++scans;
        // The number of components, then an identifier and the table choice of each.
        for (size_t i = 1; length > 0 && i < 1 + 2 * size_t(scan[0]) && i < length; i += 2)
            for (int c = 0; c < info.num_components; ++c)
                if (info.comp_info[c].component_id == scan[i])
                    covered += BlocksOf(info.comp_info[c]);
    };
    WalkJpegScans(info.src->next_input_byte, info.src->bytes_in_buffer, true, onScan);
    return covered;
}

// What libjpeg holds for a file it must take in whole before the first row comes out (progressive,
// or sequential with components in scans of their own): every component's coefficients.
uint64_t CoefficientBytes(const jpeg_decompress_struct& info) {
    if (!info.progressive_mode && info.comps_in_scan == info.num_components)
        return 0;
    uint64_t bytes = 0;
    for (int c = 0; c < info.num_components; ++c) {
        const jpeg_component_info& component = info.comp_info[c];
        const uint64_t h = unsigned(component.h_samp_factor), v = unsigned(component.v_samp_factor);
        bytes += (component.width_in_blocks + h - 1) / h * h *
                 ((component.height_in_blocks + v - 1) / v * v) * sizeof(JBLOCK);
    }
    return bytes;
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

// The encoder's output: chunks of kOutputChunk bytes appended to the sink.
struct SJpegDestination {
    jpeg_destination_mgr Manager;  // first, so that info->dest leads back here
    CByteSink* Sink = nullptr;
    JOCTET Buffer[kOutputChunk];
};

SJpegDestination& DestinationOf(j_compress_ptr info) {
    return *reinterpret_cast<SJpegDestination*>(info->dest);
}

void OnInitDestination(j_compress_ptr info) {
    SJpegDestination& destination = DestinationOf(info);
    destination.Manager.next_output_byte = destination.Buffer;
    destination.Manager.free_in_buffer = sizeof destination.Buffer;
}

// Called with the whole buffer full, whatever free_in_buffer says.
boolean OnEmptyOutput(j_compress_ptr info) {
    SJpegDestination& destination = DestinationOf(info);
    if (!destination.Sink->Append(destination.Buffer, sizeof destination.Buffer)) {
        SJpegContext& context = ContextOf(reinterpret_cast<j_common_ptr>(info));
        std::snprintf(context.Message, sizeof context.Message, "out of memory");
        std::longjmp(context.Jump, 1);
    }
    OnInitDestination(info);
    return TRUE;
}

// The last, partly filled buffer; a failed append shows as the sink's Failed.
void OnTermDestination(j_compress_ptr info) {
    SJpegDestination& destination = DestinationOf(info);
    destination.Sink->Append(destination.Buffer,
                             sizeof destination.Buffer - destination.Manager.free_in_buffer);
}

bool Compress(jpeg_compress_struct* info, SJpegContext* context, SJpegDestination* destination,
              const CKelvoImageBase* image, const SSampleLayout* layout) {
    if (setjmp(context->Jump)) return false;
    jpeg_create_compress(info);
    info->dest = &destination->Manager;
    info->image_width = image->GetWidth();
    info->image_height = image->GetHeight();
    info->input_components = int(layout->Channels);
    info->in_color_space = layout->Channels == 1 ? JCS_GRAYSCALE : layout->BlueFirst ? JCS_EXT_BGR : JCS_RGB;
    jpeg_set_defaults(info);
    jpeg_set_quality(info, kSaveQuality, TRUE);
    if (layout->Channels == 3) info->comp_info[0].h_samp_factor = info->comp_info[0].v_samp_factor = 1;
    jpeg_start_compress(info, TRUE);
    while (info->next_scanline < info->image_height) {
        // libjpeg only reads the rows it is given.
        JSAMPROW row = const_cast<JSAMPROW>(PictureRow(*image, info->next_scanline));
        jpeg_write_scanlines(info, &row, 1);
    }
    jpeg_finish_compress(info);
    return true;
}

// Owns the compressor; as with the decompressor, destroying one never created is harmless.
class CCompressor {
public:
    explicit CCompressor(CByteSink& sink) {
        std::memset(&m_info, 0, sizeof m_info);
        m_info.err = jpeg_std_error(&m_context.Errors);
        m_context.Errors.error_exit = OnErrorExit;
        m_context.Errors.emit_message = OnMessage;
        m_destination.Manager.init_destination = OnInitDestination;
        m_destination.Manager.empty_output_buffer = OnEmptyOutput;
        m_destination.Manager.term_destination = OnTermDestination;
        m_destination.Sink = &sink;
    }
    ~CCompressor() { jpeg_destroy_compress(&m_info); }
    CCompressor(const CCompressor&) = delete;
    CCompressor& operator=(const CCompressor&) = delete;
    jpeg_compress_struct* Info() { return &m_info; }
    SJpegContext* Context() { return &m_context; }
    SJpegDestination* Destination() { return &m_destination; }

private:
    SJpegContext m_context;
    SJpegDestination m_destination;
    jpeg_compress_struct m_info;
};

} // namespace

void DecodeJpeg(const uint8_t* data, size_t size, CLoadBudget& budget, CKelvoImageBase& image) {
    CDecompressor decompressor;
    jpeg_decompress_struct& info = *decompressor.Info();
    SJpegHeader header;
    if (!ReadHeader(&info, decompressor.Context(), data, size, &header))
        throw CCodecError(std::string("invalid JPEG file: ") + decompressor.Context()->Message);
    uint64_t blocks = 0;
    for (int c = 0; c < info.num_components; ++c)
        blocks += BlocksOf(info.comp_info[c]);
    int scans = 0;
    const uint64_t covered = ScanBlocks(info, scans);
    if (covered > uint64_t(kMaxJpegScanPasses) * blocks)
        throw CCodecError("JPEG file not supported: its " + std::to_string(scans) +
                          " scans cover the picture " + std::to_string(covered / blocks) +
                          " times, more than " + std::to_string(kMaxJpegScanPasses));
    CheckLimits(header.Width, header.Height, header.PixelType);
    const uint64_t coefficients = CoefficientBytes(info);
    if (coefficients > uint64_t(kMaxJpegWorkingBytes))
        throw CCodecError(std::string("invalid JPEG file: decoding needs more than ") +
                          std::to_string(kMaxJpegWorkingBytes >> 20) + " MiB of working memory");
    ResetImage(image, budget, header.PixelType, header.Width, header.Height);
    budget.Take(coefficients, "the coefficients of every scan");
    // libjpeg's own bound on all it allocates, in case its needs differ from the estimate.
    decompressor.Context()->WorkingLimit =
        long(std::min<uint64_t>(kMaxJpegWorkingBytes, coefficients + budget.Available()));
    info.mem->max_memory_to_use = decompressor.Context()->WorkingLimit;
    const size_t stride = image.GetImageSize() / header.Height;
    if (size_t(header.Width) * header.Components != stride)
        throw CCodecError("invalid JPEG file: unexpected output components");
    if (!ReadRows(&info, decompressor.Context(), static_cast<uint8_t*>(image.GetBuffer()), stride,
                  header.Height))
        throw CCodecError(std::string("invalid JPEG file: ") + decompressor.Context()->Message);
}

void EncodeJpeg(const CKelvoImageBase& image, CByteSink& sink) {
    const SSampleLayout layout = SaveLayout(ImageFileFormat_Jpeg, image.GetPixelType());
    CCompressor compressor(sink);
    if (!Compress(compressor.Info(), compressor.Context(), compressor.Destination(), &image, &layout))
        throw CCodecError(std::string("JPEG encoder failed (") + compressor.Context()->Message + ")");
}

} // namespace Kelvo::ImageCodecs
