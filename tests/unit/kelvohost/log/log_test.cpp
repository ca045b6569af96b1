#include <kelvo/log.h>

#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include <environment/scopedenvironment.h>
#include <files/filekinds.h>
#include <logcapture/logcapture.h>

#include "../tempfile.h"

namespace {

TEST(LogCategory, SameNameSameId) {
    const uint64_t tl = Kelvo::LogGetCatID("kelvo.base.TL");
    const uint64_t device = Kelvo::LogGetCatID("Kelvo.VovEdo.Device");
    EXPECT_NE(tl, 0u);
    EXPECT_NE(tl, device);
    EXPECT_EQ(Kelvo::LogGetCatID("kelvo.base.TL"), tl);
    EXPECT_NE(Kelvo::LogGetCatID("Kelvo.Base.TL"), tl) << "category names are case-sensitive";
    EXPECT_EQ(Kelvo::LogGetCatName(tl), "kelvo.base.TL");
    EXPECT_EQ(Kelvo::LogGetCatName(0), "");
    EXPECT_EQ(Kelvo::LogGetCatName(0xFFFFFFFFull), "");
    EXPECT_EQ(Kelvo::LogGetCatID(nullptr), 0u);
}

TEST(LogCapture, RecordsCategoryLevelAndFormattedText) {
    VovEdoTest::LogCapture capture;
    const uint64_t cat = Kelvo::LogGetCatID("Kelvo.VovEdo.Stream");
    Kelvo::LogTrace(cat, 0x20, "count %d of %s", 3, "five");
    const auto records = capture.Records();
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].category, "Kelvo.VovEdo.Stream");
    EXPECT_EQ(records[0].level, 0x20u);
    EXPECT_EQ(records[0].text, "count 3 of five");
}

TEST(LogCapture, TextIsNeverUsedAsAFormat) {
    VovEdoTest::LogCapture capture;
    const uint64_t cat = Kelvo::LogGetCatID("kelvo.base.TL");
    const char* hostile = "class %s%n%x %% done";
    Kelvo::LogTraceText(cat, 0x100, hostile);
    Kelvo::LogTrace(cat, 0x100, "%s", hostile);
    EXPECT_EQ(capture.Count(hostile, 0x100), 2u);
}

TEST(LogCapture, LongLinesAreKeptWhole) {
    VovEdoTest::LogCapture capture;
    const std::string longText(5000, 'x');
    Kelvo::LogTrace(Kelvo::LogGetCatID("kelvo.base.TL"), 0x80, "<%s>", longText.c_str());
    ASSERT_EQ(capture.Records().size(), 1u);
    EXPECT_EQ(capture.Records()[0].text, "<" + longText + ">");
}

TEST(LogCapture, RemovedWhenTheFixtureGoes) {
    VovEdoTest::ScopedEnvironment env;
    env.Unset("KELVO_LOG");
    const uint64_t cat = Kelvo::LogGetCatID("kelvo.base.TL");
    {
        VovEdoTest::LogCapture capture;
        EXPECT_TRUE(Kelvo::LogIsEnabled(cat, 0x10)) << "a capture takes every level";
    }
    EXPECT_FALSE(Kelvo::LogIsEnabled(cat, 0x100));
}

TEST(LogCapture, ThreadsLoseNoLine) {
    VovEdoTest::LogCapture capture;
    const uint64_t cat = Kelvo::LogGetCatID("Kelvo.VovEdo.Stream");
    constexpr int kThreads = 4;
    constexpr int kLines = 200;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([cat, t] {
            for (int i = 0; i < kLines; ++i)
                Kelvo::LogTrace(cat, 0x10, "thread %d line %d", t, i);
        });
    }
    for (auto& thread : threads)
        thread.join();
    EXPECT_EQ(capture.Records().size(), size_t{kThreads * kLines});
    EXPECT_TRUE(capture.Contains("thread 3 line 199", 0x10));
}

