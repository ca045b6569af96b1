#include <os/debugoutput.h>

#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <environment/scopedenvironment.h>

namespace {

class DebugOutput : public ::testing::Test {
protected:
    void TearDown() override { KelvoOs::SetDebugOutputCapture(nullptr); }
    VovEdoTest::ScopedEnvironment m_env;
};

TEST_F(DebugOutput, CaptureReceivesEachTextUnchanged) {
    std::vector<std::string> texts;
    KelvoOs::SetDebugOutputCapture([&](const std::string& text) { texts.push_back(text); });
    KelvoOs::OutputDebugText("LoadLibrary 'x' failed: 0x7e");
    KelvoOs::OutputDebugText("\n");
    KelvoOs::OutputDebugText(nullptr);
    EXPECT_EQ(texts, (std::vector<std::string>{"LoadLibrary 'x' failed: 0x7e", "\n"}));
}

TEST_F(DebugOutput, CaptureTakesPrecedenceOverStderr) {
    m_env.Set("KELVO_DEBUG_OUTPUT", "1");
    std::vector<std::string> texts;
    KelvoOs::SetDebugOutputCapture([&](const std::string& text) { texts.push_back(text); });
    ::testing::internal::CaptureStderr();
    KelvoOs::OutputDebugText("captured");
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(texts.size(), 1u);
}

struct SinkCase {
    const char* name;
    const char* setting; // null: unset
    bool toStderr;
};

// Failure messages name the case instead of dumping its bytes.
void PrintTo(const SinkCase& c, std::ostream* os) {
    *os << c.name;
}

class DebugOutputSink : public DebugOutput, public ::testing::WithParamInterface<SinkCase> {};

TEST_P(DebugOutputSink, StderrOnlyWhenSwitchedOn) {
    if (GetParam().setting)
        m_env.Set("KELVO_DEBUG_OUTPUT", GetParam().setting);
    else
        m_env.Unset("KELVO_DEBUG_OUTPUT");
    ::testing::internal::CaptureStderr();
    KelvoOs::OutputDebugText("resource missing");
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), GetParam().toStderr ? "resource missing" : "");
}

INSTANTIATE_TEST_SUITE_P(Os, DebugOutputSink,
                         ::testing::Values(SinkCase{"Unset", nullptr, false}, SinkCase{"Zero", "0", false},
                                           SinkCase{"Empty", "", false}, SinkCase{"Yes", "yes", false},
                                           SinkCase{"One", "1", true}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(DebugOutput, RemovedCaptureReceivesNothing) {
    m_env.Unset("KELVO_DEBUG_OUTPUT");
    int calls = 0;
    KelvoOs::SetDebugOutputCapture([&](const std::string&) { ++calls; });
    KelvoOs::SetDebugOutputCapture(nullptr);
    KelvoOs::OutputDebugText("dropped");
    EXPECT_EQ(calls, 0);
}

TEST_F(DebugOutput, CaptureMayReplaceItself) {
    std::vector<std::string> second;
    KelvoOs::SetDebugOutputCapture([&](const std::string&) {
        KelvoOs::SetDebugOutputCapture([&](const std::string& text) { second.push_back(text); });
    });
    KelvoOs::OutputDebugText("first");
    KelvoOs::OutputDebugText("second");
    EXPECT_EQ(second, std::vector<std::string>{"second"});
}

} // namespace
