// Loading and saving images: the file itself (read safely, replaced atomically) and the choice of
// codec. The codecs work on memory (imagecodecs.h).
#include "imagecodecs.h"

#include <genapi/exceptions.h>
#include <os/error.h>
#include <os/file.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <new>
#include <string>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace Kelvo {
namespace {

using ImageCodecs::CByteSink;
using ImageCodecs::CCodecError;
using ImageCodecs::EFormat;

const char* const kSource = "kelvoutility/image";
// A description holds at most 255 characters; a long path gives way to the reason.
constexpr size_t kMaxPathInMessage = 160;

std::string PathForMessage(const char* path) {
    const std::string text = path;
    if (text.size() <= kMaxPathInMessage)
        return text;
    return "..." + text.substr(text.size() - (kMaxPathInMessage - 3));
}

[[noreturn]] void ThrowLoad(const char* path, const std::string& reason) {
    GenICam::ThrowExceptionText<GenICam::RuntimeException>(
        kSource, __LINE__, "Cannot load image file '" + PathForMessage(path) + "': " + reason);
}

[[noreturn]] void ThrowSave(const char* path, const std::string& reason) {
    GenICam::ThrowExceptionText<GenICam::RuntimeException>(
        kSource, __LINE__, "Cannot save image file '" + PathForMessage(path) + "': " + reason);
}

const char* KindOf(mode_t mode) {
    if (S_ISDIR(mode)) return "a folder";
    if (S_ISFIFO(mode)) return "a FIFO";
    if (S_ISCHR(mode) || S_ISBLK(mode)) return "a device";
    if (S_ISSOCK(mode)) return "a socket";
    return "not a regular file";
}

struct SFd {
    int fd = -1;
    ~SFd() {
        if (fd >= 0)
            ::close(fd);
    }
};

// The whole content of the regular file at `path`. A FIFO, device or folder is refused by its type,
// before and after opening; O_NONBLOCK keeps even the open of a FIFO without writer from waiting.
// A file that shrinks while it is read yields what was there (the decoder then finds it truncated).
std::unique_ptr<uint8_t[]> ReadImageFile(const char* path, size_t& size) {
    struct stat info {};
    if (::stat(path, &info) != 0)
        ThrowLoad(path, errno == ENOENT ? "no such file" : std::strerror(errno));
    if (!S_ISREG(info.st_mode))
        ThrowLoad(path, std::string("not a regular file but ") + KindOf(info.st_mode));
    SFd file;
    file.fd = ::open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (file.fd < 0)
        ThrowLoad(path, std::strerror(errno));
    if (::fstat(file.fd, &info) != 0)
        ThrowLoad(path, std::strerror(errno));
    if (!S_ISREG(info.st_mode))
        ThrowLoad(path, std::string("not a regular file but ") + KindOf(info.st_mode));
    if (uint64_t(info.st_size) > kMaxImageFileBytes)
        ThrowLoad(path, "file of " + std::to_string(info.st_size) + " bytes is larger than the limit of " +
                            std::to_string(kMaxImageFileBytes));
    if (info.st_size == 0)
        ThrowLoad(path, "empty file");
    const size_t expected = size_t(info.st_size);
    std::unique_ptr<uint8_t[]> data(new (std::nothrow) uint8_t[expected]);
    if (!data)
        ThrowLoad(path, "out of memory for " + std::to_string(expected) + " bytes");
    size = 0;
    while (size < expected) {
        const ssize_t got = ::read(file.fd, data.get() + size, expected - size);
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            ThrowLoad(path, std::string("read failed: ") + std::strerror(errno));
        if (got == 0)
            break;
        size += size_t(got);
    }
    if (size == 0)
        ThrowLoad(path, "empty file");
    return data;
}

} // namespace

