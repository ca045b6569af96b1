// The resource store, reached through a module that holds it: lookups by name, the module
// references behind fetched resources, the exit check and concurrent use.
#include <atomic>
#include <cstddef>
#include <cstring>
#include <fstream>
#include <iterator>
#include <mutex>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include <dlfcn.h>

#include <gtest/gtest.h>

#include <os/debugoutput.h>

namespace {

using LoadResourceDataFn = const void* (*)(const char*, size_t*);
using LoadResourceFromModuleFn = const char* (*)(const char*, size_t*);
using FreeResourceFn = bool (*)(const void*);
using CountFn = size_t (*)();
using ReleaseFn = void (*)();

size_t CameraDescriptionFileSize() {
    std::ifstream file(CAMERA_DESCRIPTION_PATH, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(file), {}).size();
}

// Collects debugger-output texts for one test.
class DebugOutputCapture {
public:
    DebugOutputCapture() {
        KelvoOs::SetDebugOutputCapture([this](const std::string& text) {
            std::lock_guard<std::mutex> guard(m_mutex);
            m_texts.push_back(text);
        });
    }
    ~DebugOutputCapture() { KelvoOs::SetDebugOutputCapture(nullptr); }
    std::vector<std::string> Texts() {
        std::lock_guard<std::mutex> guard(m_mutex);
        return m_texts;
    }

private:
    std::mutex m_mutex;
    std::vector<std::string> m_texts;
};

class ResourceStore : public ::testing::Test {
protected:
    void SetUp() override {
        m_module = ::dlopen(RESOURCESTORE_TESTMODULE_PATH, RTLD_NOW | RTLD_LOCAL);
        ASSERT_NE(m_module, nullptr) << ::dlerror();
        m_loadData = Resolve<LoadResourceDataFn>("LoadResourceData");
        m_load = Resolve<LoadResourceFromModuleFn>("TestLoadResourceFromModule");
        m_free = Resolve<FreeResourceFn>("TestFreeResource");
        m_count = Resolve<CountFn>("TestLoadedResourceCount");
        m_releaseLeftovers = Resolve<ReleaseFn>("TestReleaseLeftoverResources");
    }
    void TearDown() override {
        if (m_module != nullptr) {
            m_releaseLeftovers();
            ::dlclose(m_module);
        }
    }
    template <class Fn>
    Fn Resolve(const char* name) {
        auto symbol = reinterpret_cast<Fn>(::dlsym(m_module, name));
        EXPECT_NE(symbol, nullptr) << name;
        return symbol;
    }

    void* m_module = nullptr;
    LoadResourceDataFn m_loadData = nullptr;
    LoadResourceFromModuleFn m_load = nullptr;
    FreeResourceFn m_free = nullptr;
    CountFn m_count = nullptr;
    ReleaseFn m_releaseLeftovers = nullptr;
};

TEST_F(ResourceStore, LoadResourceDataServesTheCameraDescriptionWithItsTerminatingZero) {
    size_t size = 0;
    const auto* data = static_cast<const char*>(m_loadData("DravikCameraEmu", &size));
    ASSERT_NE(data, nullptr);
    EXPECT_EQ(size, CameraDescriptionFileSize() + 1);
    EXPECT_EQ(std::string(data, 5), "<?xml");
    EXPECT_EQ(data[size - 1], '\0');
    EXPECT_EQ(std::strlen(data), size - 1);
    // The size is optional.
    EXPECT_EQ(m_loadData("DravikCameraEmu", nullptr), data);
}

struct UnknownNameCase {
    const char* label;
    const char* name;
};

// Test names and failure messages show the case by its label.
void PrintTo(const UnknownNameCase& c, std::ostream* out) {
    *out << c.label;
}

class ResourceStoreUnknownName : public ResourceStore, public ::testing::WithParamInterface<UnknownNameCase> {};

TEST_P(ResourceStoreUnknownName, FindsNothingAndReportsSizeZero) {
    size_t size = 123;
    EXPECT_EQ(m_loadData(GetParam().name, &size), nullptr);
    EXPECT_EQ(size, 0u);
    EXPECT_EQ(m_loadData(GetParam().name, nullptr), nullptr);

    size = 123;
    EXPECT_EQ(m_load(GetParam().name, &size), nullptr);
    EXPECT_EQ(m_count(), 0u);
}

INSTANTIATE_TEST_SUITE_P(Names, ResourceStoreUnknownName,
                         ::testing::Values(UnknownNameCase{"LowerCase", "dravikcameraemu"},
                                           UnknownNameCase{"UpperCase", "DRAVIKCAMERAEMU"},
                                           UnknownNameCase{"Prefix", "DravikCamera"},
                                           UnknownNameCase{"Longer", "DravikCameraEmu.xml"},
                                           UnknownNameCase{"Empty", ""},
                                           UnknownNameCase{"Null", nullptr}),
                         [](const auto& info) { return std::string(info.param.label); });

TEST_F(ResourceStore, LoadFromModuleReportsTheLengthWithoutTheZeroAndSharesTheBytes) {
    size_t stored = 0;
    const void* direct = m_loadData("DravikCameraEmu", &stored);
    size_t size = 0;
    const char* data = m_load("DravikCameraEmu", &size);
    ASSERT_NE(data, nullptr);
    EXPECT_EQ(size, stored - 1);
    EXPECT_EQ(static_cast<const void*>(data), direct) << "the store must not copy";
    EXPECT_EQ(m_count(), 1u);
    EXPECT_TRUE(m_free(data));
    EXPECT_EQ(m_count(), 0u);
}

TEST_F(ResourceStore, LoadFromModuleWithoutSizeOrNameReturnsNull) {
    EXPECT_EQ(m_load("DravikCameraEmu", nullptr), nullptr);
    size_t size = 77;
    EXPECT_EQ(m_load(nullptr, &size), nullptr);
    EXPECT_EQ(size, 77u) << "a null name leaves the size alone";
    EXPECT_EQ(m_count(), 0u);
}

TEST_F(ResourceStore, FreeAcceptsOnlyWhatIsHeldAndOnlyOnce) {
    size_t size = 0;
    const char* first = m_load("DravikCameraEmu", &size);
    const char* second = m_load("DravikCameraEmu", &size);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first, second);
    EXPECT_EQ(m_count(), 2u);

