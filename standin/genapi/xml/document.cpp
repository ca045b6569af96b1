// Camera descriptions: parsing, injection, subtree extraction and conversion into the flat form
// node maps are built from.

#include <algorithm>
#include <cstring>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include <genapi/exceptions.h>
#include <genapi/log.h>
#include <genapi/numbertext.h>

#include "nodes/nodetypes.h"
#include "xml/document.h"

namespace GenApi {
namespace Engine {
namespace {

constexpr const char* kSource = "genapi/xml/document";
// The category of the lines loading logs.
constexpr const char* kLogCategory = "GenApi";
// The port of a register without <pPort>.
constexpr const char* kDefaultPort = "Device";

// Element name without a namespace prefix.
std::string_view LocalName(const pugi::xml_node& node) {
    // The view points into the document's own storage, so it must not outlive the element.
    // "gc:Integer" gives "Integer".
    std::string_view name = node.name();
    size_t colon = name.find(':');
    return colon == std::string_view::npos ? name : name.substr(colon + 1);
}

std::string Trim(const char* text) {
    std::string_view s(text);
    size_t b = s.find_first_not_of(" \t\r\n");
    // Text of nothing but white space becomes empty, which CheckReferences later refuses where a
    // node name is expected.
    if (b == std::string_view::npos) return std::string();
    size_t e = s.find_last_not_of(" \t\r\n");
    return std::string(s.substr(b, e - b + 1));
}

pugi::xml_node Root(const pugi::xml_document& doc) {
    pugi::xml_node root = doc.document_element();
    if (!root) GC_THROW(RuntimeException, kSource, "document has no root element");
    if (LocalName(root) != "RegisterDescription")
        GC_THROW(RuntimeException, kSource, "document root is <%s>, not <RegisterDescription>", root.name());
    return root;
}

// Calls f for each node element under parent, in document order, looking through <Group>
// wrappers. Groups nest: the walk keeps the open ones in a list rather than recursing.
template <class F>
void ForEachNodeElement(const pugi::xml_node& parent, F&& f) {
    // Trace for a Group holding X, followed by Y: the group is pushed, X is visited, the end of
    // the group's children pops it, and the walk goes on with the group's next sibling, Y. An
    // empty group is popped at once.
    std::vector<pugi::xml_node> open;
    pugi::xml_node child = parent.first_child();
    for (;;) {
        if (!child) {
            if (open.empty()) return;
            child = open.back().next_sibling();
            open.pop_back();
            continue;
        }
        if (child.type() == pugi::node_element) {
            if (LocalName(child) == "Group") {
                open.push_back(child);
                child = child.first_child();
                continue;
            }
            f(child);
        }
        // The step to the next sibling happens after f has run, so f must not remove the element
        // it is given; MergeDocument collects its elements first for that reason.
        child = child.next_sibling();
    }
}

std::unordered_map<std::string, pugi::xml_node> NamedElements(const pugi::xml_node& root) {
    std::unordered_map<std::string, pugi::xml_node> named;
    ForEachNodeElement(root, [&](const pugi::xml_node& e) {
        const char* name = e.attribute("Name").value();
        // Elements without a name are left out, and of two with the same name emplace keeps the
        // first.
        if (*name) named.emplace(name, e);
    });
    return named;
}

bool HasChild(const pugi::xml_node& e, std::string_view key) {
    for (pugi::xml_node c = e.first_child(); c; c = c.next_sibling())
        if (c.type() == pugi::node_element && LocalName(c) == key) return true;
    return false;
}

// Names the node element e refers to: its reference elements and those of its embedded elements,
// pOffset attributes, and the default port of a register without <pPort>.
void CollectReferences(const pugi::xml_node& e, std::vector<std::string>& out) {
    std::string_view tag = LocalName(e);
    // The implied port has to be listed here, or an extracted subtree would lose the port its
    // registers use.
    if ((IsRegisterType(tag) || tag == "StructReg") && !HasChild(e, "pPort")) out.push_back(kDefaultPort);
    std::vector<pugi::xml_node> todo{e};
    while (!todo.empty()) {
        pugi::xml_node n = todo.back();
        todo.pop_back();
        for (pugi::xml_node c = n.first_child(); c; c = c.next_sibling()) {
            if (c.type() != pugi::node_element) continue;
            // Elements that are not references, such as an EnumEntry or an embedded IntSwissKnife,
            // may contain references further down and are searched too. A name may be reported
            // more than once; ExtractDocument filters repeats.
            if (!IsReference(LocalName(c))) {
                todo.push_back(c);
                continue;
            }
            out.push_back(Trim(c.child_value()));
            if (pugi::xml_attribute offset = c.attribute("pOffset")) out.push_back(offset.value());
        }
    }
}

// Element nesting is refused beyond this at load. Real descriptions nest a handful of levels; the
// limit bounds every walk over the document, the XML library's own recursive ones included.
constexpr int kMaxElementDepth = 64;

// Walks by parent and sibling links, with neither recursion nor a stack of its own, so that the
// check itself cannot be overrun by the nesting it looks for. The root element has depth 1, so
// level 64 is accepted and an element at level 65 is refused.
void CheckNesting(const pugi::xml_document& doc) {
    int depth = 1; // of n
    for (pugi::xml_node n = doc.first_child(); n;) {
        if (depth > kMaxElementDepth && n.type() == pugi::node_element)
            GC_THROW(RuntimeException, kSource, "elements nest deeper than %d levels (<%s> at offset %lld)",
                     kMaxElementDepth, n.name(), static_cast<long long>(n.offset_debug()));
        if (pugi::xml_node c = n.first_child()) {
            n = c;
            ++depth;
            continue;
        }
        // Climbs to the nearest ancestor with a following sibling, lowering depth for each level
        // left. From the document node, which has neither sibling nor parent, n becomes null and
        // the loop ends.
        while (n && !n.next_sibling()) {
            n = n.parent();
            --depth;
        }
        if (n) n = n.next_sibling();
    }
}

// Turns XML elements into flat NodeDesc records, adding each to the node list and the name index
// together. Children that act as nodes themselves get records of their own, linked by a reference
// under a generated name.
class Builder {
public:
    explicit Builder(Description& d) : m_d(d) {}

