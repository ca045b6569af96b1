// ZIP-compressed descriptions: the archive's XML member, read through libzip.

#include <zip.h>

#include <algorithm>
#include <cctype>
#include <memory>
#include <string>

#include <genapi/exceptions.h>

#include "xml/document.h"

namespace GenApi {
namespace Engine {
namespace {

constexpr const char* kSource = "genapi/xml/zip";
// Refuses members that would inflate beyond this (a damaged or hostile archive).
constexpr zip_uint64_t kMaxDocumentSize = 64u << 20;

bool EndsWithXml(const char* name) {
    std::string n(name);
    if (n.size() < 4) return false;
    std::string tail = n.substr(n.size() - 4);
    std::transform(tail.begin(), tail.end(), tail.begin(), [](unsigned char c) { return std::tolower(c); });
    return tail == ".xml";
}

struct ArchiveCloser {
    void operator()(zip_t* z) const { zip_discard(z); }
};
struct FileCloser {
    void operator()(zip_file_t* f) const { zip_fclose(f); }
};

} // namespace

std::string UnzipDescription(const void* data, size_t size) {
    if (!data || size == 0) GC_THROW(RuntimeException, kSource, "zipped description is empty");
    zip_error_t error;
    zip_error_init(&error);
    zip_source_t* source = zip_source_buffer_create(data, size, 0, &error);
    if (!source) {
        zip_error_fini(&error);
        GC_THROW(RuntimeException, kSource, "zipped description cannot be opened");
    }
    std::unique_ptr<zip_t, ArchiveCloser> archive(zip_open_from_source(source, ZIP_RDONLY, &error));
    if (!archive) {
        zip_source_free(source);
        std::string text = zip_error_strerror(&error);
        zip_error_fini(&error);
        GC_THROW(RuntimeException, kSource, "zipped description is not a ZIP archive: %s", text.c_str());
    }
    zip_error_fini(&error);

    // The only .xml member; an archive of one file is taken whatever its name.
    zip_int64_t count = zip_get_num_entries(archive.get(), 0);
    zip_int64_t chosen = -1;
    for (zip_int64_t i = 0; i < count; ++i) {
        const char* name = zip_get_name(archive.get(), static_cast<zip_uint64_t>(i), 0);
        if (name && EndsWithXml(name)) {
            chosen = i;
            break;
        }
    }
    if (chosen < 0 && count == 1) chosen = 0;
    if (chosen < 0) GC_THROW(RuntimeException, kSource, "ZIP archive holds no XML document");

    zip_stat_t st;
    zip_stat_init(&st);
    if (zip_stat_index(archive.get(), static_cast<zip_uint64_t>(chosen), 0, &st) != 0 || !(st.valid & ZIP_STAT_SIZE))
        GC_THROW(RuntimeException, kSource, "ZIP archive member cannot be read");
    if (st.size > kMaxDocumentSize) GC_THROW(RuntimeException, kSource, "ZIP archive member is too large");

    std::unique_ptr<zip_file_t, FileCloser> file(zip_fopen_index(archive.get(), static_cast<zip_uint64_t>(chosen), 0));
    if (!file) GC_THROW(RuntimeException, kSource, "ZIP archive member cannot be opened");
    std::string text(static_cast<size_t>(st.size), '\0');
    zip_uint64_t done = 0;
    while (done < st.size) {
        zip_int64_t n = zip_fread(file.get(), text.data() + done, st.size - done);
        if (n < 0) GC_THROW(RuntimeException, kSource, "ZIP archive member is damaged");
        if (n == 0) break;
        done += static_cast<zip_uint64_t>(n);
    }
    text.resize(static_cast<size_t>(done));
    return text;
}

} // namespace Engine
} // namespace GenApi