    EXPECT_FALSE(m_free(nullptr));
    const char unrelated[] = "not a resource";
    EXPECT_FALSE(m_free(unrelated));
    EXPECT_FALSE(m_free(first + 1));
    EXPECT_EQ(m_count(), 2u);

    // Each fetch is one record: the same pointer frees twice, a third time fails.
    EXPECT_TRUE(m_free(first));
    EXPECT_TRUE(m_free(second));
    EXPECT_FALSE(m_free(first));
    EXPECT_EQ(m_count(), 0u);
}

TEST_F(ResourceStore, EachHeldResourceKeepsTheModuleLoaded) {
    size_t size = 0;
    const char* data = m_load("DravikCameraEmu", &size);
    ASSERT_NE(data, nullptr);
    ASSERT_EQ(::dlclose(m_module), 0);
    m_module = ::dlopen(RESOURCESTORE_TESTMODULE_PATH, RTLD_NOW | RTLD_NOLOAD);
    ASSERT_NE(m_module, nullptr) << "the held resource's reference must keep the module loaded";
    EXPECT_TRUE(m_free(data));
    // Back to the test's own reference only.
    ASSERT_EQ(::dlclose(m_module), 0);
    m_module = ::dlopen(RESOURCESTORE_TESTMODULE_PATH, RTLD_NOW | RTLD_NOLOAD);
    EXPECT_EQ(m_module, nullptr) << "freeing must give the module reference back";
}

TEST_F(ResourceStore, ExitCheckReportsLeftoversWithPluralAndGivesBackTheirReferences) {
    DebugOutputCapture output;
    size_t size = 0;
    ASSERT_NE(m_load("DravikCameraEmu", &size), nullptr);
    ASSERT_NE(m_load("DravikCameraEmu", &size), nullptr);

    m_releaseLeftovers();
    EXPECT_EQ(output.Texts(), (std::vector<std::string>{
                                  "Freeing 2 resources before exiting. Did you forget to call FreeResource?", "\n"}));
    EXPECT_EQ(m_count(), 0u);

    // Only the test's reference is left: closing it unloads the module, and its own exit check at
    // unload has nothing more to report.
    ASSERT_EQ(::dlclose(m_module), 0);
    m_module = ::dlopen(RESOURCESTORE_TESTMODULE_PATH, RTLD_NOW | RTLD_NOLOAD);
    EXPECT_EQ(m_module, nullptr);
    EXPECT_EQ(output.Texts().size(), 2u);
}

TEST_F(ResourceStore, ExitCheckUsesTheSingularForOneResource) {
    DebugOutputCapture output;
    size_t size = 0;
    ASSERT_NE(m_load("DravikCameraEmu", &size), nullptr);
    m_releaseLeftovers();
    ASSERT_FALSE(output.Texts().empty());
    EXPECT_EQ(output.Texts()[0], "Freeing 1 resource before exiting. Did you forget to call FreeResource?");
}

TEST_F(ResourceStore, ExitCheckRunsAtUnload) {
    DebugOutputCapture output;
    size_t size = 0;
    ASSERT_NE(m_load("DravikCameraEmu", &size), nullptr);
    ASSERT_NE(m_load("DravikCameraEmu", &size), nullptr);
    ASSERT_NE(m_load("DravikCameraEmu", &size), nullptr);
    // The records hold the module; at process exit its static destructors run the check.
    EXPECT_EXIT(
        {
            KelvoOs::SetDebugOutputCapture(nullptr);
            ::setenv("KELVO_DEBUG_OUTPUT", "1", 1);
            std::exit(0);
        },
        ::testing::ExitedWithCode(0),
        "Freeing 3 resources before exiting\\. Did you forget to call FreeResource\\?");
}

TEST_F(ResourceStore, ConcurrentLoadsAndFreesKeepTheListConsistent) {
    constexpr int kThreads = 8;
    constexpr int kRounds = 500;
    std::atomic<int> failures{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&] {
            for (int round = 0; round < kRounds; ++round) {
                size_t size = 0;
                const char* a = m_load("DravikCameraEmu", &size);
                const char* b = m_load("DravikCameraEmu", &size);
                if (a == nullptr || b == nullptr || !m_free(b) || !m_free(a))
                    ++failures;
            }
        });
    }
    for (std::thread& thread : threads)
        thread.join();
    EXPECT_EQ(failures.load(), 0);
    EXPECT_EQ(m_count(), 0u);
}

} // namespace
