// Register nodes: byte order, sign, bit fields, floats, strings, raw blocks and addressing.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include <genapitest/inlinenodemap.h>

using namespace GenApi;
using namespace GenICam;
using GenApiTest::CInlineNodeMap;

namespace {

std::string IntReg(const std::string& name, int length, const char* sign, const char* endianess) {
    return "<IntReg Name=\"" + name + "\"><Address>0x100</Address><Length>" + std::to_string(length) +
           "</Length><AccessMode>RW</AccessMode><pPort>Device</pPort><Sign>" + sign + "</Sign><Endianess>" +
           endianess + "</Endianess></IntReg>";
}

struct IntRegCase {
    const char* name;
    int length;
    const char* sign;
    const char* endianess;
    std::string bytes; // at 0x100, in memory order
    int64_t value;
    int64_t min, max;
};

class IntRegDecoding : public ::testing::TestWithParam<IntRegCase> {};

TEST_P(IntRegDecoding, ReadsWritesAndLimits) {
    const IntRegCase& c = GetParam();
    CInlineNodeMap map(IntReg("R", c.length, c.sign, c.endianess));
    map.port.SetBytes(0x100, c.bytes);
    CIntegerPtr r = map.Integer("R");
    EXPECT_EQ(r->GetValue(), c.value);
    EXPECT_EQ(r->GetMin(), c.min);
    EXPECT_EQ(r->GetMax(), c.max);
    // Writing the value back gives the same bytes.
    map.port.SetBytes(0x100, std::string(static_cast<size_t>(c.length), '\0'));
    r->SetValue(c.value);
    for (int i = 0; i < c.length; ++i)
        EXPECT_EQ(map.port.Byte(0x100 + i), static_cast<uint8_t>(c.bytes[static_cast<size_t>(i)])) << "byte " << i;
    EXPECT_EQ(map.port.lastWriteLength, c.length);
}

INSTANTIATE_TEST_SUITE_P(
    Layouts, IntRegDecoding,
    ::testing::Values(
        IntRegCase{"U32Little", 4, "Unsigned", "LittleEndian", std::string("\x78\x56\x34\x12", 4), 0x12345678, 0, 0xffffffff},
        IntRegCase{"U32Big", 4, "Unsigned", "BigEndian", std::string("\x12\x34\x56\x78", 4), 0x12345678, 0, 0xffffffff},
        IntRegCase{"S16Negative", 2, "Signed", "LittleEndian", std::string("\xfe\xff", 2), -2, -32768, 32767},
        IntRegCase{"S8BigNegative", 1, "Signed", "BigEndian", std::string("\x80", 1), -128, -128, 127},
        IntRegCase{"U24", 3, "Unsigned", "LittleEndian", std::string("\x01\x02\x03", 3), 0x030201, 0, 0xffffff},
        IntRegCase{"S64", 8, "Signed", "LittleEndian", std::string("\xff\xff\xff\xff\xff\xff\xff\xff", 8), -1, INT64_MIN,
                   INT64_MAX},
        IntRegCase{"U64Big", 8, "Unsigned", "BigEndian", std::string("\x00\x00\x00\x01\x00\x00\x00\x02", 8),
                   0x0000000100000002, 0, INT64_MAX}),
    [](const ::testing::TestParamInfo<IntRegCase>& info) { return std::string(info.param.name); });

struct FieldCase {
    const char* name;
    const char* bits;      // <Bit> or <LSB>/<MSB> elements
    const char* endianess; // of the 4-byte register
    const char* sign;
    uint32_t registerValue; // as a little-endian number in memory
    int64_t field;
    int64_t min, max;
};

class MaskedIntRegField : public ::testing::TestWithParam<FieldCase> {};

TEST_P(MaskedIntRegField, ReadsTheFieldAndWritesOnlyItsBits) {
    const FieldCase& c = GetParam();
    CInlineNodeMap map(std::string("<MaskedIntReg Name=\"F\"><Address>0x40</Address><Length>4</Length>"
                                   "<AccessMode>RW</AccessMode><pPort>Device</pPort>") +
                       c.bits + "<Sign>" + c.sign + "</Sign><Endianess>" + c.endianess + "</Endianess></MaskedIntReg>");
    map.port.SetU32(0x40, c.registerValue);
    CIntegerPtr f = map.Integer("F");
    EXPECT_EQ(f->GetValue(), c.field);
    EXPECT_EQ(f->GetMin(), c.min);
    EXPECT_EQ(f->GetMax(), c.max);
    f->SetValue(c.min);
    f->SetValue(c.field);
    EXPECT_EQ(map.port.GetU32(0x40), c.registerValue);
}

INSTANTIATE_TEST_SUITE_P(
    Fields, MaskedIntRegField,
    ::testing::Values(
        FieldCase{"SingleBitLittle", "<Bit>3</Bit>", "LittleEndian", "Unsigned", 0xA5A5A5AD, 1, 0, 1},
        FieldCase{"NibbleLittle", "<LSB>4</LSB><MSB>7</MSB>", "LittleEndian", "Unsigned", 0x123456B1, 11, 0, 15},
        FieldCase{"SignedNibble", "<LSB>4</LSB><MSB>7</MSB>", "LittleEndian", "Signed", 0x123456B1, -5, -8, 7},
        // Big-endian numbering: bit 0 is the most significant bit of the register.
        FieldCase{"TopByteBig", "<LSB>7</LSB><MSB>0</MSB>", "BigEndian", "Unsigned", 0x0000009C, 0x9C, 0, 255},
        FieldCase{"WholeRegister", "<LSB>0</LSB><MSB>31</MSB>", "LittleEndian", "Unsigned", 0xDEADBEEF, 0xDEADBEEF, 0,
                  0xffffffff}),
    [](const ::testing::TestParamInfo<FieldCase>& info) { return std::string(info.param.name); });

TEST(FloatReg, SingleAndDoubleInBothByteOrders) {
    CInlineNodeMap map(R"(
<FloatReg Name="Single"><Address>0</Address><Length>4</Length><AccessMode>RW</AccessMode><pPort>Device</pPort><Endianess>BigEndian</Endianess></FloatReg>
<FloatReg Name="Double"><Address>8</Address><Length>8</Length><AccessMode>RW</AccessMode><pPort>Device</pPort></FloatReg>)");
    map.Float("Single")->SetValue(1.5);
    EXPECT_EQ(map.port.Byte(0), 0x3f); // 1.5f = 0x3fc00000, most significant byte first
    EXPECT_EQ(map.port.Byte(1), 0xc0);
    EXPECT_DOUBLE_EQ(map.Float("Single")->GetValue(), 1.5);
    map.Float("Double")->SetValue(-2.25e100);
    EXPECT_DOUBLE_EQ(map.Float("Double")->GetValue(), -2.25e100);
    EXPECT_EQ(map.Float("Single")->GetMax(), 3.4028234663852886e38);
}

TEST(StringReg, TerminatedPaddedAndFullLength) {
    CInlineNodeMap map(R"(
<StringReg Name="S"><Address>0x48</Address><Length>4</Length><AccessMode>RW</AccessMode><pPort>Device</pPort></StringReg>)");
    CStringPtr s = map.String("S");
    EXPECT_EQ(s->GetMaxLength(), 4);
    s->SetValue("ab");
    EXPECT_EQ(map.port.Byte(0x48 + 2), 0);
    EXPECT_EQ(s->GetValue(), "ab");
    // Exactly Length characters are stored without a terminator and read back whole.
    s->SetValue("Toto");
    EXPECT_EQ(map.port.Byte(0x48 + 3), 'o');
    map.Node("S")->InvalidateNode();
    EXPECT_EQ(s->GetValue(), "Toto");
    EXPECT_THROW(s->SetValue("Totos"), OutOfRangeException);
    EXPECT_EQ(s->GetValue(), "Toto");
}

TEST(Register, BlockGetSetAndTextForm) {
    CInlineNodeMap map(R"(
<Register Name="Block"><Address>0x10</Address><Length>4</Length><AccessMode>RW</AccessMode><pPort>Device</pPort></Register>)");
    CRegisterPtr r = map.Register("Block");
    EXPECT_EQ(r->GetAddress(), 0x10);
    EXPECT_EQ(r->GetLength(), 4);
    const uint8_t in[2] = {0xAB, 0xCD};
    r->Set(in, 2); // shorter data is zero-padded
    uint8_t out[6];
    std::memset(out, 0x55, sizeof out);
    r->Get(out, 6); // a longer buffer gets a zeroed tail
    EXPECT_EQ(out[0], 0xAB);
    EXPECT_EQ(out[1], 0xCD);
    EXPECT_EQ(out[2], 0);
    EXPECT_EQ(out[5], 0);
    EXPECT_EQ(r->ToString(), "0xabcd0000");
    r->FromString("0x01020304");
    EXPECT_EQ(map.port.GetU32(0x10), 0x04030201u);
    uint8_t small[2];
    EXPECT_THROW(r->Get(small, 2), OutOfRangeException);
    uint8_t big[5] = {};
    EXPECT_THROW(r->Set(big, 5), OutOfRangeException);
}

TEST(RegisterAddress, SumsAddressPointersIndexesAndEmbeddedFormulas) {
    CInlineNodeMap map(R"(
<Integer Name="Base"><Value>20</Value></Integer>
<Integer Name="Index"><Value>5</Value></Integer>
<Integer Name="Lane"><Value>2</Value></Integer>
<IntReg Name="R"><Address>100</Address><pAddress>Base</pAddress>
  <IntSwissKnife><pVariable Name="I">Lane</pVariable><Formula>I*10000</Formula></IntSwissKnife>
  <pIndex Offset="1000">Index</pIndex><Length>4</Length><AccessMode>RW</AccessMode><pPort>Device</pPort></IntReg>)");
    map.Integer("R")->SetValue(1);
    EXPECT_EQ(map.port.lastWriteAddress, 100 + 20 + 5 * 1000 + 2 * 10000);
    map.Integer("Index")->SetValue(6);
    map.Integer("R")->SetValue(1);
    EXPECT_EQ(map.port.lastWriteAddress, 100 + 20 + 6 * 1000 + 2 * 10000);
}

} // namespace

