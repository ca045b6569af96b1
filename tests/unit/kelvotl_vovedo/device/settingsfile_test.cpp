// A camera's settings file across its device's Open and Close: what a closed camera was asked
// before costs no setting, a file that cannot be loaded is never replaced by defaults, and a save
// that fails still closes the camera.
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <ostream>
#include <string>
#include <tuple>
#include <vector>

#include <gtest/gtest.h>

#include <environment/scopedenvironment.h>
#include <files/filekinds.h>
#include <genapi/genapi.h>
#include <kelvo/featurepersistence.h>
#include <kelvo/log.h>
#include <logcapture/logcapture.h>

#include "cameradevice.h"

namespace {

using namespace DeviceTest;
namespace fs = std::filesystem;

constexpr const char* kSerial = "0815-0000";

std::string ReadAll(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

class DeviceSettingsFile : public ::testing::Test {
protected:
    DeviceSettingsFile() {
        m_env.Set("KELVO_VOVEDO_PFS_PATH", m_folder.Path().string());
        m_env.Unset("KELVO_VOVEDO_PFS_ALLOWEXCEPTION");
    }
    fs::path File() const { return m_folder.Path() / (std::string("VovEdo_") + kSerial + ".pfs"); }
    void Write(const std::string& text) const { std::ofstream(File(), std::ios::binary) << text; }

    VovEdoTest::ScratchFolder m_folder{"vovedo-device-settings"};
    VovEdoTest::ScopedEnvironment m_env;
    VovEdoTest::LogCapture m_log;
};

TEST_F(DeviceSettingsFile, AFeatureAskedForWhileClosedIsStillRestoredAtOpen) {
    Write("Width\t320\nHeight\t200\nPixelFormat\tMono16\n");
    DevicePtr device = NewCamera(kSerial);
    // What any feature browser does before the camera is opened: the port's "not available" is
    // now in the node map's cache.
    EXPECT_FALSE(GenApi::IsAvailable(Node<GenApi::IInteger>(*device, "Width")));
    device->Open(Kelvo::Control);
    EXPECT_EQ(Node<GenApi::IInteger>(*device, "Width")->GetValue(), 320);
    EXPECT_EQ(Node<GenApi::IInteger>(*device, "Height")->GetValue(), 200);
    EXPECT_EQ(Node<GenApi::IEnumeration>(*device, "PixelFormat")->ToString(), "Mono16");
    EXPECT_FALSE(m_log.ContainsPart("Error while loading settings"));
    device->Close();
    EXPECT_NE(ReadAll(File()).find("\nWidth\t320\n"), std::string::npos) << ReadAll(File());
}

TEST_F(DeviceSettingsFile, AFileWithARefusedValueIsLoadedAndSavedAsBefore) {
    Write("GainRaw\t1\nExposureTimeRaw\t20000\n");
    DevicePtr device = NewCamera(kSerial);
    device->Open(Kelvo::Control);
    EXPECT_TRUE(m_log.ContainsPart("Error while loading settings"));
    EXPECT_EQ(Node<GenApi::IInteger>(*device, "ExposureTimeRaw")->GetValue(), 20000);
    device->Close();
    const std::string saved = ReadAll(File());
    EXPECT_NE(saved.find("\nExposureTimeRaw\t20000\n"), std::string::npos) << saved;
    EXPECT_NE(saved.find("\nGainRaw\t192\n"), std::string::npos) << saved;
}

// ---- a file that cannot be loaded at all is the user's: Close leaves it alone --------------------

// What is at a path: its kind, and the bytes of a regular file or the target of a link.
struct SPathState {
    fs::file_type type;
    std::string content;
    bool operator==(const SPathState&) const = default;
};

SPathState StateOf(const fs::path& path) {
    const fs::file_type type = fs::symlink_status(path).type();
    if (type == fs::file_type::regular) return {type, ReadAll(path)};
    if (type == fs::file_type::symlink) return {type, fs::read_symlink(path).string()};
    return {type, {}};
}

struct SUnloadableCase {
    const char* name;
    std::function<void(const fs::path& file)> make;
};

void PrintTo(const SUnloadableCase& c, std::ostream* os) {
    *os << c.name;
}

const SUnloadableCase kUnloadable[] = {
    {"OneByteTooLarge",
     [](const fs::path& file) {
         VovEdoTest::MakeSizedFile(file, "GainRaw\t500\n", Kelvo::kFeatureFileLimit + 1);
     }},
    {"NotText",
     [](const fs::path& file) {
         std::ofstream(file, std::ios::binary) << "GainRaw\t500\n"
                                               << std::string("\0\x89PNG\r\n", 7) << "Width\t320\n";
     }},
    {"Folder", [](const fs::path& file) { fs::create_directory(file); }},
    {"Fifo", [](const fs::path& file) { VovEdoTest::MakeFifo(file); }},
    {"DanglingLink", [](const fs::path& file) { VovEdoTest::MakeDanglingLink(file); }},
};

class DeviceUnloadableSettingsFile : public DeviceSettingsFile,
                                     public ::testing::WithParamInterface<std::tuple<SUnloadableCase, bool>> {
};

TEST_P(DeviceUnloadableSettingsFile, IsLeftAsItIsAtClose) {
    const auto& [kind, reported] = GetParam();
    if (reported) m_env.Set("KELVO_VOVEDO_PFS_ALLOWEXCEPTION", "1");
    kind.make(File());
    const SPathState before = StateOf(File());
    DevicePtr device = NewCamera(kSerial);
    if (reported) {
        EXPECT_THROW(device->Open(Kelvo::Control), GenICam::GenericException);
        ASSERT_TRUE(device->IsOpen());
    } else {
        device->Open(Kelvo::Control);
        EXPECT_TRUE(m_log.ContainsPart("Error while loading settings (file: " + File().string() + ")"));
    }
    Node<GenApi::IInteger>(*device, "GainRaw")->SetValue(300);
    // Skipping the save is no failure of Close.
    EXPECT_NO_THROW(device->Close());
    EXPECT_FALSE(device->IsOpen());
    EXPECT_TRUE(StateOf(File()) == before) << "the file was replaced";
    EXPECT_TRUE(m_log.Contains("Settings of device 'Dravik Emulation (0815-0000)' not saved: its file " +
                                   File().string() + " could not be loaded and is left as it is.",
                               Kelvo::kLogOddity));
    EXPECT_FALSE(m_log.ContainsPart("Error while saving settings"));
}

INSTANTIATE_TEST_SUITE_P(Kinds, DeviceUnloadableSettingsFile,
                         ::testing::Combine(::testing::ValuesIn(kUnloadable), ::testing::Bool()),
                         [](const auto& info) {
                             return std::string(std::get<0>(info.param).name) +
                                    (std::get<1>(info.param) ? "_Reported" : "_Tolerated");
                         });

TEST_F(DeviceSettingsFile, AFileThatCanBeLoadedAgainIsSavedAgain) {
    Write(std::string("GainRaw\t500\n\0", 13));
    DevicePtr device = NewCamera(kSerial);
    device->Open(Kelvo::Control);
    device->Close();
    // Repaired while the camera was closed: from the next Open on it is the camera's file again.
    Write("GainRaw\t500\n");
    device->Open(Kelvo::Control);
    EXPECT_EQ(Node<GenApi::IInteger>(*device, "GainRaw")->GetValue(), 500);
    Node<GenApi::IInteger>(*device, "GainRaw")->SetValue(300);
    device->Close();
    EXPECT_NE(ReadAll(File()).find("\nGainRaw\t300\n"), std::string::npos) << ReadAll(File());
}

// ---- a save that fails ------------------------------------------------------------------------

TEST_F(DeviceSettingsFile, AThrowingSaveStillClosesTheDeviceAndItsGrabber) {
    Write("GainRaw\t500\n");
    m_env.Set("KELVO_VOVEDO_PFS_ALLOWEXCEPTION", "1");
    DevicePtr device = NewCamera(kSerial);
    device->Open(Kelvo::Control);
    Kelvo::IStreamGrabber& grabber = *device->GetStreamGrabber(0);
    grabber.Open();
    std::vector<uint8_t> memory(
        static_cast<size_t>(Node<GenApi::IInteger>(*device, "PayloadSize")->GetValue()));
    const Kelvo::StreamBufferHandle handle = grabber.RegisterBuffer(memory.data(), memory.size());
    grabber.PrepareGrab();
    grabber.QueueBuffer(handle);
    Node<GenApi::ICommand>(*device, "AcquisitionStart")->Execute();
    // The folder is gone: the save cannot write the file.
    fs::remove_all(m_folder.Path());

    EXPECT_THROW(device->Close(), GenICam::GenericException);
    EXPECT_FALSE(device->IsOpen());
    EXPECT_FALSE(grabber.IsOpen());
    EXPECT_FALSE(GenApi::IsAvailable(Node<GenApi::IInteger>(*device, "Width")));
    EXPECT_TRUE(m_log.ContainsPart("Error while saving settings (file: " + File().string() + ")"));
    // Closed for good: a second Close is the ordinary misuse, and the camera opens again.
    EXPECT_THROW(device->Close(), GenICam::RuntimeException);
    m_env.Unset("KELVO_VOVEDO_PFS_ALLOWEXCEPTION");
    device->Open(Kelvo::Control);
    EXPECT_TRUE(GenApi::IsWritable(Node<GenApi::IInteger>(*device, "Width")));
    device->Close();
}

}  // namespace