// The sink, observed through KELVO_LOG_FILE.
class LogSink : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_FALSE(m_file.Path().empty());
        m_env.Set("KELVO_LOG_FILE", m_file.Path());
        m_env.Unset("KELVO_LOG");
    }
    void TearDown() override {
        m_env.Restore();
        // Let the log notice the change and close the file before it is removed.
        Kelvo::LogTraceText(0, 0, "");
    }
    std::string Contents() const { return m_file.Read(); }

    VovEdoTest::TempFile m_file{"vovedo-log"};
    VovEdoTest::ScopedEnvironment m_env;
};

TEST_F(LogSink, OffByDefault) {
    const uint64_t cat = Kelvo::LogGetCatID("kelvo.base.TL");
    Kelvo::LogTraceText(cat, 0x100, "nobody hears this");
    EXPECT_FALSE(Kelvo::LogIsEnabled(cat, 0x100));
    EXPECT_EQ(Contents(), "");
}

TEST_F(LogSink, WritesOneLinePerMessage) {
    m_env.Set("KELVO_LOG", "0x1ff");
    const uint64_t cat = Kelvo::LogGetCatID("kelvo.base.TL");
    Kelvo::LogTrace(cat, 0x100, "ReleaseTL called too often.");
    Kelvo::LogTraceText(cat, 0x20, "second\n");
    EXPECT_EQ(Contents(), "[kelvo.base.TL] 0x100 ReleaseTL called too often.\n[kelvo.base.TL] 0x020 second\n");
}

TEST_F(LogSink, ConfigurationChangesAreNoticed) {
    const uint64_t cat = Kelvo::LogGetCatID("kelvo.base.TL");
    m_env.Set("KELVO_LOG", "100");
    Kelvo::LogTraceText(cat, 0x100, "a");
    m_env.Set("KELVO_LOG", "0");
    Kelvo::LogTraceText(cat, 0x100, "b");
    m_env.Set("KELVO_LOG", "100");
    Kelvo::LogTraceText(cat, 0x100, "c");
    EXPECT_EQ(Contents(), "[kelvo.base.TL] 0x100 a\n[kelvo.base.TL] 0x100 c\n");
}

struct FilterCase {
    const char* name;
    const char* logValue;
    const char* category;
    uint32_t level;
    bool written;
};

class LogFilter : public LogSink, public ::testing::WithParamInterface<FilterCase> {};

TEST_P(LogFilter, MaskAndPrefixSelectLines) {
    const FilterCase& c = GetParam();
    m_env.Set("KELVO_LOG", c.logValue);
    const uint64_t cat = Kelvo::LogGetCatID(c.category);
    EXPECT_EQ(Kelvo::LogIsEnabled(cat, c.level), c.written);
    Kelvo::LogTraceText(cat, c.level, "probe");
    EXPECT_EQ(Contents().find("probe") != std::string::npos, c.written) << Contents();
}

