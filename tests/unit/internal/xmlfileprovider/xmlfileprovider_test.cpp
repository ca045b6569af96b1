// XmlFileProviderPrivateImpl::GetXmlFile over a provider whose ReadXmlFile returns given bytes:
// plain text passes unchanged, a ZIP archive is unpacked, too few bytes fail.
#include <cstdint>
#include <string>
#include <vector>

#include <zip.h>

#include <gtest/gtest.h>

#include <kelvo/internal/xmlfileproviderprivateimpl.h>

namespace {

constexpr const char kDocument[] = R"(<?xml version="1.0" encoding="utf-8"?>
<RegisterDescription ModelName="Zipped" VendorName="Test" StandardNameSpace="None"
    SchemaMajorVersion="1" SchemaMinorVersion="0" SchemaSubMinorVersion="0"
    MajorVersion="1" MinorVersion="0" SubMinorVersion="0"
    ProductGuid="11111111-2222-3333-4444-555555555555" VersionGuid="66666666-7777-8888-9999-000000000000"
    xmlns="http://www.genicam.org/GenApi/Version_1_0">
    <Category Name="Root"><pFeature>Answer</pFeature></Category>
    <Integer Name="Answer"><Value>42</Value></Integer>
</RegisterDescription>
)";

class FixedProvider : public Kelvo::XmlFileProviderPrivateImpl {
public:
    explicit FixedProvider(std::vector<uint8_t> bytes) : m_bytes(std::move(bytes)) {}
    bool HasXmlFile(const Kelvo::CDeviceInfo&) override { return true; }
    bool ReadXmlFile(const Kelvo::CDeviceInfo&, std::vector<uint8_t>& bytes) override {
        bytes = m_bytes;
        return false; // the result is not consulted
    }

private:
    std::vector<uint8_t> m_bytes;
};

std::vector<uint8_t> Bytes(const std::string& text) {
    return std::vector<uint8_t>(text.begin(), text.end());
}

// A ZIP archive in memory holding one file.
std::vector<uint8_t> Zip(const std::string& name, const std::string& content) {
    zip_error_t error;
    zip_error_init(&error);
    zip_source_t* buffer = zip_source_buffer_create(nullptr, 0, 0, &error);
    zip_t* archive = zip_open_from_source(buffer, ZIP_TRUNCATE, &error);
    EXPECT_NE(archive, nullptr);
    zip_source_keep(buffer);
    zip_source_t* file = zip_source_buffer(archive, content.data(), content.size(), 0);
    EXPECT_GE(zip_file_add(archive, name.c_str(), file, ZIP_FL_OVERWRITE), 0);
    EXPECT_EQ(zip_close(archive), 0);
    std::vector<uint8_t> bytes;
    EXPECT_EQ(zip_source_open(buffer), 0);
    zip_source_seek(buffer, 0, SEEK_END);
    bytes.resize(static_cast<size_t>(zip_source_tell(buffer)));
    zip_source_seek(buffer, 0, SEEK_SET);
    EXPECT_EQ(zip_source_read(buffer, bytes.data(), bytes.size()), static_cast<zip_int64_t>(bytes.size()));
    zip_source_close(buffer);
    zip_source_free(buffer);
    zip_error_fini(&error);
    return bytes;
}

TEST(XmlFileProvider, PlainTextPassesWithItsExactLength) {
    std::string text = "<?xml?>";
    text += '\0';
    text += "after a zero byte";
    FixedProvider provider(Bytes(text));
    GenICam::gcstring first = "x", second;
    provider.GetXmlFile(Kelvo::CDeviceInfo(), first, second);
    EXPECT_TRUE(first.empty());
    EXPECT_EQ(second.size(), text.size());
    EXPECT_EQ(second.str(), text);
}

TEST(XmlFileProvider, ZippedDocumentIsUnpackedToItsXml) {
    FixedProvider provider(Zip("zipped.xml", kDocument));
    GenICam::gcstring first = "x", second;
    provider.GetXmlFile(Kelvo::CDeviceInfo(), first, second);
    EXPECT_TRUE(first.empty());
    EXPECT_NE(second.find("Zipped"), GenICam::gcstring::npos);
    EXPECT_NE(second.find("Answer"), GenICam::gcstring::npos);
}

TEST(XmlFileProvider, SignatureLettersInLowerCaseCountAsZip) {
    std::vector<uint8_t> bytes = Zip("zipped.xml", kDocument);
    bytes[0] = 'p';
    bytes[1] = 'k';
    FixedProvider provider(bytes);
    GenICam::gcstring first, second;
    // Taken for an archive (found through its central directory), not passed on as text.
    provider.GetXmlFile(Kelvo::CDeviceInfo(), first, second);
    EXPECT_NE(second.find("Answer"), GenICam::gcstring::npos);
    EXPECT_NE(second.substr(0, 2), "pk");
}

TEST(XmlFileProvider, DamagedArchiveFailsWithAGenICamException) {
    const std::vector<uint8_t> whole = Zip("zipped.xml", kDocument);
    const std::vector<std::vector<uint8_t>> damaged = {
        {'P', 'K', 0x03, 0x04, 0xFF},
        {'P', 'K', 0x03, 0x04, 'n', 'o', 't', ' ', 'a', 'n', ' ', 'a', 'r', 'c', 'h', 'i', 'v', 'e'},
        std::vector<uint8_t>(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(whole.size() / 2)),
    };
    for (const std::vector<uint8_t>& bytes : damaged) {
        FixedProvider provider(bytes);
        GenICam::gcstring first, second;
        EXPECT_THROW(provider.GetXmlFile(Kelvo::CDeviceInfo(), first, second), GenICam::GenericException)
            << bytes.size() << " bytes";
        EXPECT_TRUE(second.empty());
    }
}

TEST(XmlFileProvider, FourBytesOrFewerFail) {
    for (const std::string& text : {std::string(), std::string("<?x"), std::string("<?xm")}) {
        FixedProvider provider(Bytes(text));
        GenICam::gcstring first = "x", second = "y";
        try {
            provider.GetXmlFile(Kelvo::CDeviceInfo(), first, second);
            FAIL() << "expected RuntimeException for " << text.size() << " bytes";
        } catch (const GenICam::RuntimeException& e) {
            EXPECT_STREQ(e.GetDescription(), "Failed to get XML from Device");
            EXPECT_STREQ(e.GetSourceFileName(), "include/kelvo/internal/xmlfileproviderprivateimpl");
        }
        EXPECT_TRUE(first.empty());
        EXPECT_TRUE(second.empty());
    }
    FixedProvider five(Bytes("<?xml"));
    GenICam::gcstring first, second;
    five.GetXmlFile(Kelvo::CDeviceInfo(), first, second);
    EXPECT_EQ(second, "<?xml");
}

} // namespace
