#pragma once
// The fixture of the device integration suites: a factory that has loaded nothing, the real
// plug-in found through KELVO_TL_PATH, a camera count, no settings files and no registry rules.

#include <string>

#include <gtest/gtest.h>

#include <environment/scopedenvironment.h>
#include <genapi/genapi.h>
#include <kelvo/configfileregistry.h>
#include <kelvo/devicefilter.h>
#include <kelvo/tlfactory.h>
#include <kelvo/transportlayer.h>

namespace DeviceIntegration {

inline constexpr const char* kDeviceClass = "DravikVovEdo";

class Emulation : public ::testing::Test {
protected:
    void SetUp() override {
        for (const char* name : {"KELVO_USE_TL", "KELVO_VOVEDO_PFS_PATH", "KELVO_VOVEDO_PFS_ALLOWEXCEPTION",
                                 "KELVO_SETTINGS_FILE", "KELVO_SETTING_TransportLayerPluginX64"})
            m_env.Unset(name);
        m_env.Set("KELVO_VOVEDO", "3");
        const std::string module = VOVEDO_TL_MODULE_PATH;
        m_env.Set("KELVO_TL_PATH", module.substr(0, module.rfind('/')));
        Kelvo::ClearGlobalDeviceFilter();
        Kelvo::CConfigFileRegistry::GetInstance().RemoveAllBindings();
        Kelvo::CTlFactory::GetInstance().Reset();
    }
    void TearDown() override {
        Kelvo::CTlFactory::GetInstance().Reset();
        Kelvo::CConfigFileRegistry::GetInstance().RemoveAllBindings();
    }

    static Kelvo::CTlFactory& Factory() { return Kelvo::CTlFactory::GetInstance(); }

    template <class T>
    static GenApi::CPointer<T> Node(Kelvo::IKelvoDevice& device, const char* name) {
        return GenApi::CPointer<T>(device.GetNodeMap()->GetNode(name));
    }

    VovEdoTest::ScopedEnvironment m_env;
};

} // namespace DeviceIntegration
