// vovedo_embed_text: the generated arrays hold the files byte for byte, CR LF and non-ASCII bytes
// included, followed by one zero byte that the size counts.
#include "documentfile.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <ostream>
#include <string>

extern const char EmbeddedCameraDescription[];
extern const size_t EmbeddedCameraDescription_size;
extern const char EmbeddedStreamGrabberDocument[];
extern const size_t EmbeddedStreamGrabberDocument_size;
extern const char EmbeddedSample[];
extern const size_t EmbeddedSample_size;

namespace {
struct EmbedCase {
    const char* Name;
    const char* Data;
    const size_t* Size;
    std::string File;
};

void PrintTo(const EmbedCase& c, std::ostream* os) {
    *os << c.Name;
}

class EmbeddedText : public testing::TestWithParam<EmbedCase> {};

TEST_P(EmbeddedText, HoldsTheFileAndOneZeroByte) {
    const EmbedCase& c = GetParam();
    const std::string file = c.File.empty() ? DocumentTest::ReadBytes(c.Name) : c.File;
    ASSERT_EQ(*c.Size, file.size() + 1);
    EXPECT_EQ(std::string(c.Data, *c.Size - 1), file);
    EXPECT_EQ(c.Data[*c.Size - 1], '\0');
}

// The sample is written here as its bytes, so that the test does not depend on reading it.
const std::string sample = "line 1\r\nhex-like \\x41 text, a \"quote\"\n\xc3\xa4\xff\x7f\tend";

INSTANTIATE_TEST_SUITE_P(
    Files, EmbeddedText,
    testing::Values(EmbedCase{DocumentTest::CameraDescriptionFile, EmbeddedCameraDescription,
                              &EmbeddedCameraDescription_size, ""},
                    EmbedCase{DocumentTest::StreamGrabberDocumentFile, EmbeddedStreamGrabberDocument,
                              &EmbeddedStreamGrabberDocument_size, ""},
                    EmbedCase{"sample", EmbeddedSample, &EmbeddedSample_size, sample}),
    [](const auto& info) {
        std::string name = info.param.Name;
        return name.substr(0, name.find('.'));
    });
}  // namespace
