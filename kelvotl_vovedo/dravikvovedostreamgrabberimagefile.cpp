#include "dravikvovedostreamgrabberimagefile.h"

#include <algorithm>
#include <exception>
#include <filesystem>
#include <system_error>
#include <utility>

#include <genapi/exceptions.h>
#include <kelvo/folders.h>
#include <kelvo/log.h>

#include "dravikvovedostreamgrabberlog.h"

namespace VovEdo {
namespace {

namespace fs = std::filesystem;

constexpr size_t kReservedEntries = 100;
constexpr const char* kFailedPrefix = "Failed to load image file: ";

bool IsThumbnailCache(const std::string& name) {
    static constexpr char kName[] = "thumbs.db";
    if (name.size() != sizeof(kName) - 1)
        return false;
    for (size_t i = 0; i < name.size(); ++i) {
        char c = name[i];
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
        if (c != kName[i])
            return false;
    }
    return true;
}

// Well-formed UTF-8: no stray continuation bytes, no overlong forms, no surrogates, at most U+10FFFF.
bool IsValidUtf8(const std::string& text) {
    const auto* p = reinterpret_cast<const unsigned char*>(text.data());
    const auto* end = p + text.size();
    while (p < end) {
        const unsigned char c = *p++;
        if (c < 0x80)
            continue;
        size_t more = 0;
        uint32_t code = 0;
        if (c >= 0xC2 && c <= 0xDF) {
            more = 1;
            code = c & 0x1Fu;
        } else if (c >= 0xE0 && c <= 0xEF) {
            more = 2;
            code = c & 0x0Fu;
        } else if (c >= 0xF0 && c <= 0xF4) {
            more = 3;
            code = c & 0x07u;
        } else {
            return false;
        }
        if (static_cast<size_t>(end - p) < more)
            return false;
        for (size_t i = 0; i < more; ++i, ++p) {
            if ((*p & 0xC0u) != 0x80u)
                return false;
            code = (code << 6) | (*p & 0x3Fu);
        }
        if ((more == 2 && (code < 0x800 || (code >= 0xD800 && code <= 0xDFFF))) ||
            (more == 3 && (code < 0x10000 || code > 0x10FFFF)))
            return false;
    }
    return true;
}

// The name with every byte outside printable ASCII as \xNN, so that a description stays text.
std::string Escaped(const std::string& text) {
    static constexpr char kHex[] = "0123456789abcdef";
    std::string out;
    out.reserve(text.size());
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte >= 0x20 && byte < 0x7F) {
            out += c;
        } else {
            out += "\\x";
            out += kHex[byte >> 4];
            out += kHex[byte & 0xF];
        }
    }
    return out;
}

void Fail(SFrameFailure& failure, const std::string& path, const char* reason = nullptr) {
    failure.ErrorCode = kImageFileErrorCode;
    failure.Description = kFailedPrefix + path;
    if (reason) {
        failure.Description += " (";
        failure.Description += reason;
        failure.Description += ")";
    }
}

} // namespace

void CImageFileSource::StartAcquisition(const SAcquisitionSetup& setup) {
    if (setup.Continuous)
        m_fileIndex = 0;
    m_cached.Release();
    m_crop.Release();
    m_pending.Valid = false;
    m_outputFormat = setup.PixelFormat;
    try {
        m_imageFilename = setup.ImageFilename;
        BuildFileList();
    } catch (const std::exception& e) {
        m_entries.clear();
        m_listFailure = std::string("cannot list the folder: ") + e.what();
    }
}

void CImageFileSource::EndAcquisition() noexcept {
    m_entries.clear();
    m_prefix.clear();
    m_listFailure.clear();
    m_cached.Release();
    m_crop.Release();
    m_pending.Valid = false;
    m_pending.Image.Release();
}

std::vector<std::string> CImageFileSource::GetFileList() const {
    std::vector<std::string> names;
    names.reserve(m_entries.size());
    for (const SEntry& entry : m_entries)
        names.push_back(entry.Name);
    return names;
}

