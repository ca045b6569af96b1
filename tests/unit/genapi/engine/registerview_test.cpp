// The raw-byte IRegister view of register-backed value nodes: every kind offers it beside its own
// value interface, over the same bytes, access checks, cache and change handling.

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include <genapitest/inlinenodemap.h>

using namespace GenApi;
using namespace GenICam;
using GenApiTest::CInlineNodeMap;

namespace {

struct ViewCase {
    const char* name;
    const char* element;
    const char* extra; // kind-specific elements
    int64_t address;
    int64_t length;
    EInterfaceType principal;
    bool writeThrough;   // the kind's default caching
    std::string bytes;   // written raw, Length bytes in memory order
    const char* text;    // the node's own value of those bytes
};

std::string Body(const ViewCase& c, const char* access) {
    return std::string("<") + c.element + " Name=\"R\"><Address>" + std::to_string(c.address) + "</Address><Length>" +
           std::to_string(c.length) + "</Length><AccessMode>" + access + "</AccessMode><pPort>Device</pPort>" + c.extra +
           "</" + c.element + ">";
}

std::vector<uint8_t> Bytes(const std::string& s) { return std::vector<uint8_t>(s.begin(), s.end()); }

class RegisterView : public ::testing::TestWithParam<ViewCase> {
protected:
    const ViewCase& c = GetParam();
};

TEST_P(RegisterView, IsOfferedBesideThePrincipalInterface) {
    CInlineNodeMap map(Body(c, "RW"));
    INode* node = map.Node("R");
    CRegisterPtr reg = node;
    ASSERT_TRUE(reg.IsValid());
    EXPECT_EQ(node->GetPrincipalInterfaceType(), c.principal);
    EXPECT_EQ(reg->GetAddress(), c.address);
    EXPECT_EQ(reg->GetLength(), c.length);
    // One node: the value interface is still unambiguous, and both views lead to it.
    CValuePtr value = node;
    ASSERT_TRUE(value.IsValid());
    EXPECT_TRUE(reg == value);
    EXPECT_EQ(reg->GetNode(), node);
    EXPECT_EQ(reg->GetAccessMode(), RW);
}

TEST_P(RegisterView, RawWriteIsWhatTheValueReads) {
    CInlineNodeMap map(Body(c, "RW"));
    CRegisterPtr reg = map.Register("R");
    CValuePtr value = map.Value("R");
    value->ToString(); // fills the cache the raw write must invalidate
    std::vector<uint8_t> bytes = Bytes(c.bytes);
    reg->Set(bytes.data(), c.length);
    EXPECT_EQ(map.port.lastWriteAddress, c.address);
    EXPECT_EQ(map.port.lastWriteLength, c.length);
    for (int64_t i = 0; i < c.length; ++i) EXPECT_EQ(map.port.Byte(c.address + i), bytes[static_cast<size_t>(i)]) << i;
    EXPECT_EQ(value->ToString().str(), c.text);

    // And the other way: a value written through the node reads back as the same bytes.
    map.port.SetBytes(c.address, std::string(static_cast<size_t>(c.length), '\0'));
    value->FromString(c.text);
    std::vector<uint8_t> back(static_cast<size_t>(c.length), 0xee);
    reg->Get(back.data(), c.length, false, true);
    EXPECT_EQ(back, bytes);
}

TEST_P(RegisterView, SharesTheNodesCache) {
    CInlineNodeMap map(Body(c, "RW"));
    map.port.SetBytes(c.address, c.bytes);
    CRegisterPtr reg = map.Register("R");
    CValuePtr value = map.Value("R");
    EXPECT_FALSE(value->IsValueCacheValid());
    std::vector<uint8_t> got(static_cast<size_t>(c.length));
    reg->Get(got.data(), c.length);
    EXPECT_EQ(got, Bytes(c.bytes));
    EXPECT_TRUE(value->IsValueCacheValid());
    int reads = map.port.reads;
    EXPECT_EQ(value->ToString().str(), c.text);
    reg->Get(got.data(), c.length);
    EXPECT_EQ(map.port.reads, reads) << "served from the cache the raw read filled";
    reg->Get(got.data(), c.length, false, true);
    EXPECT_EQ(map.port.reads, reads + 1) << "IgnoreCache reads the device";
    reg->Get(got.data(), c.length, true);
    EXPECT_EQ(map.port.reads, reads + 2) << "Verify reads the device";

    // A raw write keeps its bytes only where the kind caches what it writes.
    std::vector<uint8_t> bytes = Bytes(c.bytes);
    reg->Set(bytes.data(), c.length);
    EXPECT_EQ(value->IsValueCacheValid(), c.writeThrough);
    map.Node("R")->InvalidateNode();
    EXPECT_FALSE(value->IsValueCacheValid());
    reads = map.port.reads;
    reg->Get(got.data(), c.length);
    EXPECT_EQ(map.port.reads, reads + 1);
}

TEST_P(RegisterView, ChecksAccessLikeTheValue) {
    std::vector<uint8_t> bytes = Bytes(c.bytes);
    {
        CInlineNodeMap map(Body(c, "RO"));
        CRegisterPtr reg = map.Register("R");
        EXPECT_THROW(reg->Set(bytes.data(), c.length), AccessException);
        EXPECT_EQ(map.port.writes, 0);
        EXPECT_NO_THROW(reg->Get(bytes.data(), c.length));
    }
    {
        CInlineNodeMap map(Body(c, "WO"));
        CRegisterPtr reg = map.Register("R");
        EXPECT_THROW(reg->Get(bytes.data(), c.length), AccessException);
        EXPECT_EQ(map.port.reads, 0);
        EXPECT_NO_THROW(reg->Set(bytes.data(), c.length));
    }
    {
        CInlineNodeMap map(Body(c, "RW"), false);
        EXPECT_EQ(map.Register("R")->GetAccessMode(), NI) << "no port connected";
        EXPECT_THROW(map.Register("R")->Get(bytes.data(), c.length), AccessException);
    }
}

TEST_P(RegisterView, BufferLengths) {
    CInlineNodeMap map(Body(c, "RW"));
    map.port.SetBytes(c.address, c.bytes);
    CRegisterPtr reg = map.Register("R");
    std::vector<uint8_t> buffer(static_cast<size_t>(c.length) + 3, 0xee);
    EXPECT_THROW(reg->Set(buffer.data(), c.length + 1), OutOfRangeException);
    EXPECT_THROW(reg->Get(buffer.data(), c.length - 1), OutOfRangeException);
    EXPECT_THROW(reg->Get(nullptr, c.length), OutOfRangeException);
    EXPECT_EQ(map.port.writes, 0);
    // A longer buffer gets the register and zeros after it.
    reg->Get(buffer.data(), c.length + 3);
    std::vector<uint8_t> expected = Bytes(c.bytes);
    expected.resize(expected.size() + 3, 0);
    EXPECT_EQ(buffer, expected);
    // Fewer bytes are written zero-padded to the whole register.
    uint8_t one = 0x7f;
    reg->Set(&one, 1);
    EXPECT_EQ(map.port.lastWriteLength, c.length);
    EXPECT_EQ(map.port.Byte(c.address), 0x7f);
    for (int64_t i = 1; i < c.length; ++i) EXPECT_EQ(map.port.Byte(c.address + i), 0) << i;
}

int g_fired = 0;
void OnChange(INode*) { ++g_fired; }

TEST_P(RegisterView, RawWriteFiresTheNodesCallbacks) {
    CInlineNodeMap map(Body(c, "RW"));
    g_fired = 0;
    CallbackHandleType handle = Register(map.Node("R"), &OnChange);
    std::vector<uint8_t> bytes = Bytes(c.bytes);
    map.Register("R")->Set(bytes.data(), c.length);
    EXPECT_EQ(g_fired, 1);
    EXPECT_TRUE(Deregister(handle));
}

INSTANTIATE_TEST_SUITE_P(
    Kinds, RegisterView,
    ::testing::Values(
        ViewCase{"IntReg", "IntReg", "<Sign>Signed</Sign><Endianess>BigEndian</Endianess>", 0x120, 4, intfIInteger, true,
                 std::string("\xff\xff\xff\xfe", 4), "-2"},
        ViewCase{"MaskedIntReg", "MaskedIntReg", "<LSB>8</LSB><MSB>15</MSB>", 0x240, 4, intfIInteger, true,
                 std::string("\x00\x2a\x00\x00", 4), "42"},
        ViewCase{"FloatReg", "FloatReg", "<Endianess>LittleEndian</Endianess>", 0x360, 4, intfIFloat, false,
                 std::string("\x00\x00\xc0\x3f", 4), "1.5"},
        ViewCase{"StringReg", "StringReg", "", 0x480, 8, intfIString, true, std::string("abc\0\0\0\0\0", 8), "abc"}),
    [](const ::testing::TestParamInfo<ViewCase>& info) { return std::string(info.param.name); });

} // namespace
