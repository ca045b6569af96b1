// CFeaturePersistence: the camera's features survive a save and a load into a fresh node map;
// restores that depend on order succeed; failures are named; the file format stays readable by
// the settings-file reader (one "<Name>\t<Value>" line per feature).
#include "cameramodel.h"
#include "dependentdocument.h"

#include <kelvo/featurepersistence.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <files/filekinds.h>

using namespace GenApi;
using CameraModel::CCameraNodeMap;
using Kelvo::CFeaturePersistence;

namespace {

class CDocumentNodeMap {
public:
    explicit CDocumentNodeMap(const char* xml) {
        CNodeMapFactory factory(ContentType_Xml, xml, std::strlen(xml));
        Map = factory.CreateNodeMap("Device");
    }
    ~CDocumentNodeMap() { dynamic_cast<IDestroy*>(Map)->Destroy(); }
    CDocumentNodeMap(const CDocumentNodeMap&) = delete;
    CDocumentNodeMap& operator=(const CDocumentNodeMap&) = delete;

    IInteger& Integer(const char* name) { return *CIntegerPtr(Map->GetNode(name)); }
    IValue& Value(const char* name) { return *CValuePtr(Map->GetNode(name)); }

    INodeMap* Map = nullptr;
};

class FeaturePersistenceTest : public testing::Test {
protected:
    void SetUp() override {
        folder = std::filesystem::temp_directory_path() /
                 ("featurepersistence-" + std::to_string(::getpid()) + "-" +
                  testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::remove_all(folder);
        std::filesystem::create_directories(folder);
        file = (folder / "settings.pfs").string();
    }
    void TearDown() override { std::filesystem::remove_all(folder); }

    void WriteFile(const std::string& text) { std::ofstream(file, std::ios::binary) << text; }
    std::string ReadFile() const {
        std::ifstream in(file, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    // The feature lines of the saved file, in order, without the comments.
    std::vector<std::string> FeatureLines() const {
        std::vector<std::string> lines;
        std::istringstream in(ReadFile());
        for (std::string line; std::getline(in, line);)
            if (!line.empty() && line[0] != '#') lines.push_back(line);
        return lines;
    }
    // The description of the GenICam exception that Load throws; fails the test when it throws none.
    std::string LoadError(INodeMap* map) {
        try {
            CFeaturePersistence::Load(file.c_str(), map, true);
        } catch (const GenICam::RuntimeException& e) {
            return e.GetDescription();
        }
        ADD_FAILURE() << "Load did not throw";
        return {};
    }

    std::filesystem::path folder;
    std::string file;
};

// ---- the camera's features, saved and restored -------------------------------------------------

TEST_F(FeaturePersistenceTest, CameraFeaturesSurviveARoundTrip) {
    const std::vector<std::pair<const char*, const char*>> changes = {
        {"GainRaw", "500"},
        {"PixelFormat", "RGB16Packed"},
        {"TestImageSelector", "Off"},
        {"ImageFilename", "/images/with blanks\tand a tab.png"},
        {"ImageFileMode", "On"},
        {"WidthMax", "2000"},
        {"HeightMax", "1500"},
        {"Width", "640"},
        {"Height", "480"},
        {"OffsetX", "1300"},
        {"OffsetY", "1000"},
        {"ExposureTimeAbs", "12345.678"},
        {"ExposureTimeBaseAbs", "2.5"},
        {"AcquisitionMode", "Continuous"},
        {"TriggerMode", "On"},
        {"AcquisitionFrameRateEnable", "0"},
        {"AcquisitionFrameRateAbs", "0.1"},
        {"DeviceUserID", "Left camera"},
        {"ForceFailedBufferCount", "7"},
    };
    std::vector<std::string> saved;
    {
        CCameraNodeMap camera;
        for (const auto& [name, value] : changes) camera.Get<IValue>(name).FromString(value);
        for (const auto& [name, value] : changes)
            saved.push_back(camera.Get<IValue>(name).ToString().c_str());
        CFeaturePersistence::Save(file.c_str(), camera.Map);
    }

    CCameraNodeMap fresh;
    CFeaturePersistence::Load(file.c_str(), fresh.Map, true);
    for (size_t i = 0; i < changes.size(); ++i)
        EXPECT_EQ(fresh.Get<IValue>(changes[i].first).ToString().c_str(), saved[i]) << changes[i].first;
    // Exact, not just as displayed.
    EXPECT_EQ(fresh.Get<IFloat>("ExposureTimeAbs").GetValue(), 12345.678);
    EXPECT_EQ(fresh.Get<IFloat>("AcquisitionFrameRateAbs").GetValue(), 0.1);
    EXPECT_EQ(fresh.Grabber.OffsetX, 1300u);
    EXPECT_EQ(fresh.Grabber.PixelFormat, 0x02300033u);
}

TEST_F(FeaturePersistenceTest, CameraFileHoldsTheStreamableFeaturesOnly) {
    CCameraNodeMap camera;
    camera.Get<IString>("DeviceUserID").SetValue("Left camera");
    CFeaturePersistence::Save(file.c_str(), camera.Map);

    const std::string text = ReadFile();
    ASSERT_EQ(text.rfind("#", 0), 0u);
    EXPECT_NE(text.find("\nDeviceUserID\tLeft camera\n"), std::string::npos) << text;
    EXPECT_NE(text.find("Dravik VovEdo"), std::string::npos) << "the header names the device";

    std::vector<std::string> names;
    for (const std::string& line : FeatureLines()) names.push_back(line.substr(0, line.find('\t')));
    // Depth-first in category order: analog controls, image format, area of interest, acquisition,
    // device information, transport layer.
    const std::vector<std::string> expected = {"GainRaw",
                                               "PixelFormat",
                                               "TestImageSelector",
                                               "ImageFilename",
                                               "ImageFileMode",
                                               "WidthMax",
                                               "HeightMax",
                                               "Width",
                                               "Height",
                                               "OffsetX",
                                               "OffsetY",
                                               "ExposureTimeAbs",
                                               "ExposureTimeBaseAbs",
                                               "ExposureTimeRaw",
                                               "AcquisitionMode",
                                               "TriggerSelector",
                                               "TriggerMode",
                                               "TriggerSource",
                                               "ExposureMode",
                                               "AcquisitionFrameRateEnable",
                                               "AcquisitionFrameRateAbs",
                                               "AcquisitionStatusSelector",
                                               "DeviceUserID",
                                               "ForceFailedBufferCount"};
    EXPECT_EQ(names, expected);
}

// While a grab is prepared the locked features are not writable: a save leaves them out.
TEST_F(FeaturePersistenceTest, SaveLeavesOutFeaturesThatAreNotWritable) {
    CCameraNodeMap camera;
    camera.Get<IInteger>("TLParamsLocked").SetValue(1);
    CFeaturePersistence::Save(file.c_str(), camera.Map);
    std::set<std::string> names;
    for (const std::string& line : FeatureLines()) names.insert(line.substr(0, line.find('\t')));
    for (const char* locked :
         {"PixelFormat", "Width", "Height", "WidthMax", "HeightMax", "ImageFilename", "AcquisitionMode"})
        EXPECT_FALSE(names.count(locked)) << locked;
    EXPECT_TRUE(names.count("OffsetX"));
}

// ---- order dependencies ----------------------------------------------------------------------

TEST_F(FeaturePersistenceTest, LoadResolvesABoundThatComesAfterWhatItBounds) {
    // Offset 90 fits only once Size is 10; the file names Offset first.
    CDocumentNodeMap map(kDependentDocument);
    WriteFile("Offset\t90\nSize\t10\n");
    CFeaturePersistence::Load(file.c_str(), map.Map, true);
    EXPECT_EQ(map.Integer("Size").GetValue(), 10);
    EXPECT_EQ(map.Integer("Offset").GetValue(), 90);
}

TEST_F(FeaturePersistenceTest, LoadWritesALockedFeatureOnceItsLockIsRestored) {
    CDocumentNodeMap map(kDependentDocument);
    ASSERT_FALSE(IsWritable(&map.Integer("Value")));
    WriteFile("Value\t5\nLock\t0\n");
    CFeaturePersistence::Load(file.c_str(), map.Map, true);
    EXPECT_EQ(map.Integer("Lock").GetValue(), 0);
    EXPECT_EQ(map.Integer("Value").GetValue(), 5);
}

TEST_F(FeaturePersistenceTest, RoundTripNeedsNoParticularStartingState) {
    {
        CDocumentNodeMap map(kDependentDocument);
        map.Integer("SizeMax").SetValue(500);
        map.Integer("Size").SetValue(50);
        map.Integer("Offset").SetValue(450);
        map.Integer("Lock").SetValue(0);
        map.Integer("Value").SetValue(-7);
        map.Value("Mode").FromString("B");
        dynamic_cast<IFloat&>(map.Value("Ratio")).SetValue(0.1 + 0.2);
        dynamic_cast<IBoolean&>(map.Value("Enabled")).SetValue(true);
        dynamic_cast<IString&>(map.Value("Label")).SetValue("two words");
        CFeaturePersistence::Save(file.c_str(), map.Map);
    }
    // Saved in category order: Offset before Size and SizeMax, Value before Lock.
    EXPECT_EQ(FeatureLines(),
              (std::vector<std::string>{"Offset\t450", "Size\t50", "SizeMax\t500", "Value\t-7", "Lock\t0",
                                        "Mode\tB", "Ratio\t0.30000000000000004", "Enabled\t1",
                                        "Label\ttwo words"}));
    CDocumentNodeMap fresh(kDependentDocument);
    CFeaturePersistence::Load(file.c_str(), fresh.Map, true);
    EXPECT_EQ(fresh.Integer("SizeMax").GetValue(), 500);
    EXPECT_EQ(fresh.Integer("Size").GetValue(), 50);
    EXPECT_EQ(fresh.Integer("Offset").GetValue(), 450);
    EXPECT_EQ(fresh.Integer("Value").GetValue(), -7);
    EXPECT_STREQ(fresh.Value("Mode").ToString().c_str(), "B");
    EXPECT_EQ(dynamic_cast<IFloat&>(fresh.Value("Ratio")).GetValue(), 0.1 + 0.2);
    EXPECT_TRUE(dynamic_cast<IBoolean&>(fresh.Value("Enabled")).GetValue());
    EXPECT_STREQ(dynamic_cast<IString&>(fresh.Value("Label")).GetValue().c_str(), "two words");
}

// ---- what Load accepts and what it reports ---------------------------------------------------

TEST_F(FeaturePersistenceTest, LoadSkipsCommentsBlankLinesAndCrLf) {
    CDocumentNodeMap map(kDependentDocument);
    WriteFile("# header\r\n\r\n# Size\t3\r\nSize\t20\r\n   \r\n# trailing comment\r\nMode\tB\r\nLabel\t\r\n");
    CFeaturePersistence::Load(file.c_str(), map.Map, true);
    EXPECT_EQ(map.Integer("Size").GetValue(), 20);
    EXPECT_STREQ(map.Value("Mode").ToString().c_str(), "B");
    EXPECT_STREQ(map.Value("Label").ToString().c_str(), "");
}

TEST_F(FeaturePersistenceTest, LoadAcceptsHexadecimalIntegersAndTextBooleans) {
    CDocumentNodeMap map(kDependentDocument);
    WriteFile("SizeMax\t0x200\nEnabled\ttrue\n");
    CFeaturePersistence::Load(file.c_str(), map.Map, true);
    EXPECT_EQ(map.Integer("SizeMax").GetValue(), 512);
    EXPECT_TRUE(dynamic_cast<IBoolean&>(map.Value("Enabled")).GetValue());
}

// What Save writes, Load reads back: also a subnormal double, which strtod would call a range error.
TEST_F(FeaturePersistenceTest, SubnormalFloatsSurviveTheRoundTrip) {
    {
        CDocumentNodeMap map(kDependentDocument);
        dynamic_cast<IFloat&>(map.Value("Ratio")).SetValue(1e-310);
        CFeaturePersistence::Save(file.c_str(), map.Map);
    }
    CDocumentNodeMap fresh(kDependentDocument);
    CFeaturePersistence::Load(file.c_str(), fresh.Map, true);
    EXPECT_EQ(dynamic_cast<IFloat&>(fresh.Value("Ratio")).GetValue(), 1e-310);
}

// A number its feature's type cannot hold is refused with its text, never wrapped or clamped.
TEST_F(FeaturePersistenceTest, NumbersBeyondTheirTypeAreRefusedWithTheirText) {
    CDocumentNodeMap map(kDependentDocument);
    WriteFile("SizeMax\t-18446744073709551416\n");
    std::string error = LoadError(map.Map);
    EXPECT_NE(error.find("[SizeMax] '-18446744073709551416' out of range"), std::string::npos) << error;
    EXPECT_EQ(map.Integer("SizeMax").GetValue(), 100);
    WriteFile("Ratio\t1e999\n");
    error = LoadError(map.Map);
    EXPECT_NE(error.find("[Ratio] '1e999' does not fit in a double"), std::string::npos) << error;
}

TEST_F(FeaturePersistenceTest, ValidateNamesEveryFailureAfterRestoringTheRest) {
    CDocumentNodeMap map(kDependentDocument);
    WriteFile(
        "Size\t5000\n"  // beyond SizeMax
        "NoSuchFeature\t1\n"
        "just some text\n"  // no tab
        "Mode\tC\n"         // no such entry
        "Ratio\tfast\n"     // not a number
        "Go\t1\n"           // a command holds no value
        "SizeMax\t300\n"
        "Label\tkept\n");
    const std::string error = LoadError(map.Map);
    for (const char* named : {"Size", "NoSuchFeature", "line 3", "Mode", "Ratio", "Go"})
        EXPECT_NE(error.find(named), std::string::npos) << named << " not named in: " << error;
    EXPECT_NE(error.find("6 feature(s)"), std::string::npos) << error;
    EXPECT_EQ(error.find("SizeMax:"), std::string::npos) << error;
    EXPECT_EQ(map.Integer("SizeMax").GetValue(), 300);
    EXPECT_STREQ(map.Value("Label").ToString().c_str(), "kept");
    EXPECT_EQ(map.Integer("Size").GetValue(), 100);
}

TEST_F(FeaturePersistenceTest, WithoutValidateFailuresAreIgnored) {
    CDocumentNodeMap map(kDependentDocument);
    WriteFile("Size\t5000\nNoSuchFeature\t1\nbroken\nSizeMax\t300\n");
    EXPECT_NO_THROW(CFeaturePersistence::Load(file.c_str(), map.Map, false));
    EXPECT_EQ(map.Integer("SizeMax").GetValue(), 300);
}

// A line for a node that no save writes (state, not a setting) is refused, not applied: the
// camera's grab lock and its removal-test value stay as they are.
TEST_F(FeaturePersistenceTest, LoadRefusesFeaturesThatAreNotStreamable) {
    CCameraNodeMap camera;
    WriteFile("TLParamsLocked\t1\nFirePnPCallbackValue\t1\nGainRaw\t300\n");
    const std::string error = LoadError(camera.Map);
    EXPECT_NE(error.find("TLParamsLocked"), std::string::npos) << error;
    EXPECT_NE(error.find("FirePnPCallbackValue"), std::string::npos) << error;
    EXPECT_NE(error.find("not streamable"), std::string::npos) << error;
    EXPECT_EQ(camera.Get<IInteger>("TLParamsLocked").GetValue(), 0);
    EXPECT_EQ(camera.Get<IInteger>("FirePnPCallbackValue").GetValue(), 0);
    EXPECT_EQ(camera.Get<IInteger>("GainRaw").GetValue(), 300);
}

// "Not writable at the moment" is not a failure: Fixed stays as the node map has it.
TEST_F(FeaturePersistenceTest, FeaturesThatAreNotWritableAreSkipped) {
    CDocumentNodeMap map(kDependentDocument);
    WriteFile("Fixed\t6\nValue\t1\n");
    EXPECT_NO_THROW(CFeaturePersistence::Load(file.c_str(), map.Map, true));
    EXPECT_EQ(map.Integer("Fixed").GetValue(), 5);
    EXPECT_EQ(map.Integer("Value").GetValue(), 0);
}

TEST_F(FeaturePersistenceTest, AMissingFileIsARuntimeErrorNamingThePath) {
    CDocumentNodeMap map(kDependentDocument);
    const std::string error = LoadError(map.Map);
    EXPECT_NE(error.find(file), std::string::npos) << error;
    file = folder.string();  // a folder cannot be read as a file either
    EXPECT_NE(LoadError(map.Map).find(file), std::string::npos);
}

TEST_F(FeaturePersistenceTest, ANullNodeMapIsRejected) {
    WriteFile("Size\t1\n");
    EXPECT_THROW(CFeaturePersistence::Load(file.c_str(), nullptr), GenICam::InvalidArgumentException);
    EXPECT_THROW(CFeaturePersistence::Save(file.c_str(), nullptr), GenICam::InvalidArgumentException);
}

// ---- how Save writes -------------------------------------------------------------------------

TEST_F(FeaturePersistenceTest, SaveToAMissingFolderFailsAndNamesTheFile) {
    CDocumentNodeMap map(kDependentDocument);
    file = (folder / "missing" / "settings.pfs").string();
    try {
        CFeaturePersistence::Save(file.c_str(), map.Map);
        FAIL() << "Save did not throw";
    } catch (const GenICam::RuntimeException& e) {
        EXPECT_NE(std::string(e.GetDescription()).find(file), std::string::npos) << e.GetDescription();
    }
}

TEST_F(FeaturePersistenceTest, SaveReplacesTheFileAndLeavesNoTemporaryBehind) {
    CDocumentNodeMap map(kDependentDocument);
    WriteFile("old content that is much longer than what replaces it ...........................\n");
    map.Integer("Size").SetValue(42);
    CFeaturePersistence::Save(file.c_str(), map.Map);
    CFeaturePersistence::Save(file.c_str(), map.Map);
    std::vector<std::string> entries;
    for (const auto& entry : std::filesystem::directory_iterator(folder))
        entries.push_back(entry.path().filename().string());
    EXPECT_EQ(entries, std::vector<std::string>{"settings.pfs"});
    EXPECT_EQ(ReadFile().find("old content"), std::string::npos);
    EXPECT_EQ(FeatureLines()[1], "Size\t42");
}

// A value with a line end cannot be one line; it is left out rather than splitting the entry.
TEST_F(FeaturePersistenceTest, SaveLeavesOutValuesWithLineEnds) {
    CDocumentNodeMap map(kDependentDocument);
    dynamic_cast<IString&>(map.Value("Label")).SetValue("two\nlines");
    CFeaturePersistence::Save(file.c_str(), map.Map);
    for (const std::string& line : FeatureLines()) {
        EXPECT_NE(line.rfind("Label", 0), 0u);
        EXPECT_NE(line, "lines");
    }
}

// The names in the test's folder.
std::vector<std::string> Entries(const std::filesystem::path& folder) {
    std::vector<std::string> entries;
    for (const auto& entry : std::filesystem::directory_iterator(folder))
        entries.push_back(entry.path().filename().string());
    std::sort(entries.begin(), entries.end());
    return entries;
}

// A new file gets the permissions of any newly created file; an exclusive temporary file made
// with the usual 0600 would take them away from the user's group and others.
class SavePermissions : public FeaturePersistenceTest, public testing::WithParamInterface<mode_t> {};

TEST_P(SavePermissions, AreThoseOfANewFile) {
    CDocumentNodeMap map(kDependentDocument);
    const mode_t previous = ::umask(GetParam());
    CFeaturePersistence::Save(file.c_str(), map.Map);
    ::umask(previous);
    struct stat status {};
    ASSERT_EQ(::stat(file.c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 07777, 0666 & ~GetParam());
}

INSTANTIATE_TEST_SUITE_P(Umask, SavePermissions, testing::Values(mode_t{0}, mode_t{022}, mode_t{077}),
                         [](const auto& info) { return "Umask" + std::to_string(info.param); });

TEST_F(FeaturePersistenceTest, AFailedReplaceLeavesNoTemporaryBehind) {
    CDocumentNodeMap map(kDependentDocument);
    // A folder in the target's place: the final rename fails.
    std::filesystem::create_directories(std::filesystem::path(file) / "occupied");
    try {
        CFeaturePersistence::Save(file.c_str(), map.Map);
        FAIL() << "Save did not throw";
    } catch (const GenICam::RuntimeException& e) {
        EXPECT_NE(std::string(e.GetDescription()).find(file), std::string::npos) << e.GetDescription();
    }
    EXPECT_EQ(Entries(folder), std::vector<std::string>{"settings.pfs"});
}

// Saves under a file-size limit too small for the text; true when Save threw, the old file is
// intact and nothing else is in its folder. Run in a child process: the limit stays there.
bool SaveFailsCleanlyWhenTheDiskRefuses(const std::string& file, const std::filesystem::path& folder, INodeMap* map) {
    std::signal(SIGXFSZ, SIG_IGN);
    rlimit limit{};
    limit.rlim_cur = limit.rlim_max = 16;
    ::setrlimit(RLIMIT_FSIZE, &limit);
    try {
        CFeaturePersistence::Save(file.c_str(), map);
        return false;
    } catch (const GenICam::RuntimeException&) {
    }
    std::ifstream in(file, std::ios::binary);
    const std::string text(std::istreambuf_iterator<char>(in), {});
    return text == "old\n" && Entries(folder) == std::vector<std::string>{"settings.pfs"};
}

TEST_F(FeaturePersistenceTest, AFailedWriteLeavesNoTemporaryBehind) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    WriteFile("old\n");
    CDocumentNodeMap map(kDependentDocument);
    EXPECT_EXIT(std::exit(SaveFailsCleanlyWhenTheDiskRefuses(file, folder, map.Map) ? 0 : 1),
                testing::ExitedWithCode(0), "");
}

// What a feature file name may point at besides a text file: Load refuses it at once, naming the
// file and why, instead of blocking on a FIFO, reading a device without end, or applying whatever
// lines of a binary file happen to parse.
class LoadRefuses : public FeaturePersistenceTest, public testing::WithParamInterface<VovEdoTest::FileKindCase> {};

TEST_P(LoadRefuses, AnythingButABoundedRegularTextFile) {
    CDocumentNodeMap map(kDependentDocument);
    file = GetParam().make(folder);
    for (bool validate : {true, false}) {
        try {
            CFeaturePersistence::Load(file.c_str(), map.Map, validate);
            ADD_FAILURE() << "Load did not throw";
        } catch (const GenICam::RuntimeException& e) {
            const std::string description = e.GetDescription();
            EXPECT_NE(description.find("'" + file + "'"), std::string::npos) << description;
            EXPECT_NE(description.find(GetParam().reason), std::string::npos) << description;
        }
    }
    EXPECT_EQ(map.Integer("Size").GetValue(), 100) << "nothing was restored";
}

INSTANTIATE_TEST_SUITE_P(Kinds, LoadRefuses,
                         testing::Values(VovEdoTest::FolderKind(), VovEdoTest::FifoKind(),
                                         VovEdoTest::EndlessDeviceKind(), VovEdoTest::DanglingLinkKind(),
                                         VovEdoTest::TooLargeKind(Kelvo::kFeatureFileLimit, "Size\t5\n"),
                                         // Not text: not even its good lines are restored.
                                         VovEdoTest::FileKindCase{"NotText",
                                                                  [](const std::filesystem::path& folder) {
                                                                      const auto path = folder / "binary.pfs";
                                                                      std::ofstream(path, std::ios::binary)
                                                                          << "Size\t5\n"
                                                                          << std::string("\0\x01", 2)
                                                                          << "Size\t6\n";
                                                                      return path.string();
                                                                  },
                                                                  "not a text file"}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