INSTANTIATE_TEST_SUITE_P(
    Log, LogFilter,
    ::testing::Values(FilterCase{"LevelInMask", "0x1e0", "kelvo.base.TL", 0x100, true},
                      FilterCase{"LevelOutsideMask", "0x1e0", "kelvo.base.TL", 0x10, false},
                      FilterCase{"MaskWithoutPrefix0x", "10", "Kelvo.VovEdo.Stream", 0x10, true},
                      FilterCase{"ZeroMaskIsOff", "0", "kelvo.base.TL", 0x100, false},
                      FilterCase{"UnparsableMaskIsOff", "verbose", "kelvo.base.TL", 0x100, false},
                      FilterCase{"TrailingGarbageIsOff", "0x10z", "kelvo.base.TL", 0x10, false},
                      FilterCase{"MaskWiderThan32BitsIsOff", "0x1000001e0", "kelvo.base.TL", 0x100, false},
                      FilterCase{"SignedMaskIsOff", "+1e0", "kelvo.base.TL", 0x100, false},
                      FilterCase{"BlanksAroundTheMask", " 0x1e0 ", "kelvo.base.TL", 0x100, true},
                      FilterCase{"EmptyIsOff", "", "kelvo.base.TL", 0x100, false},
                      FilterCase{"PrefixMatches", "0x1ff:Kelvo.VovEdo", "Kelvo.VovEdo.Device", 0x40, true},
                      FilterCase{"PrefixIgnoresCase", "0x1ff:kelvo.vovedo", "Kelvo.VovEdo.Stream", 0x40, true},
                      FilterCase{"PrefixExcludes", "0x1ff:Kelvo.VovEdo", "kelvo.base.TL", 0x100, false},
                      FilterCase{"PrefixLongerThanName", "0x1ff:kelvo.base.TL.more", "kelvo.base.TL", 0x100, false},
                      FilterCase{"EmptyPrefixIsAll", "0x1ff:", "kelvo.base.TL", 0x100, true}),
    [](const auto& info) { return std::string(info.param.name); });

// A KELVO_LOG_FILE that cannot take the lines: they go to stderr, and stderr says so once, naming
// the file. Opening never blocks (a FIFO without a reader).
class UnwritableLogFile : public ::testing::TestWithParam<VovEdoTest::FileKindCase> {
protected:
    void SetUp() override { m_env.Set("KELVO_LOG", "0x1ff"); }
    void TearDown() override {
        m_env.Restore();
        Kelvo::LogTraceText(0, 0, "");
    }

    // A fresh path each time: the notice comes once per KELVO_LOG_FILE value.
    VovEdoTest::ScratchFolder m_folder{"vovedo-log"};
    VovEdoTest::ScopedEnvironment m_env;
};

TEST_P(UnwritableLogFile, LinesGoToStderrWithOneNotice) {
    const std::string path = GetParam().make(m_folder.Path());
    m_env.Set("KELVO_LOG_FILE", path);
    const uint64_t cat = Kelvo::LogGetCatID("kelvo.base.TL");
    ::testing::internal::CaptureStderr();
    Kelvo::LogTraceText(cat, 0x100, "first line");
    Kelvo::LogTraceText(cat, 0x100, "second line");
    const std::string err = ::testing::internal::GetCapturedStderr();

    const std::string notice = "Cannot write the log file '" + path + "' (";
    const size_t at = err.find(notice);
    ASSERT_NE(at, std::string::npos) << err;
    EXPECT_EQ(err.find(notice, at + 1), std::string::npos) << "said once: " << err;
    EXPECT_NE(err.find(GetParam().reason, at), std::string::npos) << err;
    EXPECT_NE(err.find("log lines go to stderr"), std::string::npos) << err;
    EXPECT_NE(err.find("[kelvo.base.TL] 0x100 first line\n"), std::string::npos) << err;
    EXPECT_NE(err.find("[kelvo.base.TL] 0x100 second line\n"), std::string::npos) << err;
}

INSTANTIATE_TEST_SUITE_P(
    Log, UnwritableLogFile,
    ::testing::Values(
        VovEdoTest::FileKindCase{"Folder", [](const auto& folder) { return folder.string(); }, "Is a directory"},
        VovEdoTest::FileKindCase{"MissingFolder", [](const auto& folder) { return (folder / "missing" / "log").string(); },
                                 "No such file"},
        VovEdoTest::FileKindCase{"FifoWithoutReader", [](const auto& folder) { return VovEdoTest::MakeFifo(folder / "fifo"); },
                                 "a FIFO that nobody reads"},
        VovEdoTest::FileKindCase{"FullDevice",
                                 [](const auto& folder) {
                                     const auto link = folder / "full";
                                     std::filesystem::create_symlink("/dev/full", link);
                                     return link.string();
                                 },
                                 "No space left on device"}),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace
