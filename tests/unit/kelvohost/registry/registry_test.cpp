#include <kelvo/configfileregistry.h>

#include <gtest/gtest.h>

namespace {

using Kelvo::CBinding;
using Kelvo::CConfigFileRegistry;
using Kelvo::CDeviceInfo;

CDeviceInfo Camera(const char* deviceClass, const char* serial) {
    CDeviceInfo info;
    info.SetDeviceClass(deviceClass);
    info.SetSerialNumber(serial);
    return info;
}

CBinding FileOnly(const char* path) {
    CBinding binding;
    binding.SetDownload(false);
    binding.SetXmlFile(path);
    return binding;
}

// Every test leaves the process-wide registry empty for the next one.
class Registry : public ::testing::Test {
protected:
    void SetUp() override { registry().RemoveAllBindings(); }
    void TearDown() override { registry().RemoveAllBindings(); }
    static CConfigFileRegistry& registry() { return CConfigFileRegistry::GetInstance(); }
};

TEST_F(Registry, DefaultBindingDownloadsOnly) {
    const CBinding binding = registry().GetXmlFileBinding(Camera("DravikVovEdo", "0815-0000"));
    EXPECT_TRUE(binding.GetDownload());
    EXPECT_FALSE(binding.HasXmlFile());
    EXPECT_EQ(binding.GetXmlFile(), "");
    EXPECT_FALSE(binding.HasExtensionFiles());
    EXPECT_TRUE(binding.GetExtensionFiles().empty());
}

TEST_F(Registry, SerialNumberAndDeviceClassRules) {
    registry().AddBindingForDeviceClass("DravikVovEdo", FileOnly("class.xml"));
    CBinding extended;
    extended.AddExtensionFile("a.xml");
    extended.AddExtensionFile("b.xml");
    registry().AddBindingForSerialNumber("0815-0001", extended);

    const CBinding byClass = registry().GetXmlFileBinding(Camera("DravikVovEdo", "0815-0000"));
    EXPECT_FALSE(byClass.GetDownload());
    EXPECT_EQ(byClass.GetXmlFile(), "class.xml");

    const CBinding bySerial = registry().GetXmlFileBinding(Camera("DravikVovEdo", "0815-0001"));
    EXPECT_TRUE(bySerial.GetDownload());
    EXPECT_FALSE(bySerial.HasXmlFile());
    EXPECT_EQ(bySerial.GetExtensionFiles(), (Kelvo::gcstring_vector{"a.xml", "b.xml"}));

    EXPECT_TRUE(registry().GetXmlFileBinding(Camera("Other", "0815-0000")).GetDownload());
    EXPECT_TRUE(registry().GetXmlFileBinding(CDeviceInfo()).GetDownload()) << "no property, no match";
}

TEST_F(Registry, LatestMatchingRuleWinsAndRemovalRestores) {
    const auto first = registry().AddBindingForDeviceClass("DravikVovEdo", FileOnly("first.xml"));
    const auto second = registry().AddBinding(
        [](const CDeviceInfo& info) { return info.GetSerialNumber().find("0815-") == 0; }, FileOnly("second.xml"));
    EXPECT_NE(first, 0u);
    EXPECT_NE(first, second);
    const CDeviceInfo camera = Camera("DravikVovEdo", "0815-0003");
    EXPECT_EQ(registry().GetXmlFileBinding(camera).GetXmlFile(), "second.xml");

    EXPECT_TRUE(registry().RemoveBinding(second));
    EXPECT_FALSE(registry().RemoveBinding(second));
    EXPECT_EQ(registry().GetXmlFileBinding(camera).GetXmlFile(), "first.xml");
}

TEST_F(Registry, MatcherMayUseTheRegistry) {
    // Matchers run without the registry's lock, so one that registers does not deadlock.
    registry().AddBinding(
        [](const CDeviceInfo&) {
            CConfigFileRegistry::GetInstance().AddBindingForSerialNumber("never", CBinding());
            return true;
        },
        FileOnly("m.xml"));
    EXPECT_EQ(registry().GetXmlFileBinding(CDeviceInfo()).GetXmlFile(), "m.xml");
}

TEST(Binding, EmptyPathAndListMeanNone) {
    CBinding binding;
    binding.SetXmlFile("");
    binding.SetExtensionFiles({});
    EXPECT_FALSE(binding.HasXmlFile());
    EXPECT_FALSE(binding.HasExtensionFiles());
    binding.SetXmlFile("x.xml");
    EXPECT_TRUE(binding.HasXmlFile());
}

} // namespace
