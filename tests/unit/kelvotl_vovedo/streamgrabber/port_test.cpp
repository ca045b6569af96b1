// The stream grabber's register block on its own: every address, transfer lengths shorter and
// longer than a register, the derived pixel registers, and the events that writes raise.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include <genapi/exceptions.h>

#include "dravikvovedostreamgrabberport.h"
#include "vovedoregisters.h"

namespace {

namespace R = VovEdoRegisters;
using VovEdo::CAcquisitionEvents;
using VovEdo::CStreamGrabberRegisters;

class RegisterBlockTest : public testing::Test {
protected:
    uint32_t Read32(int64_t address) {
        uint32_t value = 0xDEADBEEF;
        registers.Read(&value, address, 4);
        return value;
    }
    void Write32(int64_t address, uint32_t value) { registers.Write(&value, address, 4); }
    // Bytes a read of `length` leaves in a buffer first filled with 0xAA.
    std::vector<uint8_t> ReadBytes(int64_t address, size_t length) {
        std::vector<uint8_t> bytes(length, 0xAA);
        registers.Read(bytes.data(), address, static_cast<int64_t>(length));
        return bytes;
    }
    bool Signalled(const Kelvo::WaitObject& event) { return event.Wait(0); }

    CAcquisitionEvents events;
    CStreamGrabberRegisters registers{events};
};

// ---- start values and plain registers -------------------------------------------------------

struct RegisterCase {
    const char* Name;
    int64_t Address;
    uint32_t Initial;
    bool Writable; // a written value reads back
};

void PrintTo(const RegisterCase& c, std::ostream* os) {
    *os << c.Name;
}

class RegisterBlockRegister : public RegisterBlockTest, public testing::WithParamInterface<RegisterCase> {};

TEST_P(RegisterBlockRegister, StartsAtItsDefaultAndKeepsWhatIsWritten) {
    const RegisterCase& c = GetParam();
    EXPECT_EQ(Read32(c.Address), c.Initial);
    Write32(c.Address, 0x12345);
    EXPECT_EQ(Read32(c.Address), c.Writable ? 0x12345u : c.Initial);
}

INSTANTIATE_TEST_SUITE_P(
    Fresh, RegisterBlockRegister,
    testing::Values(RegisterCase{"PixelFormat", R::PixelFormat, 0x01080001, true},
                    RegisterCase{"PixelSize", R::PixelSize, 8, false},
                    RegisterCase{"DynamicRangeMin", R::PixelDynamicRangeMin, 0, false},
                    RegisterCase{"DynamicRangeMax", R::PixelDynamicRangeMax, 255, false},
                    RegisterCase{"TestImageSelector", R::TestImageSelector, 2, true},
                    RegisterCase{"TriggerMode", R::TriggerMode, 0, true},
                    RegisterCase{"AcquisitionStatus", R::AcquisitionStatus, 0, false},
                    RegisterCase{"Width", R::Width, 1024, true}, RegisterCase{"Height", R::Height, 1040, true},
                    RegisterCase{"OffsetX", R::OffsetX, 0, true}, RegisterCase{"OffsetY", R::OffsetY, 0, true},
                    RegisterCase{"AcquisitionStartStop", R::AcquisitionStartStop, 0, false},
                    RegisterCase{"TriggerSoftware", R::TriggerSoftware, 0, false},
                    RegisterCase{"Unmapped", 0x60, 0, false}, RegisterCase{"Unaligned", 0x201, 0, false},
                    RegisterCase{"FarAway", INT64_MAX, 0, false}),
    [](const auto& info) { return std::string(info.param.Name); });

TEST_F(RegisterBlockTest, EdgeRegistersAddOffsetAndSize) {
    Write32(R::OffsetX, 100);
    Write32(R::OffsetY, 7);
    Write32(R::Height, 480);
    EXPECT_EQ(Read32(R::WidthMaxMin), 1124u);
    EXPECT_EQ(Read32(R::HeightMaxMin), 487u);
    Write32(R::WidthMaxMin, 5);
    EXPECT_EQ(Read32(R::WidthMaxMin), 1124u);
}

// ---- the pixel format and its derived registers ----------------------------------------------

struct FormatCase {
    const char* Name;
    uint32_t Code;
    uint32_t PixelSize;
    uint32_t Max;
};

void PrintTo(const FormatCase& c, std::ostream* os) {
    *os << c.Name;
}

class RegisterBlockFormat : public RegisterBlockTest, public testing::WithParamInterface<FormatCase> {};

TEST_P(RegisterBlockFormat, DerivedRegistersFollowTheFormatAtOnce) {
    // Without the format being read back: an application sizes its buffers right after the write.
    Write32(R::PixelFormat, GetParam().Code);
    EXPECT_EQ(Read32(R::PixelSize), GetParam().PixelSize);
    EXPECT_EQ(Read32(R::PixelDynamicRangeMin), 0u);
    EXPECT_EQ(Read32(R::PixelDynamicRangeMax), GetParam().Max);
    // And back again.
    Write32(R::PixelFormat, 0x01080001);
    EXPECT_EQ(Read32(R::PixelSize), 8u);
    EXPECT_EQ(Read32(R::PixelDynamicRangeMax), 255u);
}

INSTANTIATE_TEST_SUITE_P(DescriptionFormats, RegisterBlockFormat,
                         testing::Values(FormatCase{"Mono8", 0x01080001, 8, 255},
                                         FormatCase{"Mono16", 0x01100007, 16, 65535},
                                         FormatCase{"BGRA8Packed", 0x02200017, 32, 255},
                                         FormatCase{"BGR8Packed", 0x02180015, 24, 255},
                                         FormatCase{"RGB8Packed", 0x02180014, 24, 255},
                                         FormatCase{"RGB16Packed", 0x02300033, 48, 65535},
                                         FormatCase{"UnknownCode", 0x7777, 0, 0}),
                         [](const auto& info) { return std::string(info.param.Name); });

TEST_F(RegisterBlockTest, FormatReadOfOtherLengthsCopiesNothing) {
    Write32(R::PixelFormat, 0x01100007);
    for (size_t length : {1u, 2u, 3u, 5u, 16u})
        EXPECT_EQ(ReadBytes(R::PixelFormat, length), std::vector<uint8_t>(length, 0xAA)) << length;
}

TEST_F(RegisterBlockTest, FormatReadOfEightBytesIsSignExtended) {
    Write32(R::PixelFormat, 0x81080001);
    int64_t wide = 0;
    registers.Read(&wide, R::PixelFormat, 8);
    EXPECT_EQ(wide, static_cast<int64_t>(static_cast<int32_t>(0x81080001)));
}

TEST_F(RegisterBlockTest, ShortFormatWriteTakesOnlyTheCallersBytes) {
    // A heap block of exactly two bytes, so that a read past them shows under AddressSanitizer.
    auto bytes = std::make_unique<uint8_t[]>(2);
    bytes[0] = 0x07;
    bytes[1] = 0x00;
    registers.Write(bytes.get(), R::PixelFormat, 2);
    EXPECT_EQ(Read32(R::PixelFormat), 0x7u);
    registers.Write(bytes.get(), R::PixelFormat, 0);
    EXPECT_EQ(Read32(R::PixelFormat), 0u);
}

// ---- transfer lengths ----------------------------------------------------------------------

TEST_F(RegisterBlockTest, LongReadsGetTheRegisterThenZeros) {
    Write32(R::Width, 0x04030201);
    std::vector<uint8_t> expected{1, 2, 3, 4, 0, 0, 0, 0, 0, 0, 0, 0};
    EXPECT_EQ(ReadBytes(R::Width, 12), expected);
    EXPECT_EQ(ReadBytes(R::WidthMaxMin, 12), expected);
    EXPECT_EQ(ReadBytes(R::AcquisitionStartStop, 6), std::vector<uint8_t>(6, 0));
    EXPECT_EQ(ReadBytes(0x1000, 3), std::vector<uint8_t>(3, 0));
}

TEST_F(RegisterBlockTest, ShortReadsGetTheLowBytes) {
    Write32(R::Height, 0x04030201);
    EXPECT_EQ(ReadBytes(R::Height, 1), std::vector<uint8_t>{1});
    EXPECT_EQ(ReadBytes(R::Height, 3), (std::vector<uint8_t>{1, 2, 3}));
}

TEST_F(RegisterBlockTest, ZeroLengthReadTouchesNothing) {
    EXPECT_EQ(ReadBytes(R::Width, 0), std::vector<uint8_t>());
    uint8_t untouched = 0xAA;
    registers.Read(&untouched, R::Width, 0);
    EXPECT_EQ(untouched, 0xAA);
}

TEST_F(RegisterBlockTest, ShortWriteReplacesTheLowBytesOnly) {
    Write32(R::Width, 0x04030201);
    const uint8_t low[2] = {0xFF, 0xEE};
    registers.Write(low, R::Width, 2);
    EXPECT_EQ(Read32(R::Width), 0x0403EEFFu);
}

TEST_F(RegisterBlockTest, LongWriteTakesFourBytes) {
    const uint8_t bytes[8] = {0x80, 0x02, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF};
    registers.Write(bytes, R::Width, 8);
    EXPECT_EQ(Read32(R::Width), 640u);
    EXPECT_EQ(Read32(R::Height), 1040u);
}

TEST_F(RegisterBlockTest, NegativeLengthsThrowNamingLengthAndAddress) {
    uint32_t value = 0;
    try {
        registers.Read(&value, R::Width, -1);
        FAIL() << "no exception";
    } catch (const GenICam::OutOfRangeException& e) {
        EXPECT_STREQ(e.GetDescription(), "Length -1 out of range (read at 512)");
    }
    try {
        registers.Write(&value, R::Height, -4);
        FAIL() << "no exception";
    } catch (const GenICam::OutOfRangeException& e) {
        EXPECT_STREQ(e.GetDescription(), "Length -4 out of range (write at 528)");
    }
    EXPECT_EQ(Read32(R::Height), 1040u);
}

// ---- events ------------------------------------------------------------------------------

TEST_F(RegisterBlockTest, StartAndStopFlipTheEventPair) {
    Write32(R::AcquisitionStartStop, 1);
    EXPECT_TRUE(Signalled(events.StartEvent()));
    EXPECT_FALSE(Signalled(events.StopEvent()));
    Write32(R::AcquisitionStartStop, 0);
    EXPECT_FALSE(Signalled(events.StartEvent()));
    EXPECT_TRUE(Signalled(events.StopEvent()));
    Write32(R::AcquisitionStartStop, 7);
    EXPECT_TRUE(Signalled(events.StartEvent()));
    registers.Write(nullptr, R::AcquisitionStartStop, 0); // zero bytes count as 0
    EXPECT_FALSE(Signalled(events.StartEvent()));
    EXPECT_TRUE(Signalled(events.StopEvent()));
}

struct TriggerCase {
    const char* Name;
    uint32_t Mode;
    uint32_t Status;
    uint32_t Value;
    bool Fires;
};

void PrintTo(const TriggerCase& c, std::ostream* os) {
    *os << c.Name;
}

class RegisterBlockTrigger : public RegisterBlockTest, public testing::WithParamInterface<TriggerCase> {};

TEST_P(RegisterBlockTrigger, SoftwareTriggerFiresOnlyForAWaitingThreadInTriggerMode) {
    const TriggerCase& c = GetParam();
    Write32(R::TriggerMode, c.Mode);
    events.TriggerEvent().Reset();
    registers.AcquisitionStatus.store(c.Status);
    Write32(R::TriggerSoftware, c.Value);
    EXPECT_EQ(Signalled(events.TriggerEvent()), c.Fires);
}

INSTANTIATE_TEST_SUITE_P(Cases, RegisterBlockTrigger,
                         testing::Values(TriggerCase{"Waiting", 1, 1, 1, true},
                                         TriggerCase{"TriggerModeOff", 0, 1, 1, false},
                                         TriggerCase{"NotWaiting", 1, 0, 1, false},
                                         TriggerCase{"ValueTwo", 1, 1, 2, false},
                                         TriggerCase{"ValueZero", 1, 1, 0, false}),
                         [](const auto& info) { return std::string(info.param.Name); });

TEST_F(RegisterBlockTest, TriggerModeOffReleasesAWaitingFrame) {
    Write32(R::TriggerMode, 1);
    EXPECT_FALSE(Signalled(events.TriggerEvent()));
    Write32(R::TriggerMode, 0);
    EXPECT_TRUE(Signalled(events.TriggerEvent()));
}

TEST_F(RegisterBlockTest, StatusReadWhileWaitingForATriggerStillReturnsTheStatus) {
    Write32(R::TriggerMode, 1);
    registers.AcquisitionStatus.store(1);
    EXPECT_EQ(Read32(R::AcquisitionStatus), 1u);
}

} // namespace
