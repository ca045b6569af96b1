// Whatever bytes a camera description holds, the factory and the node map either work or throw a
// GenICam exception: no crash, leak or hang. Bytes starting with the ZIP signature go in as a
// zipped description; others go in as plain text, and (when the first byte is odd) also packed
// into a ZIP archive, so that both loaders see well-formed archives too. Every node is read, and
// writable integers, floats, booleans and commands are written once.

#include <zip.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include <genapi/genapi.h>

#include "noiseport.h"

namespace {

using namespace GenApi;
using VovEdoFuzz::CNoisePort;
using VovEdoFuzz::Try;

std::string Zipped(const uint8_t* data, size_t size) {
    std::string bytes;
    zip_error_t error;
    zip_error_init(&error);
    zip_source_t* out = zip_source_buffer_create(nullptr, 0, 0, &error);
    if (!out) return bytes;
    zip_source_keep(out);
    if (zip_t* archive = zip_open_from_source(out, ZIP_TRUNCATE, &error)) {
        zip_source_t* member = zip_source_buffer(archive, data, size, 0);
        if (member && zip_file_add(archive, "camera.xml", member, 0) < 0) zip_source_free(member);
        zip_close(archive);
    }
    if (zip_source_open(out) == 0) {
        zip_source_seek(out, 0, SEEK_END);
        zip_int64_t n = zip_source_tell(out);
        zip_source_seek(out, 0, SEEK_SET);
        if (n > 0) {
            bytes.resize(static_cast<size_t>(n));
            zip_source_read(out, bytes.data(), static_cast<zip_uint64_t>(n));
        }
        zip_source_close(out);
    }
    zip_source_free(out);
    zip_error_fini(&error);
    return bytes;
}

void Exercise(EContentType type, const void* data, size_t size) {
    Try([&] {
        CNodeMapFactory factory(type, data, size);
        INodeMap* map = factory.CreateNodeMap();
        CNoisePort port;
        map->Connect(&port);
        map->Connect(&port, "StreamGrabber");
        NodeList_t nodes;
        map->GetNodes(nodes);
        for (INode* node : nodes) {
            Try([&] {
                if (CValuePtr value = node; value && IsReadable(node)) value->ToString();
            });
            Try([&] {
                if (!IsWritable(node)) return;
                if (CIntegerPtr i = node) i->SetValue(i->GetMin());
                if (CFloatPtr f = node) f->SetValue(f->GetMax());
                if (CBooleanPtr b = node) b->SetValue(true);
                if (CCommandPtr c = node) c->Execute();
            });
        }
        map->Poll(1000);
        map->InvalidateNodes();
        dynamic_cast<IDestroy*>(map)->Destroy();
    });
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size >= 4 && std::memcmp(data, "PK\x03\x04", 4) == 0) {
        Exercise(ContentType_ZippedXml, data, size);
        return 0;
    }
    Exercise(ContentType_Xml, data, size);
    if (size > 0 && (data[0] & 1)) {
        std::string zip = Zipped(data, size);
        Exercise(ContentType_ZippedXml, zip.data(), zip.size());
    }
    return 0;
}
