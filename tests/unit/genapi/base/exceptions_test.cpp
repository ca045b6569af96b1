#include <genapi/exceptions.h>

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

using namespace GenICam;

constexpr const char* kSource = "kelvotl_vovedo/kelvovovedodevice";

template <class E>
E Catch(void (*thrower)()) {
    try {
        thrower();
    } catch (const E& e) {
        return e;
    }
    ADD_FAILURE() << "nothing was thrown";
    return E("", "", 0);
}

TEST(GenericException, CarriesDescriptionSourceLineAndType) {
    const auto e = Catch<OutOfRangeException>(
        [] { GC_THROW(OutOfRangeException, kSource, "Value %d out of range %d..%d", 5000, 1, 4096); });
    EXPECT_STREQ(e.GetDescription(), "Value 5000 out of range 1..4096");
    EXPECT_STREQ(e.GetSourceFileName(), kSource);
    EXPECT_GT(e.GetSourceLine(), 0u);
    EXPECT_STREQ(e.GetExceptionType(), "OutOfRangeException");
    const std::string what = e.what();
    EXPECT_EQ(what, "Value 5000 out of range 1..4096 : OutOfRangeException thrown in " + std::string(kSource) +
                        ", line " + std::to_string(e.GetSourceLine()));
}

TEST(GenericException, EveryTypeIsCaughtAsGenericAndAsStdException) {
    struct Case {
        void (*thrower)();
        const char* type;
    };
    const Case cases[] = {
        {[] { GC_THROW(RuntimeException, kSource, "x"); }, "RuntimeException"},
        {[] { GC_THROW(LogicalErrorException, kSource, "x"); }, "LogicalErrorException"},
        {[] { GC_THROW(OutOfRangeException, kSource, "x"); }, "OutOfRangeException"},
        {[] { GC_THROW(AccessException, kSource, "x"); }, "AccessException"},
        {[] { GC_THROW(InvalidArgumentException, kSource, "x"); }, "InvalidArgumentException"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.type);
        try {
            c.thrower();
            ADD_FAILURE() << "nothing was thrown";
        } catch (const GenericException& e) {
            EXPECT_STREQ(e.GetExceptionType(), c.type);
            const std::exception& base = e;
            EXPECT_NE(std::strstr(base.what(), c.type), nullptr);
        }
    }
}

// The description is formatted into at most 255 characters: longer text is cut, never overflows.
TEST(GenericException, DescriptionIsTruncatedAt255Characters) {
    struct Case {
        size_t length;
        size_t expected;
    };
    for (const Case c : {Case{254, 254}, Case{255, 255}, Case{256, 255}, Case{10000, 255}}) {
        SCOPED_TRACE(c.length);
        const std::string long_text(c.length, 'a');
        try {
            ThrowException<RuntimeException>(kSource, 7, "%s", long_text.c_str());
        } catch (const RuntimeException& e) {
            EXPECT_EQ(std::strlen(e.GetDescription()), c.expected);
            EXPECT_EQ(std::string(e.GetDescription()), long_text.substr(0, c.expected));
        }
    }
}

TEST(GenericException, ConstructedDirectlyWithLongTextIsTruncatedToo) {
    const std::string text(400, 'b');
    const RuntimeException e(text.c_str(), kSource, 1);
    EXPECT_EQ(std::strlen(e.GetDescription()), 255u);
    const GenericException nulls(nullptr, nullptr, 0, nullptr);
    EXPECT_STREQ(nulls.GetDescription(), "");
    EXPECT_STREQ(nulls.GetExceptionType(), "GenericException");
}

// A caller's text with '%' in it is never used as a format.
TEST(GenericException, TextThrowUsesTheCallersTextVerbatim) {
    try {
        ThrowExceptionText<AccessException>(kSource, 3, "100%s done %n %d");
    } catch (const AccessException& e) {
        EXPECT_STREQ(e.GetDescription(), "100%s done %n %d");
        EXPECT_EQ(e.GetSourceLine(), 3u);
    }
}

TEST(FormatDescription, FormatsAndTruncates) {
    EXPECT_EQ(FormatDescription("%s-%d", "a", 42), "a-42");
    EXPECT_EQ(FormatDescription(nullptr), "");
    EXPECT_EQ(FormatDescription("%s", std::string(300, 'c').c_str()).size(), 255u);
}

} // namespace