// Lengths that are not constants: <pLength> names another node.

// The device behind Len (0xF00, uncached) shows the next of a list of lengths each time it is
// read, as if it changed between two reads; an access that took the length twice would see two.
class CShiftingLengthPort : public GenApiTest::CFakeRegisterPort {
public:
    static constexpr int64_t kLengthAddress = 0xF00;
    std::vector<uint32_t> lengths;
    int lengthReads = 0;

    void Read(void* buffer, int64_t address, int64_t length) override {
        if (address != kLengthAddress) return CFakeRegisterPort::Read(buffer, address, length);
        uint32_t v = lengths[static_cast<size_t>(lengthReads++) % lengths.size()];
        std::memset(buffer, 0, static_cast<size_t>(length));
        std::memcpy(buffer, &v, std::min<size_t>(sizeof v, static_cast<size_t>(length)));
    }
};

const char* kLengthRegisters = R"(
<IntReg Name="Len"><Address>0xF00</Address><Length>4</Length><AccessMode>RO</AccessMode><pPort>Device</pPort><Cachable>NoCache</Cachable></IntReg>
<Register Name="Block"><Address>0x100</Address><pLength>Len</pLength><AccessMode>RW</AccessMode><pPort>Device</pPort></Register>
<StringReg Name="Text"><Address>0x200</Address><pLength>Len</pLength><AccessMode>RW</AccessMode><pPort>Device</pPort></StringReg>
<IntReg Name="Int"><Address>0x300</Address><pLength>Len</pLength><AccessMode>RW</AccessMode><pPort>Device</pPort></IntReg>
<MaskedIntReg Name="Field"><Address>0x400</Address><pLength>Len</pLength><AccessMode>RW</AccessMode><pPort>Device</pPort><LSB>0</LSB><MSB>7</MSB></MaskedIntReg>
<FloatReg Name="Real"><Address>0x500</Address><pLength>Len</pLength><AccessMode>RW</AccessMode><pPort>Device</pPort></FloatReg>)";

