#include <genapi/environment.h>
#include <genapi/gcstring.h>

#include <environment/scopedenvironment.h>
#include <gtest/gtest.h>

#include <set>

namespace {

using GenICam::gcstring;
using GenICam::gcstring_vector;

TEST(GcString, OperationsTheInterfacesUse) {
    gcstring a("Dravik");
    const gcstring b = a;
    a += " Emulation";
    EXPECT_EQ(a, "Dravik Emulation");
    EXPECT_EQ(b, "Dravik");
    EXPECT_NE(a, b);
    EXPECT_EQ(b + " (" + gcstring("0815-0000") + ")", "Dravik (0815-0000)");
    EXPECT_EQ(a.size(), 16u);
    EXPECT_EQ(a.length(), a.size());
    EXPECT_FALSE(a.empty());
    EXPECT_TRUE(gcstring().empty());
    EXPECT_EQ(a.find("Emu"), 7u);
    EXPECT_EQ(a.find("none"), gcstring::npos);
    EXPECT_EQ(a.substr(7, 3), "Emu");
    EXPECT_EQ(a.substr(7), "Emulation");
    EXPECT_LT(gcstring("0815-0000"), gcstring("0815-0001"));
    EXPECT_LT(a.compare(gcstring("Z")), 0);
    EXPECT_EQ(b.compare("Dravik"), 0);
    EXPECT_STREQ(gcstring(nullptr).c_str(), "");
}

TEST(GcString, KeepsEmbeddedBytesAndUtf8) {
    const gcstring text("Gr\xc3\xbc\xc3\x9f" "e");
    EXPECT_EQ(text.size(), 7u);
    EXPECT_EQ(gcstring("a\0b", 3).size(), 3u);
}

TEST(GcStringVector, PushBackIterateAndCopy) {
    gcstring_vector list;
    list.push_back("one");
    list.push_back("two");
    gcstring_vector copy = list;
    copy.push_back("three");
    EXPECT_EQ(list.size(), 2u);
    std::set<gcstring> seen(copy.begin(), copy.end());
    EXPECT_EQ(seen.size(), 3u);
}

TEST(DoesEnvironmentVariableExist, SetEmptyAndUnset) {
    VovEdoTest::ScopedEnvironment env;
    env.Set("VOVEDO_TEST_EXISTS", "");
    EXPECT_TRUE(GenICam::DoesEnvironmentVariableExist("VOVEDO_TEST_EXISTS"));
    env.Set("VOVEDO_TEST_EXISTS", std::string(300, 'x'));
    EXPECT_TRUE(GenICam::DoesEnvironmentVariableExist("VOVEDO_TEST_EXISTS"));
    env.Unset("VOVEDO_TEST_EXISTS");
    EXPECT_FALSE(GenICam::DoesEnvironmentVariableExist("VOVEDO_TEST_EXISTS"));
}

} // namespace
