#include <os/environment.h>

#include <ostream>
#include <string>

#include <gtest/gtest.h>

#include <environment/scopedenvironment.h>

namespace {

constexpr const char* kName = "VOVEDO_OS_TEST_VARIABLE";

struct LengthCase {
    const char* name;
    size_t length;
    bool usable;
};

// Failure messages name the case instead of dumping its bytes.
void PrintTo(const LengthCase& c, std::ostream* os) {
    *os << c.name;
}

class BoundedLength : public ::testing::TestWithParam<LengthCase> {};

// A 256-byte buffer holds 255 bytes and the terminating zero: anything longer must be refused
// whole, never handed back cut to 255 bytes.
TEST_P(BoundedLength, UsableOnlyBelowTheBufferSize) {
    const LengthCase& c = GetParam();
    const std::string value(c.length, 'v');
    VovEdoTest::ScopedEnvironment env(kName, value);

    const auto bounded = KelvoOs::GetEnvironmentVariableBounded(kName);
    if (c.usable) {
        ASSERT_TRUE(bounded.has_value());
        EXPECT_EQ(*bounded, value);
    } else {
        EXPECT_FALSE(bounded.has_value());
    }
    // The full read is not bounded, and the variable exists either way.
    const auto full = KelvoOs::GetEnvironmentVariableFull(kName);
    ASSERT_TRUE(full.has_value());
    EXPECT_EQ(*full, value);
    EXPECT_TRUE(KelvoOs::EnvironmentVariableExists(kName));
}

INSTANTIATE_TEST_SUITE_P(Environment, BoundedLength,
                         ::testing::Values(LengthCase{"Empty", 0, true}, LengthCase{"OneByte", 1, true},
                                           LengthCase{"Longest255", 255, true},
                                           LengthCase{"BufferSize256", 256, false},
                                           LengthCase{"Long257", 257, false}, LengthCase{"Long4096", 4096, false}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(Environment, UnsetVariableHasNoValue) {
    VovEdoTest::ScopedEnvironment env;
    env.Unset(kName);
    EXPECT_FALSE(KelvoOs::GetEnvironmentVariableBounded(kName).has_value());
    EXPECT_FALSE(KelvoOs::GetEnvironmentVariableFull(kName).has_value());
    EXPECT_FALSE(KelvoOs::EnvironmentVariableExists(kName));
}

TEST(Environment, EmptyValueExists) {
    VovEdoTest::ScopedEnvironment env(kName, "");
    EXPECT_TRUE(KelvoOs::EnvironmentVariableExists(kName));
    EXPECT_EQ(KelvoOs::GetEnvironmentVariableBounded(kName), std::string());
}

TEST(Environment, MultiByteValueIsCountedInBytes) {
    // 128 two-byte characters are 256 bytes, though only 128 characters.
    std::string value;
    for (int i = 0; i < 128; ++i)
        value += "\xC3\xA4";
    VovEdoTest::ScopedEnvironment env(kName, value);
    EXPECT_FALSE(KelvoOs::GetEnvironmentVariableBounded(kName).has_value());
    EXPECT_EQ(KelvoOs::GetEnvironmentVariableFull(kName), value);
}

TEST(Environment, SetAndRemove) {
    VovEdoTest::ScopedEnvironment env;
    env.Unset(kName); // restores whatever was there before
    ASSERT_TRUE(KelvoOs::SetEnvironmentVariable(kName, "abc"));
    EXPECT_EQ(KelvoOs::GetEnvironmentVariableBounded(kName), std::string("abc"));
    ASSERT_TRUE(KelvoOs::SetEnvironmentVariable(kName, nullptr));
    EXPECT_FALSE(KelvoOs::EnvironmentVariableExists(kName));
}

TEST(Environment, InvalidNamesAreRefused) {
    EXPECT_FALSE(KelvoOs::SetEnvironmentVariable(nullptr, "x"));
    EXPECT_FALSE(KelvoOs::SetEnvironmentVariable("", "x"));
    EXPECT_FALSE(KelvoOs::SetEnvironmentVariable("A=B", "x"));
    EXPECT_FALSE(KelvoOs::EnvironmentVariableExists(nullptr));
    EXPECT_FALSE(KelvoOs::GetEnvironmentVariableBounded(nullptr).has_value());
    EXPECT_FALSE(KelvoOs::GetEnvironmentVariableFull("").has_value());
}

TEST(ScopedEnvironment, RestoresOldValueAndRemovesNewVariables) {
    const std::string other = std::string(kName) + "_OTHER";
    ::setenv(kName, "before", 1);
    ::unsetenv(other.c_str());
    {
        VovEdoTest::ScopedEnvironment env;
        env.Set(kName, "first");
        env.Set(kName, "second"); // the value from before the first change is what comes back
        env.Set(other, "new");
        env.Unset(kName);
        EXPECT_EQ(std::getenv(kName), nullptr);
        EXPECT_STREQ(std::getenv(other.c_str()), "new");
    }
    EXPECT_STREQ(std::getenv(kName), "before");
    EXPECT_EQ(std::getenv(other.c_str()), nullptr);
    ::unsetenv(kName);
}

} // namespace
