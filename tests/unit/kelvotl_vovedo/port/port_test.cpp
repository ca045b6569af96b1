// The device register port on its own, without an owner: what each address reads and keeps, in the
// way of the C strncpy, the errors for negative lengths, and the access mode that follows its owner.
#include <cstdint>
#include <cstring>
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <device/stubdevice.h>
#include <genapi/exceptions.h>

#include "kelvovovedoport.h"
#include "vovedoregisters.h"

namespace {

using VovEdo::CKelvoVovEdoPort;
namespace Reg = VovEdoRegisters;

// Bytes a read must not touch keep this value.
constexpr uint8_t kUntouched = 0xAA;

std::vector<uint8_t> Bytes(const std::string& text) {
    return std::vector<uint8_t>(text.begin(), text.end());
}

// `text` followed by zeros up to `length` bytes.
std::vector<uint8_t> Padded(const std::string& text, size_t length) {
    std::vector<uint8_t> bytes = Bytes(text);
    bytes.resize(length, 0);
    return bytes;
}

// `text` followed by untouched bytes up to `length`.
std::vector<uint8_t> Prefix(const std::string& text, size_t length) {
    std::vector<uint8_t> bytes = Bytes(text);
    bytes.resize(length, kUntouched);
    return bytes;
}

struct PortWrite {
    int64_t address;
    std::vector<uint8_t> bytes;
};

struct PortCase {
    const char* name;
    std::vector<PortWrite> writes; // done first, in order
    int64_t address;
    int64_t length;
    std::vector<uint8_t> expected; // the whole buffer after the read
};

void PrintTo(const PortCase& c, std::ostream* out) {
    *out << c.name;
}

class PortRead : public ::testing::TestWithParam<PortCase> {};

TEST_P(PortRead, YieldsTheRegisterContent) {
    const PortCase& c = GetParam();
    CKelvoVovEdoPort port(nullptr);
    for (const PortWrite& write : c.writes)
        port.Write(write.bytes.data(), write.address, static_cast<int64_t>(write.bytes.size()));
    std::vector<uint8_t> buffer(c.expected.size(), kUntouched);
    port.Read(buffer.data(), c.address, c.length);
    EXPECT_EQ(buffer, c.expected);
}

const std::string k32x(32, 'x');

INSTANTIATE_TEST_SUITE_P(
    Registers, PortRead,
    ::testing::Values(
        PortCase{"VendorNameZeroFilled", {}, Reg::DeviceVendorName, 32, Padded("Dravik", 32)},
        PortCase{"ModelNameZeroFilled", {}, Reg::DeviceModelName, 32, Padded("VovEdo", 32)},
        PortCase{"VersionZeroFilled", {}, Reg::DeviceVersion, 32, Padded("5.1.0.12681", 32)},
        PortCase{"VersionCutWithoutTerminator", {}, Reg::DeviceVersion, 4, Bytes("5.1.")},
        PortCase{"ConstantReadBeyondItsRegister", {}, Reg::DeviceVendorName, 40, Padded("Dravik", 40)},
        PortCase{"ManufacturerInitialTextOnly", {}, Reg::DeviceManufacturerInfo, 48, Prefix("none", 48)},
        PortCase{"DummyInitialTextOnly", {}, Reg::DummyRegister, 32, Prefix("none", 32)},
        PortCase{"FirmwareInitialTextOnly", {}, Reg::FirmwareVersion, 32, Prefix("1.1", 32)},
        PortCase{"StoredTextCutToLength", {}, Reg::DeviceManufacturerInfo, 2, Bytes("no")},
        PortCase{"UnmappedReadsZeros", {}, 0x1000, 16, Padded("", 16)},
        PortCase{"NegativeAddressReadsZeros", {}, -8, 8, Padded("", 8)},
        PortCase{"ZeroLengthTouchesNothing", {}, 0x1000, 0, Prefix("", 8)},
        PortCase{"ZeroLengthAtAConstant", {}, Reg::DeviceVendorName, 0, Prefix("", 8)},
        PortCase{"DummyPaddedWriteReadsBackZeroFilled", {{Reg::DummyRegister, Padded("abc", 32)}},
                 Reg::DummyRegister, 32, Padded("abc", 32)},
        PortCase{"DummyFullLengthWriteKeepsAllBytes", {{Reg::DummyRegister, Bytes(k32x)}}, Reg::DummyRegister, 32,
                 Bytes(k32x)},
        // The stored text is "a\0b" and an appended zero: copied up to its first zero, zeros to 4 bytes.
        PortCase{"ManufacturerStopsAtFirstZero", {{Reg::DeviceManufacturerInfo, Bytes(std::string("a\0b", 3))}},
                 Reg::DeviceManufacturerInfo, 48, Prefix(std::string("a\0\0\0", 4), 48)},
        PortCase{"ManufacturerAndDummyAreApart", {{Reg::DummyRegister, Padded("d", 32)}},
                 Reg::DeviceManufacturerInfo, 48, Prefix("none", 48)},
        PortCase{"FirmwareKeepsTextUpToZero", {{Reg::FirmwareVersion, Padded("2.0", 32)}}, Reg::FirmwareVersion, 32,
                 Prefix("2.0", 32)},
        PortCase{"FirmwareWriteTakesLengthBytes", {{Reg::FirmwareVersion, Bytes(k32x)}}, Reg::FirmwareVersion, 32,
                 Bytes(k32x)},
        PortCase{"FirmwareEmptyWrite", {{Reg::FirmwareVersion, {}}}, Reg::FirmwareVersion, 4, Prefix("", 4)},
        PortCase{"ConstantIgnoresWrites", {{Reg::DeviceVendorName, Padded("Other", 32)}}, Reg::DeviceVendorName, 32,
                 Padded("Dravik", 32)},
        PortCase{"UnmappedIgnoresWrites", {{0x1000, Bytes("abcd")}}, 0x1000, 4, Padded("", 4)}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(PortLength, NegativeReadThrowsAndLeavesTheBuffer) {
    CKelvoVovEdoPort port(nullptr);
    std::vector<uint8_t> buffer(8, kUntouched);
    try {
        port.Read(buffer.data(), Reg::Width, -1);
        FAIL() << "no exception";
    } catch (const GenICam::OutOfRangeException& e) {
        EXPECT_STREQ(e.GetDescription(), "Length -1 out of range (read at 512)");
        EXPECT_STREQ(e.GetSourceFileName(), "kelvotl_vovedo/kelvovovedoport");
        EXPECT_EQ(e.GetSourceLine(), 53u);
    }
    EXPECT_EQ(buffer, std::vector<uint8_t>(8, kUntouched));
}

TEST(PortLength, NegativeWriteThrowsNamingLengthAndAddress) {
    CKelvoVovEdoPort port(nullptr);
    const std::vector<uint8_t> text = Padded("new", 32);
    try {
        port.Write(text.data(), Reg::DummyRegister, -5);
        FAIL() << "no exception";
    } catch (const GenICam::OutOfRangeException& e) {
        const std::string description = e.GetDescription();
        EXPECT_NE(description.find("-5"), std::string::npos) << description;
        EXPECT_NE(description.find("184"), std::string::npos) << description;
        EXPECT_STREQ(e.GetSourceFileName(), "kelvotl_vovedo/kelvovovedoport");
        EXPECT_EQ(e.GetSourceLine(), 99u);
    }
    std::vector<uint8_t> buffer(32, kUntouched);
    port.Read(buffer.data(), Reg::DummyRegister, 32);
    EXPECT_EQ(buffer, Prefix("none", 32));
}

TEST(PortLength, NullBufferIsRefused) {
    CKelvoVovEdoPort port(nullptr);
    EXPECT_THROW(port.Read(nullptr, Reg::DeviceVendorName, 4), GenICam::InvalidArgumentException);
    EXPECT_THROW(port.Write(nullptr, Reg::DummyRegister, 4), GenICam::InvalidArgumentException);
    EXPECT_NO_THROW(port.Read(nullptr, Reg::DeviceVendorName, 0));
}

// An owner whose open state the test sets.
class COwner : public VovEdoTest::CStubDevice {
public:
    bool IsOpen() const override { return open; }
    bool open = false;
};

TEST(PortAccessMode, FollowsTheOwnersOpenState) {
    EXPECT_EQ(CKelvoVovEdoPort(nullptr).GetAccessMode(), GenApi::NA);
    COwner owner;
    const CKelvoVovEdoPort port(&owner);
    EXPECT_EQ(port.GetAccessMode(), GenApi::NA);
    owner.open = true;
    EXPECT_EQ(port.GetAccessMode(), GenApi::RW);
    owner.open = false;
    EXPECT_EQ(port.GetAccessMode(), GenApi::NA);
}

} // namespace