namespace ImageCodecs {

bool CByteSink::WriteAt(uint64_t position, const void* data, size_t size) noexcept {
    if (m_failed)
        return false;
    uint64_t end = 0;
    if (__builtin_add_overflow(position, size, &end) || end > SIZE_MAX / 2) {
        m_failed = true;
        return false;
    }
    if (end > m_capacity) {
        size_t capacity = m_capacity ? m_capacity : 4096;
        while (capacity < end)
            capacity *= 2;
        auto* grown = static_cast<uint8_t*>(std::realloc(m_data, capacity));
        if (!grown) {
            m_failed = true;
            return false;
        }
        m_data = grown;
        m_capacity = capacity;
    }
    if (position > m_size)
        std::memset(m_data + m_size, 0, size_t(position) - m_size);
    if (size)
        std::memcpy(m_data + position, data, size);
    if (end > m_size)
        m_size = size_t(end);
    return true;
}

EFormat DetectFormat(const uint8_t* data, size_t size) noexcept {
    auto starts = [&](const char* magic, size_t length) {
        return size >= length && std::memcmp(data, magic, length) == 0;
    };
    if (starts("\x89PNG\r\n\x1a\n", 8)) return EFormat::Png;
    // Classic TIFF (42) and BigTIFF (43), either byte order.
    if (starts("II*\0", 4) || starts("MM\0*", 4) || starts("II+\0", 4) || starts("MM\0+", 4)) return EFormat::Tiff;
    if (starts("\xff\xd8\xff", 3)) return EFormat::Jpeg;
    if (starts("BM", 2)) return EFormat::Bmp;
    // Binary PGM and PPM: "P5" or "P6" and white space.
    if (size >= 3 && data[0] == 'P' && (data[1] == '5' || data[1] == '6') &&
        (data[2] == ' ' || data[2] == '\t' || data[2] == '\n' || data[2] == '\r'))
        return EFormat::Pnm;
    return EFormat::Unknown;
}

void CheckLimits(uint32_t width, uint32_t height, EPixelType pixelType) {
    if (width == 0 || height == 0)
        throw CCodecError("image of " + std::to_string(width) + " x " + std::to_string(height) + " pixels");
    if (width > kMaxImageSide || height > kMaxImageSide)
        throw CCodecError("image of " + std::to_string(width) + " x " + std::to_string(height) +
                          " pixels exceeds the limit of " + std::to_string(kMaxImageSide) + " pixels per side");
    uint64_t bytes = 0;
    if (!ImageBytes(pixelType, width, height, bytes) || bytes > kMaxImageBytes)
        throw CCodecError("image of " + std::to_string(width) + " x " + std::to_string(height) + " pixels of " +
                          GetPixelTypeName(pixelType) + " exceeds the limit of " + std::to_string(kMaxImageBytes) +
                          " bytes");
}

void CLoadBudget::Take(uint64_t bytes, const std::string& what) {
    if (bytes > Available())
        throw CCodecError("decoding needs more memory than the limit of " + std::to_string(m_limit) +
                          " bytes: " + what + " (" + std::to_string(bytes) + " bytes) beside " +
                          std::to_string(m_held) + " bytes already taken");
    m_held += bytes;
}

void TakePicture(CLoadBudget& budget, EPixelType pixelType, uint32_t width, uint32_t height) {
    CheckLimits(width, height, pixelType);
    uint64_t bytes = 0;
    ImageBytes(pixelType, width, height, bytes);
    budget.Take(bytes, "the picture");
}

void ResetImage(CKelvoImageBase& image, CLoadBudget& budget, EPixelType pixelType, uint32_t width,
                uint32_t height) {
    TakePicture(budget, pixelType, width, height);
    image.Reset(pixelType, width, height);
}

// The formats that go through a codec, with the name their messages use.
struct SEncoder {
    EImageFileFormat Format;
    const char* Name;
    void (*Encode)(const CKelvoImageBase& image, CByteSink& sink);
};
constexpr SEncoder kEncoders[] = {
    {ImageFileFormat_Png, "PNG", EncodePng},    {ImageFileFormat_Tiff, "TIFF", EncodeTiff},
    {ImageFileFormat_Jpeg, "JPEG", EncodeJpeg}, {ImageFileFormat_Bmp, "BMP", EncodeBmp},
    {ImageFileFormat_Pnm, "PNM", EncodePnm},
};

// The encoder of `format`, or null for raw and unknown formats.
const SEncoder* FindEncoder(EImageFileFormat format) noexcept {
    for (const SEncoder& encoder : kEncoders)
        if (encoder.Format == format) return &encoder;
    return nullptr;
}

struct STypeLayout {
    EPixelType Type;
    SSampleLayout Layout;
};
constexpr STypeLayout kTypeLayouts[] = {
    {PixelType_Mono8, {1, 8, false}},        {PixelType_Mono16, {1, 16, false}},
    {PixelType_RGB8packed, {3, 8, false}},   {PixelType_BGR8packed, {3, 8, true}},
    {PixelType_RGBA8packed, {4, 8, false}},  {PixelType_BGRA8packed, {4, 8, true}},
    {PixelType_RGB16packed, {3, 16, false}},
};

SSampleLayout SaveLayout(EImageFileFormat format, EPixelType pixelType) {
    const auto refuse = [&](const std::string& why) {
        const SEncoder* encoder = FindEncoder(format);
        throw CCodecError(std::string("pixel type ") + PixelTypeText(pixelType) + " cannot be stored in a " +
                          (encoder ? encoder->Name : "raw") + " file" + why);
    };
    const STypeLayout* known = nullptr;
    for (const STypeLayout& entry : kTypeLayouts)
        if (entry.Type == pixelType) known = &entry;
    if (!known) refuse(" (save it as raw)");
    const SSampleLayout layout = known->Layout;
    const char* reason = nullptr;
    if (format == ImageFileFormat_Jpeg && layout.BitsPerSample == 16)
        reason = "JPEG holds 8-bit samples";
    else if (format == ImageFileFormat_Jpeg && layout.Channels == 4)
        reason = "JPEG holds no alpha";
    else if (format == ImageFileFormat_Bmp && layout.BitsPerSample == 16)
        reason = "BMP holds 8-bit samples";
    else if (format == ImageFileFormat_Pnm && layout.Channels == 4)
        reason = "PGM and PPM hold no alpha";
    if (reason) refuse(std::string(": ") + reason + " (save it as PNG or TIFF)");
    return layout;
}

const uint8_t* PictureRow(const CKelvoImageBase& image, uint32_t row) noexcept {
    const size_t stride = image.GetImageSize() / image.GetHeight();
    const uint32_t memoryRow =
        image.GetOrientation() == ImageOrientation_BottomUp ? image.GetHeight() - 1 - row : row;
    return static_cast<const uint8_t*>(image.GetBuffer()) + size_t(memoryRow) * stride;
}

} // namespace ImageCodecs