// Those registers on a port whose length register hands out the given lengths.
struct CLengthRegisters {
    explicit CLengthRegisters(std::vector<uint32_t> lengths) {
        port.lengths = std::move(lengths);
        port.fill = 'x';
        map.Map()->Connect(&port, "Device");
    }
    CShiftingLengthPort port; // outlives the map
    CInlineNodeMap map{kLengthRegisters, false};
};

struct ShiftingCase {
    const char* name;
    std::vector<uint32_t> lengths; // handed out in turn
    // One access; checks what reached the port and what came back.
    void (*access)(CInlineNodeMap& map, CShiftingLengthPort& port);
};

void PrintTo(const ShiftingCase& c, std::ostream* out) { *out << c.name; }

class ShiftingLength : public ::testing::TestWithParam<ShiftingCase> {};

TEST_P(ShiftingLength, IsTakenOnceAndSizesEveryCopy) {
    const ShiftingCase& c = GetParam();
    CLengthRegisters r(c.lengths);
    c.access(r.map, r.port);
    EXPECT_EQ(r.port.lengthReads, 1);
}

INSTANTIATE_TEST_SUITE_P(
    Accesses, ShiftingLength,
    ::testing::Values(
        ShiftingCase{"RegisterToString", {8, 4},
                     [](CInlineNodeMap& map, CShiftingLengthPort&) {
                         EXPECT_EQ(map.Register("Block")->ToString(), "0x7878787878787878");
                     }},
        ShiftingCase{"RegisterGet", {8, 4},
                     [](CInlineNodeMap& map, CShiftingLengthPort&) {
                         uint8_t out[16];
                         std::memset(out, 0x55, sizeof out);
                         map.Register("Block")->Get(out, sizeof out);
                         EXPECT_EQ(std::string(out, out + 16), std::string(8, 'x') + std::string(8, '\0'));
                     }},
        ShiftingCase{"RegisterSet", {4, 8},
                     [](CInlineNodeMap& map, CShiftingLengthPort& port) {
                         const uint8_t in[4] = {1, 2, 3, 4};
                         map.Register("Block")->Set(in, sizeof in);
                         EXPECT_EQ(port.lastWriteLength, 4);
                     }},
        ShiftingCase{"StringGet", {8, 4},
                     [](CInlineNodeMap& map, CShiftingLengthPort&) {
                         EXPECT_EQ(map.String("Text")->GetValue(), "xxxxxxxx");
                     }},
        ShiftingCase{"StringSet", {4, 8},
                     [](CInlineNodeMap& map, CShiftingLengthPort& port) {
                         map.String("Text")->SetValue("abcd");
                         EXPECT_EQ(port.lastWriteLength, 4);
                         EXPECT_EQ(port.GetU32(0x200), 0x64636261u);
                     }},
        ShiftingCase{"IntGetOneByte", {1, 8},
                     [](CInlineNodeMap& map, CShiftingLengthPort&) {
                         CIntegerPtr r = map.Integer("Int");
                         EXPECT_EQ(r->GetValue(), 'x');
                     }},
        ShiftingCase{"IntSetTwoBytes", {2, 8},
                     [](CInlineNodeMap& map, CShiftingLengthPort& port) {
                         map.Integer("Int")->SetValue(0x1234, false);
                         EXPECT_EQ(port.lastWriteLength, 2);
                         EXPECT_EQ(port.GetLE(0x300, 2), 0x1234u);
                     }},
        ShiftingCase{"FieldSetOneByte", {1, 8},
                     [](CInlineNodeMap& map, CShiftingLengthPort& port) {
                         map.Integer("Field")->SetValue(0x5a, false);
                         EXPECT_EQ(port.lastWriteLength, 1);
                         EXPECT_EQ(port.Byte(0x400), 0x5a);
                     }},
        ShiftingCase{"FloatGetDouble", {8, 4},
                     [](CInlineNodeMap& map, CShiftingLengthPort& port) {
                         double d = -2.5;
                         port.SetBytes(0x500, std::string(reinterpret_cast<const char*>(&d), sizeof d));
                         EXPECT_EQ(map.Float("Real")->GetValue(), -2.5);
                     }}),
    [](const ::testing::TestParamInfo<ShiftingCase>& info) { return std::string(info.param.name); });

