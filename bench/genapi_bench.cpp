// Guards the GenApi engine's hot paths: building a node map from the camera description (done for
// every device created), reading and writing a register-backed feature through a port, and reading
// a SwissKnife over three nodes (PayloadSize, read for every grab). A regression there — parsing
// text or allocating per access, walking the document at map creation, lookups by name — shows as
// a higher ratio to the baseline, a plain virtual call reading a 32-bit field, timed in alternating
// batches of the same run. Also reports the heap memory one node map holds.

#include <malloc.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <genapi/genapi.h>

namespace {

using namespace GenApi;
using Clock = std::chrono::steady_clock;

// The register memory of both ports: a flat array, so the port costs next to nothing.
class CMemoryPort : public IPort {
public:
    EAccessMode GetAccessMode() const override { return RW; }
    void Read(void* buffer, int64_t address, int64_t length) override {
        if (address >= 0 && address + length <= static_cast<int64_t>(sizeof m_memory))
            std::memcpy(buffer, m_memory + address, static_cast<size_t>(length));
    }
    void Write(const void* buffer, int64_t address, int64_t length) override {
        if (address >= 0 && address + length <= static_cast<int64_t>(sizeof m_memory))
            std::memcpy(m_memory + address, buffer, static_cast<size_t>(length));
    }
    void SetU32(int64_t address, uint32_t v) { std::memcpy(m_memory + address, &v, 4); }

private:
    uint8_t m_memory[0x400] = {};
};

struct IField {
    virtual ~IField() = default;
    virtual uint32_t Get() const = 0;
};
struct CField : IField {
    uint32_t value = 640;
    uint32_t Get() const override { return value; }
};

// A document of similar size when the camera description is not in the tree.
std::string GeneratedDocument() {
    std::string body;
    for (int i = 0; i < 80; ++i) {
        std::string n = std::to_string(i);
        body += "<Integer Name=\"F" + n + "\"><ToolTip>Feature number " + n + " for size</ToolTip>"
                "<Description>A generated feature standing in for the camera description.</Description>"
                "<pValue>R" + n + "</pValue><Min>0</Min><Max>100000</Max></Integer>\n"
                "<IntReg Name=\"R" + n + "\"><Address>" + std::to_string(0x10 * i) + "</Address><Length>4</Length>"
                "<AccessMode>RW</AccessMode><pPort>StreamGrabber</pPort></IntReg>\n";
    }
    body += "<Integer Name=\"Width\"><pValue>R1</pValue></Integer><Integer Name=\"Height\"><pValue>R2</pValue></Integer>"
            "<IntSwissKnife Name=\"PayloadSize\"><pVariable Name=\"W\">Width</pVariable><pVariable Name=\"H\">Height</pVariable>"
            "<pVariable Name=\"P\">R3</pVariable><Formula>W*H*((P+7)/8)</Formula></IntSwissKnife>";
    return "<RegisterDescription ModelName=\"G\" VendorName=\"G\">" + body +
           "<Port Name=\"Device\"/><Port Name=\"StreamGrabber\"/></RegisterDescription>";
}

std::string Description() {
    std::ifstream in(VOVEDO_CAMERA_DESCRIPTION, std::ios::binary);
    if (!in) return GeneratedDocument();
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

struct Fixture {
    std::string xml = Description();
    CNodeMapFactory factory{ContentType_Xml, xml.data(), xml.size()};
    INodeMap* map = nullptr;
    CMemoryPort device, stream;
    CIntegerPtr width, payload;
    CField field;
    IField* baseline = &field;

    Fixture() {
        factory.Preprocess();
        map = factory.CreateNodeMap();
        map->Connect(&device, "Device");
        map->Connect(&stream, "StreamGrabber");
        stream.SetU32(0x20, 16); // PixelSize_Reg of the camera description
        width = map->GetNode("Width");
        payload = map->GetNode("PayloadSize");
        width->SetValue(640);
        CIntegerPtr(map->GetNode("Height"))->SetValue(480);
    }
    ~Fixture() { dynamic_cast<IDestroy*>(map)->Destroy(); }
};

Fixture& TheFixture() {
    static Fixture fixture;
    return fixture;
}

struct Row {
    const char* name;
    int batch;                    // operations per timed batch
    std::function<void(int)> run; // runs one batch
    double targetNs;              // 0: no target
    std::vector<double> ns, baselineNs;
};

double BaselineBatch(int n) {
    Fixture& f = TheFixture();
    auto start = Clock::now();
    uint32_t sum = 0;
    for (int i = 0; i < n; ++i) {
        benchmark::DoNotOptimize(f.baseline);
        sum += f.baseline->Get();
    }
    benchmark::DoNotOptimize(sum);
    return std::chrono::duration<double, std::nano>(Clock::now() - start).count() / n;
}

std::vector<Row>& Rows() {
    static std::vector<Row> rows = {
        {"map_build", 5,
         [](int n) {
             Fixture& f = TheFixture();
             for (int i = 0; i < n; ++i) {
                 INodeMap* m = f.factory.CreateNodeMap();
                 benchmark::DoNotOptimize(m);
                 dynamic_cast<IDestroy*>(m)->Destroy();
             }
         },
         500000, {}, {}},
        {"read_cached", 1000,
         [](int n) {
             Fixture& f = TheFixture();
             for (int i = 0; i < n; ++i) benchmark::DoNotOptimize(f.width->GetValue());
         },
         0, {}, {}},
        {"read_through_port", 1000,
         [](int n) {
             Fixture& f = TheFixture();
             for (int i = 0; i < n; ++i) benchmark::DoNotOptimize(f.width->GetValue(false, true));
         },
         150, {}, {}},
        {"write", 1000,
         [](int n) {
             Fixture& f = TheFixture();
             for (int i = 0; i < n; ++i) f.width->SetValue(640 + (i & 1));
         },
         400, {}, {}},
        {"payload_swissknife", 1000,
         [](int n) {
             Fixture& f = TheFixture();
             for (int i = 0; i < n; ++i) benchmark::DoNotOptimize(f.payload->GetValue());
         },
         300, {}, {}},
    };
    return rows;
}

void BM_Row(benchmark::State& state, Row* row) {
    for (auto _ : state) {
        auto start = Clock::now();
        row->run(row->batch);
        double ns = std::chrono::duration<double, std::nano>(Clock::now() - start).count();
        state.SetIterationTime(ns * 1e-9);
        row->ns.push_back(ns / row->batch);
        row->baselineNs.push_back(BaselineBatch(1000));
    }
    state.SetItemsProcessed(state.iterations() * row->batch);
}

double Median(std::vector<double> v) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

size_t MapMemory() {
    Fixture& f = TheFixture();
    size_t before = mallinfo2().uordblks;
    INodeMap* m = f.factory.CreateNodeMap();
    size_t after = mallinfo2().uordblks;
    dynamic_cast<IDestroy*>(m)->Destroy();
    return after - before;
}

} // namespace

int main(int argc, char** argv) {
    for (Row& row : Rows())
        benchmark::RegisterBenchmark(row.name, BM_Row, &row)->UseManualTime()->Iterations(row.batch == 5 ? 200 : 2000);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();

    std::printf("\nGenApi engine, median per operation and ratio to a virtual call reading a 32-bit field "
                "(timed between batches of the same run):\n");
    for (const Row& row : Rows()) {
        if (row.ns.empty()) continue;
        double ns = Median(row.ns), base = Median(row.baselineNs);
        std::printf("  %-20s %10.1f ns  ratio %8.1f", row.name, ns, ns / base);
        if (row.targetNs > 0) std::printf("  (target <= %.0f ns: %s)", row.targetNs, ns <= row.targetNs ? "met" : "MISSED");
        std::printf("\n");
    }
    size_t bytes = MapMemory();
    std::printf("  %-20s %10.1f KiB (target <= 512 KiB: %s)\n", "memory_per_map", bytes / 1024.0,
                bytes <= 512 * 1024 ? "met" : "MISSED");
    std::printf("  document: %zu bytes\n", TheFixture().xml.size());
    return 0;
}
