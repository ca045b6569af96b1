// Who may talk to the viewer: the Host header a request names it by, and the token.

#include <ostream>
#include <set>
#include <string>

#include <gtest/gtest.h>

#include "viewsecurity.h"

using namespace KelvoView;

namespace {

struct HostCase {
    const char* name;
    std::string host;
    bool allowed;
};

void PrintTo(const HostCase& c, std::ostream* os) {
    *os << c.name;
}

class HostTest : public ::testing::TestWithParam<HostCase> {};

TEST_P(HostTest, OnlyAddressesLocalhostAndGivenNamesPass) {
    EXPECT_EQ(IsAllowedHost(GetParam().host, {"camera-box"}), GetParam().allowed) << GetParam().host;
}

INSTANTIATE_TEST_SUITE_P(
    View, HostTest,
    ::testing::Values(
        HostCase{"Loopback", "127.0.0.1:8080", true}, HostCase{"LoopbackWithoutPort", "127.0.0.1", true},
        HostCase{"OtherAddress", "192.0.2.7:8080", true}, HostCase{"Localhost", "localhost:8080", true},
        HostCase{"LocalhostInCapitals", "LocalHost:8080", true}, HostCase{"Ipv6Loopback", "[::1]:8080", true},
        HostCase{"Ipv6WithoutPort", "[::1]", true}, HostCase{"GivenName", "Camera-Box:8080", true},
        HostCase{"ForeignName", "attacker.example:8080", false},
        HostCase{"RebindingLookalike", "127.0.0.1.attacker.example", false},
        HostCase{"LocalhostLookalike", "localhost.attacker.example:8080", false},
        HostCase{"GivenNameAsSuffix", "evil-camera-box", false}, HostCase{"Empty", "", false},
        HostCase{"PortOnly", ":8080", false}, HostCase{"PortNotANumber", "localhost:80x", false},
        HostCase{"PortTooLong", "localhost:123456", false}, HostCase{"EmptyPort", "localhost:", false},
        HostCase{"ShortFormAddress", "127.1:8080", false}, HostCase{"HexAddress", "0x7f000001:8080", false},
        HostCase{"Ipv6Unclosed", "[::1:8080", false}, HostCase{"Ipv6Garbage", "[attacker]:8080", false},
        HostCase{"Ipv6TrailingText", "[::1]x", false}, HostCase{"UserInfo", "user@127.0.0.1:8080", false},
        HostCase{"EmbeddedZero", std::string("localhost\0.attacker.example", 27), false},
        HostCase{"EmbeddedZeroAfterAddress", std::string("127.0.0.1\0.attacker.example", 27), false},
        HostCase{"Space", "127.0.0.1 attacker.example", false}),
    [](const ::testing::TestParamInfo<HostCase>& info) { return info.param.name; });

TEST(TokenTest, OnlyTheSameTokenMatches) {
    const std::string token = NewToken();
    EXPECT_TRUE(TokenMatches(token, token));
    std::string changed = token;
    changed.back() = changed.back() == '0' ? '1' : '0';
    EXPECT_FALSE(TokenMatches(changed, token));
    EXPECT_FALSE(TokenMatches(token.substr(1), token));
    EXPECT_FALSE(TokenMatches(token + "0", token));
    EXPECT_FALSE(TokenMatches("", token));
    EXPECT_FALSE(TokenMatches("", ""));
}

TEST(TokenTest, TokensAre128RandomBitsInHex) {
    std::set<std::string> seen;
    for (int i = 0; i < 16; ++i) {
        const std::string token = NewToken();
        ASSERT_EQ(token.size(), 32u);
        EXPECT_EQ(token.find_first_not_of("0123456789abcdef"), std::string::npos) << token;
        seen.insert(token);
    }
    EXPECT_EQ(seen.size(), 16u);
}

}  // namespace
