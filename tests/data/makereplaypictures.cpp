// Writes the pictures of tests/data/replay: a short scene of a bright disc crossing a colour
// gradient, 640 x 480 RGB, one PNG per frame. With --check it loads the files in the folder instead
// and fails when one differs from what it would write, so the committed files and this program
// stay in step.
//   makereplaypictures <folder>          write frame00.png .. frame07.png
//   makereplaypictures --check <folder>  compare
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>

#include <genapi/exceptions.h>
#include <kelvo/image.h>

namespace {

constexpr uint32_t kWidth = 640;
constexpr uint32_t kHeight = 480;
constexpr int kFrames = 8;

Kelvo::CKelvoImage Frame(int frame) {
    Kelvo::CKelvoImage image(Kelvo::PixelType_RGB8packed, kWidth, kHeight);
    auto* p = static_cast<uint8_t*>(image.GetBuffer());
    const double cx = 80.0 + frame * 68.0;
    const double cy = 240.0 + 120.0 * std::sin(frame * 0.8);
    for (uint32_t y = 0; y < kHeight; ++y) {
        for (uint32_t x = 0; x < kWidth; ++x, p += 3) {
            const double d = std::hypot(x - cx, y - cy);
            const bool disc = d < 60.0;
            p[0] = disc ? 250 : static_cast<uint8_t>(x * 200 / kWidth + 20);
            p[1] = disc ? 240 : static_cast<uint8_t>(y * 180 / kHeight + 30);
            p[2] = disc ? 120 : static_cast<uint8_t>(((x / 40 + y / 40) % 2) ? 160 : 90);
        }
    }
    return image;
}

std::string Name(const std::string& folder, int frame) {
    char name[32];
    std::snprintf(name, sizeof name, "/frame%02d.png", frame);
    return folder + name;
}

} // namespace

int main(int argc, char** argv) {
    const bool check = argc == 3 && std::strcmp(argv[1], "--check") == 0;
    if (argc != 2 && !check) {
        std::fprintf(stderr, "usage: %s [--check] <folder>\n", argv[0]);
        return 2;
    }
    const std::string folder = argv[argc - 1];
    try {
        for (int frame = 0; frame < kFrames; ++frame) {
            const Kelvo::CKelvoImage expected = Frame(frame);
            const std::string path = Name(folder, frame);
            if (!check) {
                expected.Save(Kelvo::ImageFileFormat_Png, path.c_str());
                continue;
            }
            Kelvo::CKelvoImage loaded;
            loaded.Load(path.c_str());
            if (loaded.GetPixelType() != expected.GetPixelType() || loaded.GetWidth() != kWidth ||
                loaded.GetHeight() != kHeight ||
                std::memcmp(loaded.GetBuffer(), expected.GetBuffer(), expected.GetImageSize()) != 0) {
                std::fprintf(stderr, "%s differs from what this program writes\n", path.c_str());
                return 1;
            }
        }
    } catch (const GenICam::GenericException& e) {
        std::fprintf(stderr, "%s\n", e.GetDescription());
        return 1;
    }
    return 0;
}
