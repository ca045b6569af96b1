// How deep a document may go: element nesting and chains of references. Whatever is accepted
// must load, build and read on a thread with an acquisition thread's small stack; anything deeper
// is refused at load with a RuntimeException, never a stack overflow.

#include <gtest/gtest.h>
#include <pthread.h>

#include <exception>
#include <functional>
#include <string>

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

// nodes read paths of that many nodes: the links N0..N(n-3), R and the port below R.
std::string Chain(const ChainCase& c, int nodes) {
    std::string body = c.bottom;
    for (int i = 0; i < nodes - 2; ++i) {
        std::string name = "N" + std::to_string(i), below = i ? "N" + std::to_string(i - 1) : "R";
        body += std::string("<") + c.tag + " Name=\"" + name + "\">" + Replace(c.link, "%P", below) + "</" + c.tag + ">\n";
    }
    return body;
}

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
        // A converter's limits read both limits of the node below: exponential in the chain's length.
        ChainCase{"Converter", "Converter", "<pValue>%P</pValue><FormulaTo>FROM</FormulaTo><FormulaFrom>TO</FormulaFrom>",
                  kFloatReg, true, false},
        ChainCase{"IntConverter", "IntConverter",
                  "<pValue>%P</pValue><FormulaTo>FROM</FormulaTo><FormulaFrom>TO</FormulaFrom>", kIntReg, true, false},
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
