// Which documents a creation merges, what they are called afterwards, and which one is the
// description itself: the binding's extension files first, then the caller's documents in order.
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <kelvo/configfileregistry.h>
#include <kelvo/internal/devicecreation.h>
#include <logcapture/logcapture.h>

namespace {

using GenICam::gcstring;
using GenICam::gcstring_vector;
using Kelvo::Internal::PlanDocuments;
using Kelvo::Internal::SDocumentPlan;

using Strings = std::vector<std::string>;

Strings ToStrings(const gcstring_vector& list) {
    return Strings(list.begin(), list.end());
}

struct PlanCase {
    const char* name;
    Strings extensions; // the binding's
    bool marker;
    Strings injected;
    Strings mergeList;
    Strings mergeNames;
    std::string main;
    bool mainIsPath;
    std::string label;
    bool download; // the binding asks for it
};

void PrintTo(const PlanCase& c, std::ostream* out) {
    *out << c.name;
}

class DocumentPlan : public ::testing::TestWithParam<PlanCase> {};

TEST_P(DocumentPlan, GathersAndNamesTheDocuments) {
    const PlanCase& c = GetParam();
    Kelvo::CBinding binding;
    for (const std::string& path : c.extensions)
        binding.AddExtensionFile(path.c_str());
    const SDocumentPlan plan = PlanDocuments(binding, c.marker, gcstring_vector(c.injected.begin(), c.injected.end()));
    EXPECT_EQ(ToStrings(plan.mergeList), c.mergeList);
    EXPECT_EQ(ToStrings(plan.mergeNames), c.mergeNames);
    EXPECT_EQ(plan.mainDocument.str(), c.main);
    EXPECT_EQ(plan.mainIsPath, c.mainIsPath);
    EXPECT_EQ(plan.sourceLabel.str(), c.label);
    EXPECT_EQ(plan.downloadWanted, c.download);
    EXPECT_EQ(plan.overrideMarker, c.marker);
}

const std::string kNamed = "<!--file://named.xml--><RegisterDescription/>";

INSTANTIATE_TEST_SUITE_P(
    Cases, DocumentPlan,
    ::testing::Values(
        PlanCase{"Nothing", {}, false, {}, {}, {}, "", false, "", true},
        PlanCase{"ExtensionFilesThenInjectedReference", {"a", "b"}, false, {"file://c"},
                 {"file://a", "file://b", "file://c"}, {"a", "b", "c"}, "", false, "", true},
        PlanCase{"ReferencePrefixInAnyCase", {}, false, {"FILE://c"}, {"FILE://c"}, {"c"}, "", false, "", true},
        PlanCase{"TextWithoutCommentHasNoName", {"a"}, false, {"<RegisterDescription/>"},
                 {"file://a", "<RegisterDescription/>"}, {"a"}, "", false, "", true},
        PlanCase{"TextNamedByItsComment", {}, false, {kNamed}, {kNamed}, {"named.xml"}, "", false, "", true},
        PlanCase{"CommentPrefixInAnyCase", {}, false, {"<!--FILE://n-->x"}, {"<!--FILE://n-->x"}, {"n"}, "", false, "",
                 true},
        PlanCase{"CommentWithoutNameHasNone", {}, false, {"<!--file://-->x"}, {"<!--file://-->x"}, {}, "", false, "",
                 true},
        PlanCase{"CommentNeverClosedHasNone", {}, false, {"<!--file://x"}, {"<!--file://x"}, {}, "", false, "", true},
        PlanCase{"MarkerMakesFirstTextTheDescription", {"a"}, true, {kNamed, "file://b"}, {"file://a", "file://b"},
                 {"a", "b"}, kNamed, false, "named.xml", false},
        PlanCase{"MarkerWithPlainTextIsUserProvided", {}, true, {"<RegisterDescription/>"}, {}, {},
                 "<RegisterDescription/>", false, "user provided", false},
        PlanCase{"MarkerWithReferenceHasNoLabel", {}, true, {"file://main.xml", "file://more.xml"},
                 {"file://more.xml"}, {"more.xml"}, "file://main.xml", true, "", false},
        PlanCase{"MarkerWithoutDocumentsKeepsTheDownload", {}, true, {}, {}, {}, "", false, "", true},
        PlanCase{"OnlyTheFirstEntryIsTheDescription", {}, true, {"<A/>", kNamed}, {kNamed}, {"named.xml"}, "<A/>", false,
                 "user provided", false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(DocumentPlanLog, NamesEveryMergedFile) {
    VovEdoTest::LogCapture log;
    Kelvo::CBinding binding;
    binding.AddExtensionFile("/x/a.xml");
    PlanDocuments(binding, false, gcstring_vector{kNamed, "<B/>", "file://c"});
    EXPECT_TRUE(log.Contains("About to merge file '/x/a.xml' into xml.", 0x20));
    EXPECT_TRUE(log.Contains("About to merge file 'named.xml' into xml.", 0x20));
    EXPECT_EQ(log.Records().size(), 2u);
}

TEST(DocumentPlanBinding, ConfiguredFileAndDownloadFlagAreTakenOver) {
    Kelvo::CBinding binding;
    binding.SetDownload(false);
    binding.SetXmlFile("/x/camera.xml");
    const SDocumentPlan plan = PlanDocuments(binding, false, {});
    EXPECT_FALSE(plan.downloadWanted);
    EXPECT_TRUE(plan.hasXmlFile);
    EXPECT_EQ(plan.xmlFile, "/x/camera.xml");
}

} // namespace