void CImageFileSource::BuildFileList() {
    m_entries.clear();
    m_entries.reserve(kReservedEntries);
    m_prefix.clear();
    m_listFailure.clear();
    if (m_imageFilename.empty())
        return;
    // Errors here are answers: what cannot be looked at does not exist for the source.
    std::error_code error;
    const fs::path target(m_imageFilename);
    const fs::file_status status = fs::status(target, error);
    if (error)
        return;
    if (fs::is_regular_file(status)) {
        m_entries.push_back({m_imageFilename, IsValidUtf8(m_imageFilename)});
        return;
    }
    if (!fs::is_directory(status))
        return;

    m_prefix = m_imageFilename;
    const std::string separator = Kelvo::getKelvoPathSeperator().c_str();
    if (m_prefix.back() != '/' && (separator.empty() || !m_prefix.ends_with(separator)))
        m_prefix += separator;
    // A folder that cannot be read to its end fails every buffer: a partial list would show a
    // sequence that the folder does not hold.
    fs::directory_iterator it(target, error);
    for (const fs::directory_iterator end; !error && it != end; it.increment(error)) {
        std::string name = it->path().filename().native();
        if (IsThumbnailCache(name))
            continue;
        const bool valid = IsValidUtf8(name);
        m_entries.push_back({std::move(name), valid});
    }
    if (error) {
        m_entries.clear();
        m_listFailure = "cannot list the folder: " + error.message();
        Kelvo::LogTrace(StreamLogCategory(), Kelvo::kLogFailure, "Cannot list the image folder %s (%s)",
                        Escaped(m_imageFilename).c_str(), error.message().c_str());
        return;
    }
    // Byte-wise: std::string compares its characters as unsigned char.
    std::sort(m_entries.begin(), m_entries.end(),
              [](const SEntry& a, const SEntry& b) { return a.Name < b.Name; });
}

bool CImageFileSource::Load(Kelvo::CKelvoImage& image, const std::string& path) {
    std::string reason;
    // Checked by type before anything opens it: a FIFO or device would block or never end.
    std::error_code error;
    const fs::file_status status = fs::status(fs::path(path), error);
    if (!error && !fs::is_regular_file(status)) {
        reason = fs::is_directory(status) ? "a folder" : "not a regular file";
    } else {
        try {
            image.Load(GenICam::gcstring(path.c_str()));
            return true;
        } catch (const GenICam::GenericException& e) {
            reason = e.GetDescription();
        } catch (const std::exception& e) {
            reason = e.what();
        }
    }
    image.Release();
    Kelvo::LogTrace(StreamLogCategory(), Kelvo::kLogOddity, "Image file %s not used (%s)", Escaped(path).c_str(),
                    reason.c_str());
    return false;
}

void CImageFileSource::Prepare() noexcept {
    if (!m_listFailure.empty() || m_entries.empty() || !MustLoad())
        return;
    const uint64_t index = NextIndex();
    // Still due from a round that found no buffer after all.
    if (m_pending.Valid && m_pending.Index == index)
        return;
    const SEntry& entry = m_entries[static_cast<size_t>(index)];
    if (!entry.ValidUtf8)
        return;
    m_pending.Valid = false;
    try {
        m_pending.Loaded = Load(m_pending.Image, m_prefix + entry.Name);
        m_pending.Index = index;
        m_pending.Valid = true;
    } catch (...) {
        // Out of memory for the path: Produce loads it itself.
    }
}

bool CImageFileSource::Produce(const SFrameInputs& inputs, CFrame& frame, SFrameFailure& failure) {
    if (!m_listFailure.empty()) {
        Fail(failure, m_imageFilename, m_listFailure.c_str());
        return false;
    }
    if (m_entries.empty()) {
        Fail(failure, m_imageFilename);
        return false;
    }
    const uint64_t index = NextIndex();
    const SEntry& entry = m_entries[static_cast<size_t>(index)];
    // The index moves on whether or not the file can be used.
    m_fileIndex = index + 1;
    const std::string path = m_prefix + entry.Name;
    if (!entry.ValidUtf8) {
        Fail(failure, Escaped(path), "the file name is not valid UTF-8");
        return false;
    }
    if (MustLoad()) {
        bool loaded = false;
        if (m_pending.Valid && m_pending.Index == index) {
            loaded = m_pending.Loaded;
            if (loaded)
                std::swap(m_cached, m_pending.Image); // the old picture's memory serves the next load
            m_pending.Valid = false;
        } else {
            loaded = Load(m_cached, path);
        }
        if (!loaded) {
            m_cached.Release();
            Fail(failure, path);
            return false;
        }
    }

    const Kelvo::CKelvoImage* picture = &m_cached;
    const uint32_t width0 = m_cached.GetWidth();
    const uint32_t height0 = m_cached.GetHeight();
    if (width0 > inputs.Width || height0 > inputs.Height) {
        const uint32_t width = std::min(width0, inputs.Width);
        const uint32_t height = std::min(height0, inputs.Height);
        // The area keeps to the picture: an offset too large for it moves the area to the edge.
        const uint32_t x = std::min(inputs.OffsetX, width0 - width);
        const uint32_t y = std::min(inputs.OffsetY, height0 - height);
        m_crop = m_cached.GetAoi(x, y, width, height);
        picture = &m_crop;
    }
    // Throws for a pixel format it cannot deliver; that fails this buffer alone.
    m_converter.SetOutputPixelFormat(m_outputFormat);
    m_converter.SetOutputBitAlignment(Kelvo::OutputBitAlignment_MsbAligned);
    frame.Reset(m_outputFormat, picture->GetWidth(), picture->GetHeight());
    m_converter.Convert(frame.GetBuffer(), static_cast<size_t>(frame.GetImageSize()), *picture);
    return true;
}

} // namespace VovEdo
