// Which setting gives which transport layer: the plug-in loaded through the host setting (names
// relative to KELVO_PLUGIN_DIR, environment references, hostile values), every way of having no
// plug-in, and the adapter's life from the first Create to the library's unload.
#include <atomic>
#include <filesystem>
#include <fstream>
#include <functional>
#include <ostream>
#include <string>
#include <thread>
#include <typeinfo>
#include <vector>

#include <gtest/gtest.h>

#include <files/filekinds.h>
#include <logcapture/logcapture.h>
#include <threads/together.h>

#include "interception.h"

namespace {

using namespace InterceptionTest;

// The adapter and the emulation are told apart by their type.
bool IsAdapter(Kelvo::ITransportLayer* tl) {
    return std::string(typeid(*tl).name()).find("CTransportLayerPluginAdapterFactoryExtension") != std::string::npos;
}

class Loading : public Interception {
protected:
    // The transport layer the factory creates, checked to be usable, with its reference given back.
    bool CreatesTheAdapter() {
        Kelvo::ITransportLayer* tl = Factory().CreateTl(Kelvo::gcstring(kDeviceClass));
        if (tl == nullptr) {
            ADD_FAILURE() << "no transport layer";
            return false;
        }
        const bool adapter = IsAdapter(tl);
        Kelvo::DeviceInfoList devices;
        EXPECT_EQ(tl->EnumerateDevices(devices), 3);
        Factory().ReleaseTl(tl);
        return adapter;
    }
};

// --- every way of having no plug-in ---

struct NoPluginCase {
    const char* name;
    std::function<void(VovEdoTest::ScopedEnvironment&)> configure;
    size_t createCalls; // CreateTransportLayerPlugin calls the probe sees
};

void PrintTo(const NoPluginCase& c, std::ostream* out) {
    *out << c.name;
}

class NoPlugin : public Loading, public ::testing::WithParamInterface<NoPluginCase> {};

TEST_P(NoPlugin, LeavesTheEmulationTheSingletonAndNothingLoaded) {
    GetParam().configure(m_env);
    EXPECT_FALSE(CreatesTheAdapter());
    EXPECT_EQ(J().Count("CreateTransportLayerPlugin"), GetParam().createCalls);
    EXPECT_FALSE(Loaded(PROBE_PLUGIN_PATH));
    EXPECT_FALSE(Loaded(PROBE_WITHOUT_DESTROY_PATH));
    // Devices are the emulation's own: the plug-in hears of nothing.
    Kelvo::IKelvoDevice* device = CreateDevice();
    ASSERT_NE(device, nullptr);
    device->Open(Kelvo::Control);
    device->Close();
    Factory().DestroyDevice(device);
    EXPECT_EQ(J().Count("AttachDevice"), 0u);
}

INSTANTIATE_TEST_SUITE_P(
    Interception, NoPlugin,
    ::testing::Values(
        NoPluginCase{"NoSetting", [](VovEdoTest::ScopedEnvironment& env) { env.Unset(kSetting); }, 0},
        NoPluginCase{"MissingLibrary", [](VovEdoTest::ScopedEnvironment& env) { env.Set(kSetting, "probes/missing.so"); }, 0},
        NoPluginCase{"OneEntryPoint",
                     [](VovEdoTest::ScopedEnvironment& env) { env.Set(kSetting, "probes/" PROBE_WITHOUT_DESTROY_NAME); }, 0},
        NoPluginCase{"NullPluginObject", [](VovEdoTest::ScopedEnvironment&) { Probe::Get().behaviour.createNoPlugin = true; }, 1}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(Loading, ANullPluginObjectUnloadsTheLibraryAtOnce) {
    P().behaviour.createNoPlugin = true;
    EXPECT_FALSE(CreatesTheAdapter());
    EXPECT_EQ(J().Entries(), (std::vector<std::string>{"CreateTransportLayerPlugin", "LibraryUnloaded"}));
}

TEST_F(Loading, AFailingPluginFailsTheFirstCreateAndTheEmulationStays) {
    P().behaviour.createThrows = true;
    EXPECT_THROW(Factory().CreateTl(Kelvo::gcstring(kDeviceClass)), GenICam::RuntimeException);
    EXPECT_FALSE(Loaded(PROBE_PLUGIN_PATH));
    P().behaviour.createThrows = false;
    // The module's singleton is the emulation now; the plug-in is not tried again.
    EXPECT_FALSE(CreatesTheAdapter());
    EXPECT_EQ(J().Count("CreateTransportLayerPlugin"), 1u);
}

// --- the setting's value: references, the folder, and what an attacker might put there ---

struct ValueCase {
    const char* name;
    // The value of the setting, given the scratch folder (for files the case makes there).
    std::function<std::string(const std::filesystem::path& scratch)> value;
    bool loads;
};

void PrintTo(const ValueCase& c, std::ostream* out) {
    *out << c.name;
}

class SettingValue : public Loading, public ::testing::WithParamInterface<ValueCase> {};

TEST_P(SettingValue, LoadsOnlyThePluginItNames) {
    VovEdoTest::ScratchFolder scratch("interception");
    m_env.Set("VOVEDO_PROBE_FOLDER", "probes");
    m_env.Set("VOVEDO_PROBE_PATH", PROBE_PLUGIN_PATH);
    m_env.Set("VOVEDO_LONG", std::string(3000, 'x'));
    m_env.Unset("VOVEDO_UNSET");
    m_env.Set(kSetting, GetParam().value(scratch.Path()));
    EXPECT_EQ(CreatesTheAdapter(), GetParam().loads);
    EXPECT_EQ(J().Count("CreateTransportLayerPlugin"), GetParam().loads ? 1u : 0u);
}

std::string Fixed(const char* text) {
    return text;
}

INSTANTIATE_TEST_SUITE_P(
    Interception, SettingValue,
    ::testing::Values(
        ValueCase{"RelativeToThePluginFolder", [](const auto&) { return Fixed(kProbeName); }, true},
        ValueCase{"VariableInDollarParentheses", [](const auto&) { return Fixed("$(VOVEDO_PROBE_FOLDER)/" PROBE_PLUGIN_NAME); }, true},
        ValueCase{"VariableInPercents", [](const auto&) { return Fixed("%VOVEDO_PROBE_FOLDER%/" PROBE_PLUGIN_NAME); }, true},
        ValueCase{"AbsolutePath", [](const auto&) { return Fixed(PROBE_PLUGIN_PATH); }, true},
        ValueCase{"AbsolutePathFromAVariable", [](const auto&) { return Fixed("$(VOVEDO_PROBE_PATH)"); }, true},
        ValueCase{"DotDotBackIntoTheFolder", [](const auto&) { return Fixed("probes/../probes/" PROBE_PLUGIN_NAME); }, true},
        ValueCase{"DotDotToAFolder", [](const auto&) { return Fixed(".."); }, false},
        ValueCase{"DotDotToSomethingNotALibrary", [](const auto&) { return Fixed("../../../../../../../../../../etc/passwd"); }, false},
        ValueCase{"Empty", [](const auto&) { return Fixed(""); }, false},
        ValueCase{"UnclosedDollarParenthesis", [](const auto&) { return Fixed("$("); }, false},
        ValueCase{"UnclosedReferenceBeforeTheName", [](const auto&) { return Fixed("$(VOVEDO_PROBE_FOLDER/" PROBE_PLUGIN_NAME); }, false},
        ValueCase{"UnknownVariable", [](const auto&) { return Fixed("$(VOVEDO_UNSET)"); }, false},
        ValueCase{"UnknownVariableInAPath", [](const auto&) { return Fixed("%VOVEDO_UNSET%/" PROBE_PLUGIN_NAME); }, false},
        ValueCase{"LonePercents", [](const auto&) { return Fixed("%%%"); }, false},
        ValueCase{"HugeValue", [](const auto&) { return std::string(200000, 'a'); }, false},
        ValueCase{"HugeExpansion", [](const auto&) {
                      std::string value;
                      for (int i = 0; i < 2000; ++i)
                          value += "$(VOVEDO_LONG)";
                      return value;
                  }, false},
        ValueCase{"AbsoluteFolder", [](const auto& scratch) { return scratch.string(); }, false},
        ValueCase{"Fifo", [](const auto& scratch) { return VovEdoTest::MakeFifo(scratch / "plugin.so"); }, false},
        ValueCase{"EndlessDevice", [](const auto&) { return Fixed("/dev/zero"); }, false},
        ValueCase{"DanglingLink", [](const auto& scratch) { return VovEdoTest::MakeDanglingLink(scratch / "plugin.so"); }, false},
        ValueCase{"NotALibrary", [](const auto& scratch) {
                      std::ofstream(scratch / "plugin.so") << "not a library";
                      return (scratch / "plugin.so").string();
                  }, false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(Loading, ANulByteFromTheSettingsFileLoadsNothing) {
    // A settings-file value may hold a NUL byte, which would cut the path the loader sees.
    VovEdoTest::ScratchFolder scratch("interception");
    const std::filesystem::path file = scratch.Path() / "settings";
    std::ofstream(file, std::ios::binary) << "TransportLayerPluginX64=" << kProbeName << std::string(1, '\0') << "junk\n";
    m_env.Unset(kSetting);
    m_env.Set("KELVO_SETTINGS_FILE", file.string());
    VovEdoTest::LogCapture log;
    EXPECT_FALSE(CreatesTheAdapter());
    EXPECT_TRUE(log.ContainsPart("the name holds a NUL byte"));
}

TEST_F(Loading, AFailedLoadSaysWhy) {
    VovEdoTest::LogCapture log;
    m_env.Set(kSetting, "probes/missing.so");
    EXPECT_FALSE(CreatesTheAdapter());
    EXPECT_TRUE(log.ContainsPart("The interception plug-in 'probes/missing.so' is not loaded:"));
    log.Clear();
    Factory().Reset();
    m_env.Set(kSetting, "probes/" PROBE_WITHOUT_DESTROY_NAME);
    EXPECT_FALSE(CreatesTheAdapter());
    EXPECT_TRUE(log.ContainsPart("it lacks DestroyTransportLayerPlugin"));
}

// --- the adapter's life ---

TEST_F(Loading, TheLastReleaseDestroysThePluginOnceThenUnloadsTheLibrary) {
    Kelvo::ITransportLayer* tl = Factory().CreateTl(Kelvo::gcstring(kDeviceClass));
    ASSERT_TRUE(IsAdapter(tl));
    EXPECT_TRUE(Loaded(PROBE_PLUGIN_PATH));
    // Enumerated without the factory, whose own reference would keep the layer.
    Kelvo::DeviceInfoList devices;
    ASSERT_EQ(tl->EnumerateDevices(devices), 3);
    Kelvo::IKelvoDevice* device = tl->CreateDevice(devices[0]);
    tl->DestroyDevice(device);
    EXPECT_EQ(J().Count("DestroyTransportLayerPlugin"), 0u);
    Factory().ReleaseTl(tl);
    const std::vector<std::string> end = J().Only({"DestroyTransportLayerPlugin", "LibraryUnloaded"});
    EXPECT_EQ(end, (std::vector<std::string>{"DestroyTransportLayerPlugin", "LibraryUnloaded"}));
    EXPECT_FALSE(Loaded(PROBE_PLUGIN_PATH));
}

TEST_F(Loading, TheLastDeviceHandsTheAdapterBackAndItGoesOnce) {
    VovEdoTest::LogCapture log;
    // Reached without the factory's own enumeration, so that only the reference taken here and
    // the device's keep the layer.
    Kelvo::ITransportLayer* tl = Factory().CreateTl(Kelvo::gcstring(kDeviceClass));
    ASSERT_TRUE(IsAdapter(tl));
    Kelvo::DeviceInfoList devices;
    ASSERT_EQ(tl->EnumerateDevices(devices), 3);
    Kelvo::IKelvoDevice* device = tl->CreateDevice(devices[0]);
    device->Open(Kelvo::Control);
    Factory().ReleaseTl(tl);
    ASSERT_EQ(J().Count("DestroyTransportLayerPlugin"), 0u) << "the device still uses the layer";
    // The wrapped emulation hands itself back when its last device goes, during this very call:
    // the factory then destroys the adapter, which destroys the emulation and the plug-in, each once.
    tl->DestroyDevice(device);
    EXPECT_EQ(J().Only({"OnClosed", "DestroyDevicePlugin", "DestroyTransportLayerPlugin", "LibraryUnloaded"}),
              (std::vector<std::string>{"OnClosed", "DestroyDevicePlugin", "DestroyTransportLayerPlugin", "LibraryUnloaded"}));
    EXPECT_FALSE(log.ContainsPart("did not create")) << "the hand-back named the adapter";
    EXPECT_FALSE(Loaded(PROBE_PLUGIN_PATH));
    // The next use meets a fresh adapter.
    EXPECT_TRUE(CreatesTheAdapter());
    EXPECT_EQ(J().Count("CreateTransportLayerPlugin"), 2u);
}

TEST_F(Loading, AResetDestroysAnAdapterStillInUseWithItsDevices) {
    Kelvo::IKelvoDevice* device = CreateDevice();
    ASSERT_NE(device, nullptr);
    Camera camera(device);
    camera.Prepare(2);
    camera.QueueAll();
    camera.Start();
    Factory().Reset();
    EXPECT_EQ(J().Only({"OnClosing", "OnClosed", "DestroyStreamGrabberPlugin", "DestroyDevicePlugin",
                        "DestroyTransportLayerPlugin", "LibraryUnloaded"}),
              (std::vector<std::string>{"OnClosing", "OnClosed", "DestroyStreamGrabberPlugin", "DestroyDevicePlugin",
                                        "DestroyTransportLayerPlugin", "LibraryUnloaded"}));
}

// The module's entry points, called as a host that does not serialise them.
class ModuleEntryPoints : public Loading {
protected:
    void SetUp() override {
        Loading::SetUp();
        m_module = ::dlopen(VOVEDO_TL_MODULE_PATH, RTLD_NOW | RTLD_LOCAL);
        ASSERT_NE(m_module, nullptr) << ::dlerror();
        m_create = reinterpret_cast<Kelvo::CreateTlFn>(::dlsym(m_module, "Create"));
        m_destroy = reinterpret_cast<Kelvo::DestroyTlFn>(::dlsym(m_module, "Destroy"));
        m_record.SetDeviceClass(kDeviceClass);
    }
    void TearDown() override {
        if (m_module)
            ::dlclose(m_module);
        Loading::TearDown();
    }
    void* m_module = nullptr;
    Kelvo::CreateTlFn m_create = nullptr;
    Kelvo::DestroyTlFn m_destroy = nullptr;
    Kelvo::CTlInfo m_record;
};

TEST_F(ModuleEntryPoints, FirstCreatesOnSeveralThreadsAllGetTheCompleteAdapter) {
    const std::vector<Kelvo::ITransportLayer*> created = VovEdoTest::RunTogether(8, [&] { return m_create(m_record); });
    ASSERT_NE(created[0], nullptr);
    for (Kelvo::ITransportLayer* tl : created)
        EXPECT_EQ(tl, created[0]);
    EXPECT_TRUE(IsAdapter(created[0])) << "no thread was handed the emulation before the plug-in was in front of it";
    EXPECT_EQ(J().Count("CreateTransportLayerPlugin"), 1u);
    m_destroy(created[0]);
    EXPECT_EQ(J().Only({"DestroyTransportLayerPlugin", "LibraryUnloaded"}),
              (std::vector<std::string>{"DestroyTransportLayerPlugin", "LibraryUnloaded"}));
    Kelvo::ITransportLayer* fresh = m_create(m_record);
    EXPECT_TRUE(IsAdapter(fresh));
    m_destroy(fresh);
}

} // namespace