struct BadLengthCase {
    const char* name;
    const char* node;
    uint32_t length;
};

void PrintTo(const BadLengthCase& c, std::ostream* out) { *out << c.name; }

class LengthOutsideTheType : public ::testing::TestWithParam<BadLengthCase> {};

TEST_P(LengthOutsideTheType, IsRefusedNamingTheNode) {
    const BadLengthCase& c = GetParam();
    CLengthRegisters r({c.length});
    CValuePtr value = r.map.Value(c.node);
    for (int write = 0; write < 2; ++write) {
        try {
            if (write)
                value->FromString("01");
            else
                value->ToString();
            ADD_FAILURE() << (write ? "write" : "read") << " accepted";
        } catch (const GenericException& e) {
            EXPECT_NE(std::string(e.GetDescription()).find(std::string("[") + c.node + "]"), std::string::npos)
                << e.GetDescription();
        }
    }
    EXPECT_EQ(r.port.writes, 0);
}

INSTANTIATE_TEST_SUITE_P(
    Lengths, LengthOutsideTheType,
    ::testing::Values(BadLengthCase{"IntNine", "Int", 9}, BadLengthCase{"IntZero", "Int", 0},
                      BadLengthCase{"FieldZero", "Field", 0},
                      BadLengthCase{"FloatTwo", "Real", 2}, BadLengthCase{"FloatSixteen", "Real", 16},
                      BadLengthCase{"StringZero", "Text", 0}, BadLengthCase{"BlockHuge", "Block", 0x7fffffff}),
    [](const ::testing::TestParamInfo<BadLengthCase>& info) { return std::string(info.param.name); });

TEST(MaskedIntRegLength, BitsMustLieInsideTheLengthOfEachAccess) {
    CInlineNodeMap map(R"(
<Integer Name="Len"><Value>1</Value></Integer>
<MaskedIntReg Name="F"><Address>0</Address><pLength>Len</pLength><AccessMode>RW</AccessMode><pPort>Device</pPort><Endianess>BigEndian</Endianess><LSB>15</LSB><MSB>8</MSB></MaskedIntReg>)");
    EXPECT_THROW(map.Integer("F")->GetValue(), GenericException);
    // Two bytes: big-endian bits 8..15 are the second byte.
    map.Integer("Len")->SetValue(2);
    map.port.SetBytes(0, std::string("\x12\x34", 2));
    EXPECT_EQ(map.Integer("F")->GetValue(), 0x34);
    EXPECT_EQ(map.Integer("F")->GetMax(), 255);
}
