// The global options --xml and --xml-extension: what they bind in the configuration registry, for
// which device and for how long, and the camera a subcommand then gets from the real plug-in.
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <CLI/CLI.hpp>
#include <gtest/gtest.h>

#include <environment/scopedenvironment.h>
#include <genapi/genapi.h>
#include <kelvo/configfileregistry.h>
#include <kelvo/tlfactory.h>

#include "deviceselection.h"
#include "xmlbinding.h"

namespace {

using namespace KelvoCli;

class XmlBinding : public ::testing::Test {
protected:
    void SetUp() override {
        char folder[] = "/tmp/kelvo_xmlbinding_XXXXXX";
        ASSERT_NE(mkdtemp(folder), nullptr);
        m_folder = folder;
        Kelvo::CConfigFileRegistry::GetInstance().RemoveAllBindings();
    }
    void TearDown() override {
        GlobalXmlBinding() = XmlBindingOptions();
        Kelvo::CConfigFileRegistry::GetInstance().RemoveAllBindings();
        std::filesystem::remove_all(m_folder);
    }

    std::string WriteFile(const std::string& name, const std::string& text) {
        const std::string path = m_folder + "/" + name;
        std::ofstream(path) << text;
        return path;
    }

    static Kelvo::CDeviceInfo Camera(const char* serial) {
        Kelvo::CDeviceInfo info;
        info.SetDeviceClass("DravikVovEdo");
        info.SetSerialNumber(serial);
        return info;
    }

    std::string m_folder;
};

TEST_F(XmlBinding, OptionsBecomeTheRegistrysBinding) {
    EXPECT_TRUE(MakeBinding({}).GetDownload());
    EXPECT_FALSE(MakeBinding({}).HasXmlFile());
    const Kelvo::CBinding binding = MakeBinding({"camera.xml", {"b.xml", "/abs/a.xml"}});
    EXPECT_FALSE(binding.GetDownload());
    const std::string cwd = std::filesystem::current_path().string();
    EXPECT_EQ(binding.GetXmlFile().str(), cwd + "/camera.xml");
    ASSERT_EQ(binding.GetExtensionFiles().size(), 2u);
    EXPECT_EQ(binding.GetExtensionFiles()[0].str(), cwd + "/b.xml");
    EXPECT_EQ(binding.GetExtensionFiles()[1].str(), "/abs/a.xml");
    // Extension files alone keep the device's own description.
    EXPECT_TRUE(MakeBinding({"", {"b.xml"}}).GetDownload());
}

TEST_F(XmlBinding, HoldsForOneDeviceWhileInScope) {
    const Kelvo::CConfigFileRegistry& registry = Kelvo::CConfigFileRegistry::GetInstance();
    {
        const CScopedXmlBinding scope(Camera("0815-0001"), {"/x/camera.xml", {}});
        EXPECT_EQ(registry.GetXmlFileBinding(Camera("0815-0001")).GetXmlFile(), "/x/camera.xml");
        EXPECT_FALSE(registry.GetXmlFileBinding(Camera("0815-0000")).HasXmlFile());
        Kelvo::CDeviceInfo foreign = Camera("0815-0001");
        foreign.SetDeviceClass("Other");
        EXPECT_FALSE(registry.GetXmlFileBinding(foreign).HasXmlFile());
    }
    EXPECT_FALSE(registry.GetXmlFileBinding(Camera("0815-0001")).HasXmlFile());
}

TEST_F(XmlBinding, RepeatedExtensionOptionsKeepTheirOrder) {
    const std::string a = WriteFile("a.xml", "<a/>");
    const std::string b = WriteFile("b.xml", "<b/>");
    CLI::App app;
    XmlBindingOptions options;
    AddXmlBindingOptions(app, options);
    app.fallthrough();
    CLI::App* sub = app.add_subcommand("info");
    std::vector<std::string> args{"kelvo", "--xml-extension", a, "--xml-extension", b, "info"};
    std::vector<char*> argv;
    for (std::string& arg : args)
        argv.push_back(arg.data());
    app.parse(static_cast<int>(argv.size()), argv.data());
    EXPECT_EQ(options.extensions, (std::vector<std::string>{a, b}));
    EXPECT_TRUE(sub->parsed());
}

TEST_F(XmlBinding, MissingFileIsAUsageError) {
    CLI::App app;
    XmlBindingOptions options;
    AddXmlBindingOptions(app, options);
    std::vector<std::string> args{"kelvo", "--xml", m_folder + "/missing.xml"};
    std::vector<char*> argv;
    for (std::string& arg : args)
        argv.push_back(arg.data());
    EXPECT_THROW(app.parse(static_cast<int>(argv.size()), argv.data()), CLI::ValidationError);
}

TEST_F(XmlBinding, SelectedCameraGetsTheExtension) {
    const std::string extension = WriteFile(
        "extra.xml", "<RegisterDescription ModelName=\"X\" VendorName=\"X\" "
                     "xmlns=\"http://www.genicam.org/GenApi/Version_1_1\">"
                     "<Integer Name=\"FromTheTool\"><Value>4</Value></Integer></RegisterDescription>");
    VovEdoTest::ScopedEnvironment env("KELVO_VOVEDO", "2");
    env.Unset("KELVO_VOVEDO_PFS_PATH");
    Kelvo::CTlFactory::GetInstance().Reset();
    GlobalXmlBinding().extensions = {extension};
    {
        CSelectedDevice device("0815-0001");
        Kelvo::gcstring source;
        EXPECT_TRUE(device->GetDeviceInfo().GetPropertyValue("XMLExtensionSource_1", source));
        EXPECT_EQ(source.str(), extension);
        EXPECT_EQ(GenApi::CIntegerPtr(device->GetNodeMap()->GetNode("FromTheTool"))->GetValue(), 4);
        EXPECT_FALSE(Kelvo::CConfigFileRegistry::GetInstance().GetXmlFileBinding(Camera("0815-0001")).HasExtensionFiles())
            << "the binding holds only while the device is created";
    }
    Kelvo::CTlFactory::GetInstance().Reset();
}

} // namespace
