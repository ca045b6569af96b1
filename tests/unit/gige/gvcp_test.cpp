// The GVCP parser on well-formed and hostile datagrams: what each becomes (ignored, an error to
// acknowledge, a command) and the fields it carries.
#include <gige/gvcp.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <gige/words.h>

namespace {

using namespace KelvoGige;
using VovEdoTest::Words;

std::vector<uint8_t> Command(uint8_t flags, uint16_t command, std::vector<uint8_t> payload, uint16_t id = 0x1234,
                             int lengthAdjust = 0) {
    std::vector<uint8_t> datagram = VovEdoTest::Datagram(flags, command, payload, id);
    Put16(&datagram[4], static_cast<uint16_t>(static_cast<int>(payload.size()) + lengthAdjust));
    return datagram;
}

struct SCase {
    std::string name;
    std::vector<uint8_t> datagram;
    EParse kind;
    uint16_t status;
};

std::vector<SCase> Cases() {
    std::vector<uint8_t> oversized = Command(1, kWriteMemCmd, std::vector<uint8_t>(kGvcpMaxPacket, 0));
    std::vector<uint8_t> wrongKey = Command(1, kReadRegCmd, Words({0x934}));
    wrongKey[0] = 0x43;
    return {
        {"Empty", {}, EParse::Ignore, 0},
        {"ShorterThanAHeader", {0x42, 0x01, 0x00, 0x80, 0x00}, EParse::Ignore, 0},
        {"WrongKey", wrongKey, EParse::Ignore, 0},
        {"Discovery", Command(1, kDiscoveryCmd, {}, 0xFFFF), EParse::Command, kSuccess},
        {"ReadReg", Command(1, kReadRegCmd, Words({0x934, 0xA00})), EParse::Command, kSuccess},
        {"ReadRegWithoutAddress", Command(1, kReadRegCmd, {}), EParse::Malformed, kInvalidParameter},
        {"LengthBeyondTheDatagram", Command(1, kReadRegCmd, Words({0x934}), 1, 4), EParse::Malformed,
         kInvalidParameter},
        {"LengthNotWords", Command(1, kReadRegCmd, {0, 0, 9, 0x34, 0}), EParse::Malformed, kInvalidParameter},
        {"Oversized", oversized, EParse::Malformed, kInvalidParameter},
        {"WriteRegHalfAPair", Command(1, kWriteRegCmd, Words({0xA00})), EParse::Malformed, kInvalidParameter},
        {"WriteReg", Command(1, kWriteRegCmd, Words({0xA00, 2})), EParse::Command, kSuccess},
        {"ReadMem", Command(1, kReadMemCmd, Words({0x200, 512})), EParse::Command, kSuccess},
        {"ReadMemTooMuch", Command(1, kReadMemCmd, Words({0x200, 516})), EParse::Malformed, kInvalidParameter},
        {"ReadMemNothing", Command(1, kReadMemCmd, Words({0x200, 0})), EParse::Malformed, kInvalidParameter},
        {"ReadMemUnalignedAddress", Command(1, kReadMemCmd, Words({0x202, 4})), EParse::Malformed, kBadAlignment},
        {"ReadMemUnalignedCount", Command(1, kReadMemCmd, Words({0x200, 6})), EParse::Malformed, kBadAlignment},
        {"ReadMemShort", Command(1, kReadMemCmd, Words({0x200})), EParse::Malformed, kInvalidParameter},
        {"WriteMem", Command(1, kWriteMemCmd, Words({0xD18, 0x7F000001})), EParse::Command, kSuccess},
        {"WriteMemNoData", Command(1, kWriteMemCmd, Words({0xD18})), EParse::Malformed, kInvalidParameter},
        {"WriteMemUnaligned", Command(1, kWriteMemCmd, Words({0xD1A, 1})), EParse::Malformed, kBadAlignment},
        {"WriteMemTooMuch", Command(1, kWriteMemCmd, std::vector<uint8_t>(4 + 516, 0)), EParse::Malformed,
         kInvalidParameter},
        {"Resend", Command(0, kPacketResendCmd, Words({0x00000007, 3, 9})), EParse::Command, kSuccess},
        {"ResendExtended", Command(kFlagExtendedIds, kPacketResendCmd, Words({0, 3, 9, 0, 7})), EParse::Command,
         kSuccess},
        {"ResendShort", Command(0, kPacketResendCmd, Words({7, 3})), EParse::Malformed, kInvalidParameter},
        {"Unknown", Command(1, 0x0666, {}), EParse::Malformed, kNotImplemented},
        {"Action", Command(1, kActionCmd, Words({1, 2, 3})), EParse::Malformed, kNotImplemented},
    };
}

class Parse : public ::testing::TestWithParam<SCase> {};

TEST_P(Parse, Classifies) {
    const SCase& c = GetParam();
    const SCommand command = ParseCommand(c.datagram);
    EXPECT_EQ(command.kind, c.kind);
    if (c.kind == EParse::Malformed) {
        EXPECT_EQ(command.status, c.status);
    }
    if (c.kind != EParse::Ignore) {
        EXPECT_EQ(command.requestId, Get16(&c.datagram[6]));
    }
}

INSTANTIATE_TEST_SUITE_P(Datagrams, Parse, ::testing::ValuesIn(Cases()),
                         [](const ::testing::TestParamInfo<SCase>& info) { return info.param.name; });

TEST(ParseFields, CarryWhatTheClientSent) {
    SCommand reads = ParseCommand(Command(1, kReadRegCmd, Words({0x934, 0xA00})));
    EXPECT_EQ(reads.addresses, (std::vector<uint32_t>{0x934, 0xA00}));

    SCommand writes = ParseCommand(Command(1, kWriteRegCmd, Words({0xA00, 2, 0xD00, 5000})));
    ASSERT_EQ(writes.writes.size(), 2u);
    EXPECT_EQ(writes.writes[1].address, 0xD00u);
    EXPECT_EQ(writes.writes[1].value, 5000u);

    // Aravis puts the count in the low half of the second word.
    SCommand memory = ParseCommand(Command(1, kReadMemCmd, Words({0x200, 0xABCD0100})));
    EXPECT_EQ(memory.kind, EParse::Command);
    EXPECT_EQ(memory.count, 0x100);

    std::vector<uint8_t> datagram = Command(1, kWriteMemCmd, Words({0xE8, 0x41424300}));
    SCommand data = ParseCommand(datagram);
    EXPECT_EQ(data.address, 0xE8u);
    ASSERT_EQ(data.data.size(), 4u);
    EXPECT_EQ(data.data.data(), datagram.data() + 12);

    SCommand resend = ParseCommand(Command(0, kPacketResendCmd, Words({0x0000BEEF, 0xFF000003, 9})));
    EXPECT_EQ(resend.blockId, 0xBEEFu);
    EXPECT_EQ(resend.firstPacket, 3u); // the top byte is not part of a 24-bit packet id
    EXPECT_EQ(resend.lastPacket, 9u);
    EXPECT_FALSE(resend.AckRequired());

    SCommand extended = ParseCommand(Command(kFlagExtendedIds, kPacketResendCmd, Words({0, 3, 9, 1, 2})));
    EXPECT_EQ(extended.blockId, 0x100000002u);
}

TEST(ParseFields, TrailingBytesBeyondTheLengthAreNotRead) {
    std::vector<uint8_t> datagram = Command(1, kReadRegCmd, Words({0x934}));
    datagram.insert(datagram.end(), {0xDE, 0xAD, 0xBE, 0xEF});
    EXPECT_EQ(ParseCommand(datagram).addresses, (std::vector<uint32_t>{0x934}));
}

TEST(Ack, HasTheAnswerCodeLengthAndId) {
    const uint8_t payload[] = {1, 2, 3, 4};
    const std::vector<uint8_t> ack = BuildAck(kAccessDenied, kWriteRegCmd, 0xBEEF, payload);
    ASSERT_EQ(ack.size(), 12u);
    EXPECT_EQ(Get16(&ack[0]), kAccessDenied);
    EXPECT_EQ(Get16(&ack[2]), kWriteRegCmd + 1);
    EXPECT_EQ(Get16(&ack[4]), 4);
    EXPECT_EQ(Get16(&ack[6]), 0xBEEF);
    EXPECT_EQ(ack[11], 4);
}

} // namespace