void CKelvoImageBase::Load(const GenICam::gcstring& path) {
    size_t size = 0;
    std::unique_ptr<uint8_t[]> data;
    try {
        data = ReadImageFile(path.c_str(), size);
    } catch (...) {
        Release();
        throw;
    }
    try {
        ImageCodecs::CLoadBudget budget(kMaxImageBytes);
        switch (ImageCodecs::DetectFormat(data.get(), size)) {
            case EFormat::Png: return ImageCodecs::DecodePng(data.get(), size, budget, *this);
            case EFormat::Tiff: return ImageCodecs::DecodeTiff(data.get(), size, budget, *this);
            case EFormat::Jpeg: return ImageCodecs::DecodeJpeg(data.get(), size, budget, *this);
            case EFormat::Bmp: return ImageCodecs::DecodeBmp(data.get(), size, budget, *this);
            case EFormat::Pnm: return ImageCodecs::DecodePnm(data.get(), size, budget, *this);
            case EFormat::Unknown: throw CCodecError("not an image file of a known format");
        }
    } catch (const CCodecError& error) {
        Release();
        ThrowLoad(path.c_str(), error.what());
    } catch (const GenICam::GenericException& error) {
        // Reset refused the picture (a limit of the image class).
        Release();
        ThrowLoad(path.c_str(), error.GetDescription());
    } catch (const std::bad_alloc&) {
        // Callers handle a file that cannot be loaded, so running out of memory is reported as one.
        Release();
        ThrowLoad(path.c_str(), "out of memory");
    } catch (const std::exception& error) {
        Release();
        ThrowLoad(path.c_str(), error.what());
    }
}

void CKelvoImageBase::Save(EImageFileFormat format, const GenICam::gcstring& path) const {
    if (!IsValid())
        GC_THROW(LogicalErrorException, kSource, "Cannot save an empty image to '%s'",
                 PathForMessage(path.c_str()).c_str());
    const void* data = GetBuffer();
    size_t size = GetImageSize();
    const ImageCodecs::SEncoder* encoder = ImageCodecs::FindEncoder(format);
    if (!encoder && format != ImageFileFormat_Raw)
        GC_THROW(InvalidArgumentException, kSource, "Unknown image file format %u for '%s'", unsigned(format),
                 PathForMessage(path.c_str()).c_str());
    CByteSink sink;
    if (encoder) {
        try {
            ImageCodecs::SaveLayout(format, GetPixelType());
        } catch (const CCodecError& error) {
            GenICam::ThrowExceptionText<GenICam::InvalidArgumentException>(
                kSource, __LINE__, "Cannot save image file '" + PathForMessage(path.c_str()) + "': " + error.what());
        }
        try {
            encoder->Encode(*this, sink);
        } catch (const CCodecError& error) {
            ThrowSave(path.c_str(), error.what());
        }
        if (sink.Failed())
            ThrowSave(path.c_str(), "out of memory");
        data = sink.Data();
        size = sink.Size();
    }
    // A new file created exclusively beside the target, synced and renamed over it: on failure the
    // target is untouched and nothing is left behind.
    if (!KelvoOs::ReplaceFile(path.c_str(), data, size))
        ThrowSave(path.c_str(), KelvoOs::LastErrorText());
}

} // namespace Kelvo
