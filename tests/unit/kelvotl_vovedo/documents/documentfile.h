// Reads the two embedded documents from the source tree, as bytes and as parsed XML.
#pragma once

#include <pugixml.hpp>

#include <cstdint>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>

namespace DocumentTest {
inline const char* const CameraDescriptionFile = "DravikCameraEmu.xml";
inline const char* const StreamGrabberDocumentFile = "VovEdoStreamGrabber.xml";

// The file's bytes exactly as stored (binary read: CR LF survives).
inline std::string ReadBytes(const std::string& name) {
    const std::string path = std::string(VOVEDO_DOCUMENTS_DIR) + "/" + name;
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::runtime_error("cannot open " + path);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Parses a document; comments are kept because the root category's comments are content too.
struct CDocument {
    explicit CDocument(const std::string& name) : Bytes(ReadBytes(name)) {
        Result = Xml.load_buffer(Bytes.data(), Bytes.size(), pugi::parse_default | pugi::parse_comments);
    }

    pugi::xml_node Root() const { return Xml.child("RegisterDescription"); }

    // A top-level node by its Name attribute; empty when there is none.
    pugi::xml_node Node(const std::string& name) const {
        return Root().find_child_by_attribute("Name", name.c_str());
    }

    std::string Bytes;
    pugi::xml_document Xml;
    pugi::xml_parse_result Result;
};

// Integer text as GenApi documents write it: decimal, or hexadecimal with 0x.
inline int64_t ParseInteger(const std::string& text) {
    size_t used = 0;
    const bool hex = text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X');
    const long long value = std::stoll(hex ? text.substr(2) : text, &used, hex ? 16 : 10);
    if (used != (hex ? text.size() - 2 : text.size())) throw std::invalid_argument("not an integer: " + text);
    return value;
}

inline bool IsRegisterKind(const std::string& kind) {
    return kind == "IntReg" || kind == "StringReg" || kind == "MaskedIntReg" || kind == "FloatReg" ||
           kind == "Register" || kind == "StructReg";
}
}  // namespace DocumentTest
