#pragma once
// The image-file source: pictures from the file or folder that ImageFilename names, chosen when
// the test-image selector is Off and ImageFileMode is On.
//
// The list of files is made again at every acquisition start: the one file, or every entry of the
// folder (not recursive, "thumbs.db" left out in any case) sorted byte-wise. Each buffer takes the
// next entry in turn; the index survives SingleFrame acquisitions. A single file is read once per
// acquisition and reused; with several files each frame reads its file afresh. A picture larger than
// the area of interest is cropped to it, near the offsets; a smaller one is delivered whole. What the
// file holds is converted into the delivered pixel format here, straight into the buffer where the
// frame lends it.
//
// Decoding a large file takes longer than a frame at common rates, so the thread loads the next
// file in Prepare, without the grabber's lock; Produce, under the lock, takes that picture if it is
// the one due, and only crops and converts. The index moves on in Produce alone, so the results are
// in the same order as if each file were loaded there.
//
// Nothing here ends the acquisition thread: a folder that cannot be listed, an entry that is not a
// regular file or whose name is not UTF-8, and a file that cannot be loaded each fail the buffer.

#include <cstdint>
#include <string>
#include <vector>

#include <kelvo/image.h>
#include <kelvo/imageformatconverter.h>

#include "dravikvovedostreamgrabberimagesource.h"

namespace VovEdo {

// The error code of a buffer whose image file could not be used.
inline constexpr uint32_t kImageFileErrorCode = 7;

class CImageFileSource : public IImageSource {
public:
    // Never throws: a failure to list the folder fails every buffer of the acquisition instead.
    void StartAcquisition(const SAcquisitionSetup& setup) override;
    void EndAcquisition() noexcept override;
    // Loads the file the next Produce shows, if it must be read. Never throws.
    void Prepare() noexcept override;
    bool Produce(const SFrameInputs& inputs, CFrame& frame, SFrameFailure& failure) override;

    // What the last StartAcquisition listed: the folder prefix and the entries in the order shown.
    const std::string& GetFolderPrefix() const noexcept { return m_prefix; }
    std::vector<std::string> GetFileList() const;
    uint64_t GetFileIndex() const noexcept { return m_fileIndex; }

private:
    struct SEntry {
        std::string Name;      // as the file system holds it
        bool ValidUtf8 = true; // false: the name cannot be shown as UTF-8 text, the buffer fails
    };

    // A picture loaded ahead by Prepare, for the entry at Index.
    struct SPending {
        bool Valid = false;
        uint64_t Index = 0;
        bool Loaded = false;
        Kelvo::CKelvoImage Image;
    };

    void BuildFileList();
    uint64_t NextIndex() const noexcept { return m_fileIndex >= m_entries.size() ? 0 : m_fileIndex; }
    // A single file is read once per acquisition; several are read afresh for every frame.
    bool MustLoad() const noexcept { return !m_cached.IsValid() || m_entries.size() > 1; }
    // Loads `path` into `image`; false, with the reason logged and `image` empty, when it cannot be used.
    static bool Load(Kelvo::CKelvoImage& image, const std::string& path);

    std::string m_imageFilename;
    std::string m_prefix;            // put before each entry; empty for a single file
    std::vector<SEntry> m_entries;
    std::string m_listFailure;       // why the folder could not be listed; fails every buffer
    Kelvo::EPixelType m_outputFormat = Kelvo::PixelType_Mono8;
    Kelvo::CKelvoImage m_cached;     // the last picture loaded in this acquisition
    Kelvo::CKelvoImage m_crop;       // the area of interest cut from it
    SPending m_pending;
    Kelvo::CImageFormatConverter m_converter;
    uint64_t m_fileIndex = 0;        // kept across SingleFrame acquisitions
};

} // namespace VovEdo
