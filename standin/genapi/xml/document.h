#pragma once
// Loading, merging and converting camera descriptions.
#ifndef VOVEDO_GENAPI_ENGINE
#error "engine-private header: only the GenApi library includes it"
#endif

#include <cstddef>
#include <memory>
#include <string>

#include <pugixml.hpp>

#include "xml/description.h"

namespace GenApi {
namespace Engine {

// Unpacks the XML member of a ZIP archive; throws RuntimeException when there is none.
std::string UnzipDescription(const void* data, size_t size);

// Parses XML text into doc; throws RuntimeException with the parser's message and offset.
void ParseXml(pugi::xml_document& doc, const char* data, size_t size);

// Adds the injected document's nodes to doc; a node of the same name is replaced.
void MergeDocument(pugi::xml_document& doc, const pugi::xml_document& injected);

// A document with the named node and every node it refers to, transitively.
void ExtractDocument(const pugi::xml_document& doc, const std::string& rootName, bool replaceRoot,
                     pugi::xml_document& out);

// Converts the document into the flat node list; checks names, node types, cycles and the depth
// and fan-out caps, throwing RuntimeException naming the node and the problem. A reference to a
// missing node is marked in its Prop and logged, not thrown.
std::shared_ptr<const Description> BuildDescription(const pugi::xml_document& doc);

} // namespace Engine
} // namespace GenApi