    void Element(const pugi::xml_node& e) {
        std::string tag(LocalName(e));
        // Produces no record for the register itself, just one for each of its entries.
        if (tag == "StructReg") return StructReg(e);
        if (!IsNodeType(tag)) {
            const char* name = e.attribute("Name").value();
            GC_THROW(RuntimeException, kSource, "[%s] unknown node type <%s>", *name ? name : "?", tag.c_str());
        }
        NodeDesc& n = Begin(e, tag);
        // Position and name are kept because a later Begin can grow the vector and move its
        // records, leaving n dangling. From here on the record is reached through self.
        size_t self = m_d.nodes.size() - 1;
        std::string owner = n.name;
        int embedded = 0;
        for (pugi::xml_node c = e.first_child(); c; c = c.next_sibling()) {
            if (c.type() != pugi::node_element) continue;
            std::string_view key = LocalName(c);
            if (key == "EnumEntry" && tag == "Enumeration") {
                std::string entryName = c.attribute("Name").value();
                if (entryName.empty()) GC_THROW(RuntimeException, kSource, "[%s] EnumEntry without a Name", owner.c_str());
                // Entry "High" of enumeration "Gain" becomes "EnumEntry_Gain_High", so equal entry
                // names in different enumerations do not collide in the index.
                std::string nodeName = "EnumEntry_" + owner + "_" + entryName;
                AddChild(self, "pEnumEntry", nodeName);
                NodeDesc& entry = Begin(c, "EnumEntry", nodeName);
                Props(c, entry);
                // An entry without a Symbolic element of its own takes its XML name as the
                // symbolic one.
                if (!entry.Find("Symbolic")) entry.props.push_back(Prop{"Symbolic", entryName, {}, {}});
            } else if (key == "IntSwissKnife") {
                // An address contribution embedded in a register: a hidden node of its own.
                std::string nodeName = "_" + owner + "_Address" + std::to_string(embedded++);
                // The first such child of "Gain" is named "_Gain_Address0", the next
                // "_Gain_Address1". The pAddress link makes the formula part of the read graph
                // checked later.
                AddChild(self, "pAddress", nodeName);
                NodeDesc& knife = Begin(c, "IntSwissKnife", nodeName);
                Props(c, knife);
            } else {
                m_d.nodes[self].props.push_back(MakeProp(c));
            }
        }
    }

private:
    NodeDesc& Begin(const pugi::xml_node& e, const std::string& tag, std::string name = {}) {
        if (name.empty()) name = e.attribute("Name").value();
        if (name.empty()) GC_THROW(RuntimeException, kSource, "<%s> element without a Name", tag.c_str());
        // The size before the append is the position the new record will have, so the index entry
        // matches once emplace_back has run.
        auto [it, inserted] = m_d.index.emplace(name, static_cast<uint32_t>(m_d.nodes.size()));
        (void)it;
        if (!inserted) GC_THROW(RuntimeException, kSource, "[%s] duplicate node name", name.c_str());
        NodeDesc& n = m_d.nodes.emplace_back();
        n.tag = tag;
        n.name = std::move(name);
        n.nameSpace = e.attribute("NameSpace").value();
        // The reference is valid until the next Begin, which may reallocate the vector.
        return n;
    }

