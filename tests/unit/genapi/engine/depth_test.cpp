// How deep a document may go: element nesting and chains of references. Whatever is accepted
// must load, build and read on a thread with an acquisition thread's small stack; anything deeper
// is refused at load with a RuntimeException, never a stack overflow.

#include <gtest/gtest.h>
#include <pthread.h>

#include <exception>
#include <functional>
#include <string>
#include <tuple>

#include <genapitest/inlinenodemap.h>

using namespace GenApi;
using namespace GenICam;
using GenApiTest::CInlineNodeMap;
using GenApiTest::Document;

namespace {

// The limits the engine documents: element nesting (the document element included) and the
// nodes on one read path (ports included).
constexpr int kMaxElementDepth = 64;
constexpr int kMaxReadDepth = 128;
// The deepest bracket nesting a formula may have.
constexpr int kMaxFormulaNesting = 100;
// The stack of the thread that reads features while grabbing.
constexpr size_t kSmallStack = 256 * 1024;

// Runs f on a thread with a stack of kSmallStack bytes and rethrows what it threw.
void OnSmallStack(const std::function<void()>& f) {
    struct Job {
        const std::function<void()>* f;
        std::exception_ptr error;
    } job{&f, nullptr};
    pthread_attr_t attr;
    ASSERT_EQ(pthread_attr_init(&attr), 0);
    ASSERT_EQ(pthread_attr_setstacksize(&attr, kSmallStack), 0);
    pthread_t thread;
    int rc = pthread_create(
        &thread, &attr,
        [](void* arg) -> void* {
            auto* j = static_cast<Job*>(arg);
            try {
                (*j->f)();
            } catch (...) {
                j->error = std::current_exception();
            }
            return nullptr;
        },
        &job);
    pthread_attr_destroy(&attr);
    ASSERT_EQ(rc, 0);
    pthread_join(thread, nullptr);
    if (job.error) std::rethrow_exception(job.error);
}

// The RuntimeException text of loading and building a map from the document, or "" when it loads.
std::string LoadError(const std::string& xml) {
    try {
        CNodeMapFactory factory(ContentType_Xml, xml.data(), xml.size());
        INodeMap* map = factory.CreateNodeMap();
        dynamic_cast<IDestroy*>(map)->Destroy();
        return "";
    } catch (const RuntimeException& e) {
        return e.GetDescription();
    }
}

// An Integer inside groups nested so deep that its <Value> lies at the given element depth.
std::string NestedDocument(int valueDepth) {
    int groups = valueDepth - 3; // RegisterDescription, Integer and Value are the other levels
    std::string open, close;
    for (int i = 0; i < groups; ++i) {
        open += "<Group Comment=\"g\">";
        close += "</Group>";
    }
    return Document(open + "<Integer Name=\"Deep\"><Value>7</Value></Integer>" + close +
                    "<Category Name=\"Root\"><pFeature>Deep</pFeature></Category>");
}

TEST(ElementNesting, DeepestAcceptedDocumentWorksOnASmallStack) {
    std::string xml = NestedDocument(kMaxElementDepth);
    OnSmallStack([&] {
        CNodeMapFactory factory(ContentType_Xml, xml.data(), xml.size());
        INodeMap* map = factory.CreateNodeMap();
        EXPECT_EQ(CIntegerPtr(map->GetNode("Deep"))->GetValue(), 7);
        dynamic_cast<IDestroy*>(map)->Destroy();
        // The whole document round trip: text, extraction and injection keep the node.
        std::string text = factory.ToXml().str();
        CNodeMapFactory reloaded(ContentType_Xml, text.data(), text.size());
        CNodeMapFactory extracted = reloaded.ExtractSubtree("Deep", true);
        CNodeMapFactory injected(ContentType_Xml, xml.data(), xml.size());
        injected.AddInjectionData(extracted);
        map = injected.CreateNodeMap();
        EXPECT_EQ(CIntegerPtr(map->GetNode("Deep"))->GetValue(), 7);
        dynamic_cast<IDestroy*>(map)->Destroy();
    });
}

TEST(ElementNesting, OneLevelMoreIsRefusedWithTheElementAndItsOffset) {
    std::string error = LoadError(NestedDocument(kMaxElementDepth + 1));
    EXPECT_NE(error.find("elements nest deeper than 64 levels (<Value> at offset "), std::string::npos) << error;
}

// A path of nodes that each read the one below through the link element, ending in a register.
struct ChainCase {
    const char* name;
    const char* tag;
    const char* link;   // elements of each node; %P is the node below
    const char* bottom; // the register at the end, named R
    bool writable;      // the top node can be written
    bool limits;        // limits (GetMin/GetMax, Verify) read down the chain in linear time
};

void PrintTo(const ChainCase& c, std::ostream* out) { *out << c.name; }

std::string Replace(std::string text, const std::string& from, const std::string& to) {
    for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
    return text;
}

// The bottom register R and levels N0..N(levels-1) above it, each a tag element holding the link
// elements with %P naming the node below.
std::string Levels(const char* tag, const char* link, const char* bottom, int levels) {
    std::string body = bottom;
    for (int i = 0; i < levels; ++i) {
        std::string name = "N" + std::to_string(i), below = i ? "N" + std::to_string(i - 1) : "R";
        body += std::string("<") + tag + " Name=\"" + name + "\">" + Replace(link, "%P", below) + "</" + tag + ">\n";
    }
    return body;
}

// nodes read paths of that many nodes: the links N0..N(n-3), R and the port below R.
std::string Chain(const ChainCase& c, int nodes) { return Levels(c.tag, c.link, c.bottom, nodes - 2); }

std::string Top(int nodes) { return "N" + std::to_string(nodes - 3); }

const char* kIntReg = "<IntReg Name=\"R\"><Address>0</Address><Length>1</Length><AccessMode>RW</AccessMode>"
                      "<pPort>Device</pPort></IntReg>\n";
const char* kFloatReg = "<FloatReg Name=\"R\"><Address>0</Address><Length>4</Length><AccessMode>RW</AccessMode>"
                        "<pPort>Device</pPort></FloatReg>\n";

class ReadChain : public ::testing::TestWithParam<ChainCase> {};

TEST_P(ReadChain, OfTheLongestAcceptedLengthWorksOnASmallStack) {
    const ChainCase& c = GetParam();
    std::string body = Chain(c, kMaxReadDepth);
    std::string top = Top(kMaxReadDepth);
    OnSmallStack([&] {
        CInlineNodeMap map(body);
        map.port.fill = 1; // every register reads 1: a valid length, address step and enumeration value
        INode* node = map.Node(top.c_str());
        ASSERT_NE(node, nullptr);
        EXPECT_TRUE(IsReadable(node->GetAccessMode()));
        CValuePtr value = node;
        EXPECT_FALSE(value->ToString().empty());
        EXPECT_FALSE(value->ToString(c.limits, true).empty());
        value->IsValueCacheValid();
        if (c.writable) value->FromString(value->ToString(), c.limits);
        if (c.limits) {
            if (CIntegerPtr i = node) {
                EXPECT_LE(i->GetMin(), i->GetMax());
            }
            if (CFloatPtr f = node) {
                EXPECT_LE(f->GetMin(), f->GetMax());
            }
        }
        map.Node("R")->InvalidateNode();
        EXPECT_FALSE(value->ToString().empty());
    });
}

TEST_P(ReadChain, OneNodeLongerIsRefusedAtLoadNamingItsTop) {
    const ChainCase& c = GetParam();
    std::string error = LoadError(Document(Chain(c, kMaxReadDepth + 1)));
    EXPECT_NE(error.find("[" + Top(kMaxReadDepth + 1) + "] reads through a chain of more than 128 nodes"),
              std::string::npos)
        << error;
}

INSTANTIATE_TEST_SUITE_P(
    Links, ReadChain,
    ::testing::Values(
        ChainCase{"IntegerValue", "Integer", "<pValue>%P</pValue>", kIntReg, true, true},
        ChainCase{"IntegerIndex", "Integer",
                  "<pIndex>%P</pIndex><ValueIndexed Index=\"1\">1</ValueIndexed><ValueDefault>1</ValueDefault>", kIntReg,
                  true, true},
        ChainCase{"IntegerAvailable", "Integer", "<pIsAvailable>%P</pIsAvailable><Value>1</Value>", kIntReg, true, true},
        ChainCase{"FloatValue", "Float", "<pValue>%P</pValue>", kFloatReg, true, true},
        ChainCase{"IntSwissKnife", "IntSwissKnife", "<pVariable Name=\"A\">%P</pVariable><Formula>A * 1</Formula>",
                  kIntReg, false, true},
        ChainCase{"SwissKnife", "SwissKnife", "<pVariable Name=\"A\">%P</pVariable><Formula>ROUND(A, 2)</Formula>",
                  kFloatReg, false, true},
        // A converter's limits read both limits of the node below, each once per access.
        ChainCase{"Converter", "Converter", "<pValue>%P</pValue><FormulaTo>FROM</FormulaTo><FormulaFrom>TO</FormulaFrom>",
                  kFloatReg, true, true},
        ChainCase{"IntConverter", "IntConverter",
                  "<pValue>%P</pValue><FormulaTo>FROM</FormulaTo><FormulaFrom>TO</FormulaFrom>", kIntReg, true, true},
        ChainCase{"Boolean", "Boolean", "<pValue>%P</pValue>", kIntReg, true, false},
        ChainCase{"Enumeration", "Enumeration",
                  "<EnumEntry Name=\"One\"><Value>1</Value></EnumEntry><pValue>%P</pValue>", kIntReg, true, false},
        ChainCase{"String", "String", "<pValue>%P</pValue>",
                  "<StringReg Name=\"R\"><Address>0</Address><Length>4</Length><AccessMode>RW</AccessMode>"
                  "<pPort>Device</pPort></StringReg>\n",
                  true, false},
        ChainCase{"IntRegAddress", "IntReg",
                  "<pAddress>%P</pAddress><Length>1</Length><AccessMode>RW</AccessMode><pPort>Device</pPort>", kIntReg,
                  true, true},
        ChainCase{"IntRegLengthAndOffset", "IntReg",
                  "<Address>0</Address><pLength>%P</pLength><pIndex pOffset=\"%P\">%P</pIndex>"
                  "<AccessMode>RW</AccessMode><pPort>Device</pPort>",
                  kIntReg, true, true},
        ChainCase{"MaskedIntRegAddress", "MaskedIntReg",
                  "<pAddress>%P</pAddress><Length>1</Length><AccessMode>RW</AccessMode><pPort>Device</pPort><Bit>0</Bit>",
                  kIntReg, true, true}),
    [](const ::testing::TestParamInfo<ChainCase>& info) { return std::string(info.param.name); });

// Levels that each read the node below along several paths (two variables, a variable and the
// value, the index and the default, flags and the value, value and limits, two address parts):
// evaluated afresh along every path, one read costs about 2^levels. One access evaluates each node
// once (a few times at most when the same node is asked for different Verify / IgnoreCache), so
// the uncached register at the bottom is read once per plain read, at any depth the chain cap lets
// through.
struct SharedInputCase {
    const char* name;
    const char* tag;
    const char* link; // %P: the node below
    bool registerLevels; // every level is an uncached register too
    const char* value;   // of the top, with 6 in R
    const char* written; // written to the top and read back; null: read-only
    uint32_t inR;        // what R then holds
};

void PrintTo(const SharedInputCase& c, std::ostream* out) { *out << c.name; }

const char* kUncachedIntReg = "<IntReg Name=\"R\"><Address>0</Address><Length>4</Length><AccessMode>RW</AccessMode>"
                              "<Cachable>NoCache</Cachable><pPort>Device</pPort></IntReg>\n";

class SharedInput : public ::testing::TestWithParam<std::tuple<SharedInputCase, int>> {};

TEST_P(SharedInput, OneAccessReadsEachNodeOnce) {
    const auto& [c, levels] = GetParam();
    std::string body = Levels(c.tag, c.link, kUncachedIntReg, levels);
    std::string top = "N" + std::to_string(levels - 1);
    const int registers = c.registerLevels ? levels + 1 : 1;
    OnSmallStack([&] {
        CInlineNodeMap map(body);
        map.port.SetU32(0, 6);
        INode* node = map.Node(top.c_str());
        ASSERT_NE(node, nullptr);
        CValuePtr value = node;
        EXPECT_TRUE(IsReadable(node->GetAccessMode()));
        int reads = map.port.reads;
        EXPECT_EQ(value->ToString(), c.value);
        EXPECT_EQ(map.port.reads - reads, registers) << "every register read once";
        reads = map.port.reads;
        EXPECT_EQ(value->ToString(true, true), c.value);
        EXPECT_LE(map.port.reads - reads, 3 * registers);
        EXPECT_FALSE(value->IsValueCacheValid());
        if (CIntegerPtr i = node) {
            EXPECT_LE(i->GetMin(), i->GetValue());
            EXPECT_LE(i->GetValue(), i->GetMax());
        }
        if (CFloatPtr f = node) {
            EXPECT_LE(f->GetMin(), f->GetValue());
            EXPECT_LE(f->GetValue(), f->GetMax());
        }
        if (!c.written) {
            EXPECT_FALSE(IsWritable(node));
            return;
        }
        int writes = map.port.writes;
        value->FromString(c.written);
        EXPECT_EQ(map.port.writes - writes, 1) << "the write reached the device once";
        EXPECT_EQ(map.port.GetU32(0), c.inR);
        EXPECT_EQ(value->ToString(), c.written);
    });
}

INSTANTIATE_TEST_SUITE_P(
    Shapes, SharedInput,
    ::testing::Combine(
        ::testing::Values(
            SharedInputCase{"IntSwissKnifeTwoVariables", "IntSwissKnife",
                            "<pVariable Name=\"A\">%P</pVariable><pVariable Name=\"B\">%P</pVariable>"
                            "<Formula>(A + B) / 2</Formula>",
                            false, "6", nullptr, 0},
            SharedInputCase{"SwissKnifeTwoVariables", "SwissKnife",
                            "<pVariable Name=\"A\">%P</pVariable><pVariable Name=\"B\">%P</pVariable>"
                            "<Formula>(A + B) / 2</Formula>",
                            false, "6", nullptr, 0},
            SharedInputCase{"ConverterVariableAndValue", "Converter",
                            "<pVariable Name=\"V\">%P</pVariable><FormulaTo>FROM</FormulaTo>"
                            "<FormulaFrom>TO + V - V</FormulaFrom><pValue>%P</pValue>",
                            false, "6", "4", 4},
            SharedInputCase{"IntConverterVariableAndValue", "IntConverter",
                            "<pVariable Name=\"V\">%P</pVariable><FormulaTo>FROM</FormulaTo>"
                            "<FormulaFrom>TO + V - V</FormulaFrom><pValue>%P</pValue>",
                            false, "6", "4", 4},
            SharedInputCase{"IntegerIndexAndDefault", "Integer",
                            "<pIndex>%P</pIndex><ValueIndexed Index=\"0\">0</ValueIndexed><pValueDefault>%P</pValueDefault>",
                            false, "6", "5", 5},
            SharedInputCase{"EnumerationIndexAndDefault", "Enumeration",
                            "<EnumEntry Name=\"Five\"><Value>5</Value></EnumEntry>"
                            "<EnumEntry Name=\"Six\"><Value>6</Value></EnumEntry>"
                            "<pIndex>%P</pIndex><ValueIndexed Index=\"0\">5</ValueIndexed><pValueDefault>%P</pValueDefault>",
                            false, "Six", "Five", 5},
            SharedInputCase{"IntegerFlagsAndValue", "Integer",
                            "<pIsImplemented>%P</pIsImplemented><pIsAvailable>%P</pIsAvailable><pValue>%P</pValue>", false,
                            "6", "4", 4},
            SharedInputCase{"IntegerValueAndLimits", "Integer", "<pValue>%P</pValue><pMin>%P</pMin><pMax>%P</pMax>", false,
                            "6", "6", 6},
            // Each level reads the memory at twice the value below: 0 and 6 take turns up the chain.
            SharedInputCase{"IntRegAddressTwice", "IntReg",
                            "<pAddress>%P</pAddress><pAddress>%P</pAddress><Length>4</Length><AccessMode>RW</AccessMode>"
                            "<Cachable>NoCache</Cachable><pPort>Device</pPort>",
                            true, "6", "4", 4}),
        // 40 levels took forever; the most the read-chain cap allows (with R and the port).
        ::testing::Values(40, kMaxReadDepth - 2)),
    [](const ::testing::TestParamInfo<std::tuple<SharedInputCase, int>>& info) {
        return std::string(std::get<0>(info.param).name) + "_" + std::to_string(std::get<1>(info.param));
    });

// A write goes to the value and to every copy: levels of copies naming copies multiply the writes.
TEST(WriteFanOut, UpToTheLimitWritesEveryNodeAndBeyondIsRefusedAtLoad) {
    const char* link = "<pValue>%P</pValue><pValueCopy>%P</pValueCopy>";
    // 2^(levels+1) - 1 node writes, 2^levels of them to the register: 1023 and 512 for 9 levels.
    CInlineNodeMap map(Levels("Integer", link, kIntReg, 9));
    map.Integer("N8")->SetValue(9);
    EXPECT_EQ(map.port.writes, 512);
    EXPECT_EQ(map.Integer("N8")->GetValue(), 9);
    std::string error = LoadError(Document(Levels("Integer", link, kIntReg, 10)));
    EXPECT_NE(error.find("[N9] a write of it writes more than 1024 nodes"), std::string::npos) << error;
}

TEST(ReadChain, OfTwoHundredThousandValuesIsRefusedAtLoad) {
    std::string body = "<Integer Name=\"N0\"><Value>1</Value></Integer>";
    for (int i = 1; i < 200000; ++i)
        body += "<Integer Name=\"N" + std::to_string(i) + "\"><pValue>N" + std::to_string(i - 1) + "</pValue></Integer>";
    std::string error = LoadError(Document(body));
    EXPECT_NE(error.find("[N128] reads through a chain of more than 128 nodes"), std::string::npos) << error;
}

TEST(FormulaNesting, DeepestAcceptedFormulaCompilesOnASmallStack) {
    std::string formula;
    for (int i = 0; i < kMaxFormulaNesting; ++i) formula += "1+(";
    formula += "A" + std::string(kMaxFormulaNesting, ')');
    std::string body = std::string(kIntReg) + "<IntSwissKnife Name=\"K\"><pVariable Name=\"A\">R</pVariable><Formula>" +
                       formula + "</Formula></IntSwissKnife>";
    OnSmallStack([&] {
        CInlineNodeMap map(body);
        map.port.fill = 1;
        EXPECT_EQ(map.Integer("K")->GetValue(), kMaxFormulaNesting + 1);
    });
}

} // namespace
