// Files that are valid but built to cost a loader memory or time out of all proportion to their size,
// and a loader to measure them with:
//   imageload_hostile write FOLDER     writes each file into FOLDER (about 700 MB; the JPEG takes a minute)
//   imageload_hostile load FILE...     loads each file through CKelvoImage::Load and prints what came out
// Run the loader under /usr/bin/time -v, one file a process, for each file's peak resident memory.
#include <kelvo/image.h>

#include <genapi/exceptions.h>

#include <imagefiles/imagewriters.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

namespace {

struct SHostileFile {
    const char* Name;
    std::function<std::vector<uint8_t>()> Bytes;
};

const SHostileFile kFiles[] = {
    {"palette_deflated.tif", [] { return VovEdoTest::ZeroPaletteTiffBytes(16384, 16384, 64); }},
    {"shared_tiles.tif", [] { return VovEdoTest::ZeroTileTiffBytes(32768, 32768, 16, true); }},
    {"shared_strips.tif", [] { return VovEdoTest::SharedStripTiffBytes(16384, 16384, 200000); }},
    {"one_pixel_tiles.tif", [] { return VovEdoTest::ZeroTileTiffBytes(4096, 4096, 1, false); }},
    {"jpeg_strips.tif", [] { return VovEdoTest::ProgressiveJpegTiffBytes(16384, 16384, 16, 99); }},
    {"many_scans.jpg", [] { return VovEdoTest::ManyScanJpegBytes(12800, 12800); }},
    {"text_chunks.png", [] { return VovEdoTest::TextChunkPngBytes(80, 15 << 20); }},
    {"large.bmp", [] { return VovEdoTest::BmpBytes({14000, 14000, 3, 8}); }},
};

int Write(const std::string& folder) {
    for (const SHostileFile& file : kFiles) {
        const std::string path = folder + "/" + file.Name;
        VovEdoTest::WriteFile(path, file.Bytes());
        std::printf("%s\n", path.c_str());
    }
    return 0;
}

int Load(int count, char** paths) {
    int refused = 0;
    for (int i = 0; i < count; ++i) {
        Kelvo::CKelvoImage image;
        const auto start = std::chrono::steady_clock::now();
        std::string outcome;
        try {
            image.Load(paths[i]);
            outcome = std::to_string(image.GetWidth()) + " x " + std::to_string(image.GetHeight()) + " " +
                      Kelvo::GetPixelTypeName(image.GetPixelType());
        } catch (const GenICam::GenericException& e) {
            outcome = std::string("refused: ") + e.GetDescription();
            ++refused;
        }
        const std::chrono::duration<double> seconds = std::chrono::steady_clock::now() - start;
        std::printf("%.3f s  %s\n", seconds.count(), outcome.c_str());
    }
    return refused ? 1 : 0;
}

} // namespace

int main(int argc, char** argv) {
    if (argc == 3 && std::strcmp(argv[1], "write") == 0)
        return Write(argv[2]);
    if (argc >= 3 && std::strcmp(argv[1], "load") == 0)
        return Load(argc - 2, argv + 2);
    std::fprintf(stderr, "usage: %s write FOLDER | load FILE...\n", argv[0]);
    return 2;
}
