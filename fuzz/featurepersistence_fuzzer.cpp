// Whatever a feature file holds, Load either restores or reports it: only GenICam exceptions leave
// it, none at all without validation unless the file is not text, and the features keep values
// within their fixed limits.
#include <kelvo/featurepersistence.h>

#include <genapi/genapi.h>

#include "dependentdocument.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include <unistd.h>

namespace {

GenApi::INodeMap* NodeMap() {
    static GenApi::INodeMap* map = [] {
        GenApi::CNodeMapFactory factory(GenApi::ContentType_Xml, kDependentDocument,
                                        std::strlen(kDependentDocument));
        return factory.CreateNodeMap("Device");
    }();
    return map;
}

int64_t IntegerValue(const char* name) {
    return dynamic_cast<GenApi::IInteger*>(NodeMap()->GetNode(name))->GetValue();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const std::string file = (std::filesystem::temp_directory_path() /
                                     ("featurepersistence-fuzz-" + std::to_string(::getpid()) + ".pfs"))
                                        .string();
    std::ofstream(file, std::ios::binary | std::ios::trunc).write(reinterpret_cast<const char*>(data), size);
    for (bool validate : {false, true}) {
        try {
            Kelvo::CFeaturePersistence::Load(file.c_str(), NodeMap(), validate);
        } catch (const GenICam::GenericException&) {
            // Without validation only a file that is not read at all may throw: here, one that is
            // not text (a zero byte).
            if (!validate && std::memchr(data, 0, size) == nullptr) std::abort();
        }
    }
    // Writes are verified, so the fixed limits hold whatever the file asked for. (SizeMax may drop
    // below Size: the document does not bound it, so neither does any write.)
    const int64_t sizeMax = IntegerValue("SizeMax");
    if (sizeMax < 1 || sizeMax > 1000 || IntegerValue("Size") < 1 || IntegerValue("Offset") < 0) std::abort();
    return 0;
}