    void AddChild(size_t node, const char* key, const std::string& target) {
        m_d.nodes[node].props.push_back(Prop{key, target, {}, {}});
    }

    static Prop MakeProp(const pugi::xml_node& c) {
        Prop p;
        p.key = LocalName(c);
        p.value = Trim(c.child_value());
        // The first attribute present wins. For a pValueIndexed with Index="3", attr is "3", which
        // CValueSource::Resolve parses as the table index.
        for (const char* a : {"Name", "Index", "Offset"}) {
            pugi::xml_attribute attr = c.attribute(a);
            if (attr) {
                p.attr = attr.value();
                break;
            }
        }
        // pugixml returns an empty string for a missing attribute, so an empty attr2 means there
        // is no pOffset.
        p.attr2 = c.attribute("pOffset").value();
        return p;
    }

    static void Props(const pugi::xml_node& e, NodeDesc& n) {
        for (pugi::xml_node c = e.first_child(); c; c = c.next_sibling())
            if (c.type() == pugi::node_element) n.props.push_back(MakeProp(c));
    }

    // A StructReg is one MaskedIntReg per StructEntry, each inheriting the register's elements.
    void StructReg(const pugi::xml_node& e) {
        std::vector<Prop> common;
        for (pugi::xml_node c = e.first_child(); c; c = c.next_sibling())
            if (c.type() == pugi::node_element && LocalName(c) != "StructEntry") common.push_back(MakeProp(c));
        // Nodes are named after the entries. The register's own name is not indexed, so a
        // reference to it fails in CheckReferences.
        for (pugi::xml_node c = e.child("StructEntry"); c; c = c.next_sibling("StructEntry")) {
            NodeDesc& n = Begin(c, "MaskedIntReg");
            // The entry's own elements go in first, so that the lookup below finds them and they
            // take precedence over the register's. pInvalidator is exempt: those of the entry and
            // of the register add up.
            Props(c, n);
            for (const Prop& p : common)
                if (!n.Find(p.key) || p.key == "pInvalidator") n.props.push_back(p);
        }
    }

    Description& m_d;
};

// What a dangling reference costs the node that has it, for the log line.
const char* Consequence(std::string_view key) {
    if (key == "pFeature") return "the category leaves it out";
    return IsUsedReference(key) ? "the node is not implemented" : "the link is dropped";
}

// Spells out the port of each register without <pPort>, so that the graph and the checks see it
// like any reference; marks every reference naming a node the description does not have and logs
// one line for each, naming both nodes. Real descriptions have the odd slip (an entry of a
// category that was removed, a register whose port is elsewhere); such a reference costs the node
// that has it, not the document.
void ResolveReferenceNames(Description& d) {
    const bool defaultPort = d.Find(kDefaultPort) >= 0;
    for (NodeDesc& n : d.nodes) {
        if (IsRegisterType(n.tag) && !n.Find("pPort")) {
            n.props.push_back(Prop{"pPort", kDefaultPort, {}, {}, !defaultPort});
            if (!defaultPort)
                GenICam::LogLine(kLogCategory, "[" + n.name + "] register without <pPort> refers to missing node '" +
                                                   kDefaultPort + "', the default port: " + Consequence("pPort"));
        }
        for (Prop& p : n.props) {
            if (!IsReference(p.key)) continue;
            if (!p.missing && (p.value.empty() || d.Find(p.value) < 0)) {
                p.missing = true;
                GenICam::LogLine(kLogCategory, "[" + n.name + "] <" + p.key + "> refers to missing node '" + p.value +
                                                   "': " + Consequence(p.key));
            }
            if (!p.attr2.empty() && d.Find(p.attr2) < 0) {
                p.offsetMissing = true;
                GenICam::LogLine(kLogCategory, "[" + n.name + "] <" + p.key + "> pOffset refers to missing node '" +
                                                   p.attr2 + "': " + Consequence("pIndex"));
            }
        }
    }
}

// Reading a value follows the non-structural references (and the pOffset of a pIndex), recursing
// once per node on the reading thread's stack: a loop there would never end, and a chain longer
// than kMaxReadDepth could overflow a small thread stack.
void CheckReadGraph(const Description& d) {
    const size_t n = d.nodes.size();
    std::vector<std::vector<uint32_t>> edges(n);
    for (size_t i = 0; i < n; ++i)
        for (const Prop& p : d.nodes[i].props) {
            if (!IsReference(p.key) || IsStructuralReference(p.key)) continue;
            if (!p.missing) edges[i].push_back(d.index.at(p.value));
            if (!p.attr2.empty() && !p.offsetMissing) edges[i].push_back(d.index.at(p.attr2));
        }
    enum : uint8_t { White, Grey, Black };
    std::vector<uint8_t> colour(n, White);
    std::vector<uint32_t> height(n, 0); // nodes on the longest read path from here, this one included
    std::vector<uint32_t> writes(n, 0); // node writes one write of this node causes, itself included
    std::vector<std::pair<uint32_t, size_t>> stack;
    for (uint32_t start = 0; start < n; ++start) {
        if (colour[start] != White) continue;
        stack.push_back({start, 0});
        colour[start] = Grey;
        while (!stack.empty()) {
            auto& [node, next] = stack.back();
            if (next < edges[node].size()) {
                uint32_t to = edges[node][next++];
                if (colour[to] == Grey)
                    GC_THROW(RuntimeException, kSource, "[%s] reference cycle through '%s'", d.nodes[node].name.c_str(),
                             d.nodes[to].name.c_str());
                if (colour[to] == White) {
                    colour[to] = Grey;
                    stack.push_back({to, 0});
                }
                continue;
            }
            uint32_t h = 0;
            for (uint32_t to : edges[node]) h = std::max(h, height[to]);
            height[node] = h + 1;
            if (height[node] > kMaxReadDepth)
                GC_THROW(RuntimeException, kSource, "[%s] reads through a chain of more than %u nodes",
                         d.nodes[node].name.c_str(), static_cast<unsigned>(kMaxReadDepth));
            // A write goes to the value and every copy, but to one entry of a table only. Counts
            // are capped before they could overflow: every term is at most kMaxWriteFanOut.
            uint64_t all = 1, table = 0;
            for (const Prop& p : d.nodes[node].props) {
                if (p.missing) continue;
                if (p.key == "pValue" || p.key == "pValueCopy")
                    all += writes[d.index.at(p.value)];
                else if (p.key == "pValueIndexed" || p.key == "pValueDefault")
                    table = std::max<uint64_t>(table, writes[d.index.at(p.value)]);
                all = std::min<uint64_t>(all, kMaxWriteFanOut + 1);
            }
            writes[node] = static_cast<uint32_t>(std::min<uint64_t>(all + table, kMaxWriteFanOut + 1));
            if (writes[node] > kMaxWriteFanOut)
                GC_THROW(RuntimeException, kSource, "[%s] a write of it writes more than %u nodes",
                         d.nodes[node].name.c_str(), static_cast<unsigned>(kMaxWriteFanOut));
            colour[node] = Black;
            stack.pop_back();
        }
    }
}

// A version number of the root element; absent means 1.
int VersionAttribute(const pugi::xml_node& root, const char* name) {
    const pugi::xml_attribute attribute = root.attribute(name);
    if (!attribute) return 1;
    // The upper bound makes the cast to int at the end lossless. Zero is accepted, negative
    // numbers are not.
    const GenICam::SIntegerRule rule{.Min = 0, .Max = INT32_MAX};
    int64_t value = 0;
    const GenICam::ENumberStatus status = GenICam::ParseInteger(attribute.value(), value, rule);
    if (status != GenICam::ENumberStatus::Ok)
        GC_THROW(RuntimeException, kSource, "<RegisterDescription> %s %s", name,
                 GenICam::IntegerTextError(status, attribute.value(), rule).c_str());
    return static_cast<int>(value);
}

} // namespace

void ParseXml(pugi::xml_document& doc, const char* data, size_t size) {
    if (!data || size == 0) GC_THROW(RuntimeException, kSource, "description is empty");
    // A terminating zero stored with the text is not part of the document.
    while (size > 0 && data[size - 1] == '\0') --size;
    // load_buffer parses a private copy, so the caller may release data after the call.
    pugi::xml_parse_result result = doc.load_buffer(data, size, pugi::parse_default, pugi::encoding_auto);
    if (!result)
        GC_THROW(RuntimeException, kSource, "malformed XML at offset %lld: %s", static_cast<long long>(result.offset),
                 result.description());
    // Called for its check alone, so that a document with the wrong root is refused at load.
    Root(doc);
    CheckNesting(doc);
}

// Merges node elements only; the attributes on the root of doc stay as they are.
void MergeDocument(pugi::xml_document& doc, const pugi::xml_document& injected) {
    pugi::xml_node root = Root(doc);
    pugi::xml_node source = Root(injected);
    auto named = NamedElements(root);
    // Listed first: the injected document may be this one (a copy of the factory), whose
    // elements the loop replaces.
    std::vector<pugi::xml_node> elements;
    ForEachNodeElement(source, [&](const pugi::xml_node& e) { elements.push_back(e); });
    for (const pugi::xml_node& e : elements) {
        auto it = named.find(e.attribute("Name").value());
        if (it != named.end()) {
            pugi::xml_node old = it->second;
            // The copy is inserted before the old element is removed, because that element marks
            // the place, possibly inside a Group. It may also be the very element being copied
            // when a document is merged into itself.
            pugi::xml_node copy = old.parent().insert_copy_before(e, old);
            old.parent().remove_child(old);
            // Keeps the map current, so that a second injected element of this name replaces the
            // new copy and not a removed one.
            it->second = copy;
        } else {
            root.append_copy(e);
        }
    }
}

void ExtractDocument(const pugi::xml_document& doc, const std::string& rootName, bool replaceRoot,
                     pugi::xml_document& out) {
    pugi::xml_node root = Root(doc);
    auto named = NamedElements(root);
    if (!named.count(rootName)) GC_THROW(RuntimeException, kSource, "[%s] node not found", rootName.c_str());
    // Names enter this set when they are first queued, so each is expanded once and circular
    // references come to an end.
    std::unordered_set<std::string> keep{rootName};
    std::vector<std::string> todo{rootName};
    while (!todo.empty()) {
        std::string name = std::move(todo.back());
        todo.pop_back();
        auto it = named.find(name);
        // A name without an element is no error here, for example the implied port in a document
        // that defines none.
        if (it == named.end()) continue;
        std::vector<std::string> refs;
        CollectReferences(it->second, refs);
        for (std::string& r : refs)
            if (keep.insert(r).second) todo.push_back(std::move(r));
    }
    pugi::xml_node outRoot = out.append_copy(root);
    // Start from the attributes alone, then add the kept nodes in document order.
    while (outRoot.first_child()) outRoot.remove_child(outRoot.first_child());
    // The new Root category makes the requested node reachable as a feature. It is skipped when
    // that node is Root itself, which would otherwise list itself under a duplicate name.
    if (replaceRoot && rootName != "Root") {
        pugi::xml_node cat = outRoot.append_child("Category");
        cat.append_attribute("Name") = "Root";
        cat.append_child("pFeature").text() = rootName.c_str();
    }
    // Kept nodes are placed directly under the new root; Group wrappers are not carried over.
    ForEachNodeElement(root, [&](const pugi::xml_node& e) {
        if (keep.count(e.attribute("Name").value())) outRoot.append_copy(e);
    });
}

std::shared_ptr<const Description> BuildDescription(const pugi::xml_document& doc) {
    pugi::xml_node root = Root(doc);
    auto d = std::make_shared<Description>();
    d->modelName = root.attribute("ModelName").value();
    d->vendorName = root.attribute("VendorName").value();
    d->schemaMajor = VersionAttribute(root, "SchemaMajorVersion");
    d->schemaMinor = VersionAttribute(root, "SchemaMinorVersion");
    Builder builder(*d);
    ForEachNodeElement(root, [&](const pugi::xml_node& e) { builder.Element(e); });
    ResolveReferenceNames(*d);
    CheckReadGraph(*d);
    return d;
}

} // namespace Engine
} // namespace GenApi
