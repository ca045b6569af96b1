#include "featurewindow.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <set>

#include "gvcp.h"

namespace KelvoGige {

namespace {

using GenApi::INode;

bool KindOf(INode& node, EFeatureKind& kind) {
    switch (node.GetPrincipalInterfaceType()) {
    case GenApi::intfIInteger: kind = EFeatureKind::Integer; return true;
    case GenApi::intfIFloat: kind = EFeatureKind::Float; return true;
    case GenApi::intfIEnumeration: kind = EFeatureKind::Enumeration; return true;
    case GenApi::intfIBoolean: kind = EFeatureKind::Boolean; return true;
    case GenApi::intfICommand: kind = EFeatureKind::Command; return true;
    case GenApi::intfIString: kind = EFeatureKind::String; return true;
    default: return false;
    }
}

// The features whose value is a path on the server.
bool NamesServerPath(const std::string& feature) {
    return feature == "ImageFilename";
}

bool IsNumber(EFeatureKind kind) { return kind == EFeatureKind::Integer || kind == EFeatureKind::Float; }

std::vector<uint8_t> Int64Bytes(int64_t value) {
    std::vector<uint8_t> bytes(8);
    Put64(bytes.data(), static_cast<uint64_t>(value));
    return bytes;
}
std::vector<uint8_t> DoubleBytes(double value) { return Int64Bytes(std::bit_cast<int64_t>(value)); }
std::vector<uint8_t> WordBytes(uint32_t value) {
    std::vector<uint8_t> bytes(4);
    Put32(bytes.data(), value);
    return bytes;
}

// Runs one access through the host API; an exception becomes its status on the wire.
template <class F>
uint16_t Guarded(F access) {
    try {
        return access();
    } catch (const GenICam::GenericException& e) {
        return StatusOf(e);
    } catch (const std::exception&) {
        return kGenericError;
    }
}

} // namespace

uint16_t StatusOf(const GenICam::GenericException& e) {
    if (dynamic_cast<const GenICam::AccessException*>(&e))
        return kAccessDenied;
    if (dynamic_cast<const GenICam::OutOfRangeException*>(&e) || dynamic_cast<const GenICam::InvalidArgumentException*>(&e))
        return kInvalidParameter;
    if (dynamic_cast<const GenICam::TimeoutException*>(&e))
        return kBusy;
    return kGenericError;
}

CFeatureWindow::CFeatureWindow(GenApi::INodeMap& map, IAcquisitionHooks* hooks,
                               const std::filesystem::path& imageRoot)
    : m_map(map), m_hooks(hooks) {
    std::error_code error;
    if (!imageRoot.empty() && std::filesystem::is_directory(imageRoot, error)) {
        m_imageRoot = std::filesystem::canonical(imageRoot, error);
        if (error) m_imageRoot.clear();
    }
    GenApi::CCategoryPtr root = map.GetNode("Root");
    if (!root)
        return;
    // Depth first in document order, each node once: a document decides how deep categories nest.
    std::set<INode*> seen{root->GetNode()};
    std::vector<GenApi::FeatureList_t> stack;
    const auto enter = [&](INode& category) {
        GenApi::FeatureList_t children;
        dynamic_cast<GenApi::ICategory&>(category).GetFeatures(children);
        SCategory entry{&category, {}};
        for (GenApi::IValue* child : children) {
            INode* member = child ? child->GetNode() : nullptr;
            EFeatureKind kind;
            if (member && (member->GetPrincipalInterfaceType() == GenApi::intfICategory || KindOf(*member, kind)))
                entry.members.push_back(member->GetName().str());
        }
        m_categories.push_back(std::move(entry));
        std::reverse(children.begin(), children.end());
        stack.push_back(std::move(children));
    };
    enter(*root->GetNode());
    while (!stack.empty()) {
        if (stack.back().empty()) {
            stack.pop_back();
            continue;
        }
        GenApi::IValue* value = stack.back().back();
        stack.back().pop_back();
        INode* node = value ? value->GetNode() : nullptr;
        if (node == nullptr || !seen.insert(node).second)
            continue;
        if (node->GetPrincipalInterfaceType() == GenApi::intfICategory) {
            enter(*node);
            continue;
        }
        SFeatureSlot slot;
        if (!KindOf(*node, slot.kind))
            continue;
        slot.name = node->GetName().str();
        slot.node = node;
        slot.address = kBase + static_cast<uint32_t>(m_slots.size()) * kStride;
        const GenApi::EAccessMode mode = node->GetAccessMode();
        slot.access = mode == GenApi::RO || mode == GenApi::WO ? mode : GenApi::RW;
        slot.serverPath = slot.kind == EFeatureKind::String && NamesServerPath(slot.name);
        if (slot.serverPath && m_imageRoot.empty()) slot.access = GenApi::RO;
        if (slot.kind == EFeatureKind::String) {
            int64_t length = 0;
            try {
                length = dynamic_cast<GenApi::IString&>(*node).GetMaxLength();
            } catch (const GenICam::GenericException&) {
            }
            // Whole words; a text with no length of its own (or a huge one) gets the default.
            slot.valueLength = length > 0 && length < kMaxStringLength ? (static_cast<uint32_t>(length) + 3) & ~3u
                                                                        : kDefaultStringLength;
        }
        m_slots.push_back(std::move(slot));
    }
}

bool CFeatureWindow::Contains(uint32_t address) const {
    return address >= kBase && uint64_t{address} < kBase + uint64_t{m_slots.size()} * kStride;
}

const SFeatureSlot* CFeatureWindow::Find(const std::string& name) const {
    for (const SFeatureSlot& slot : m_slots) {
        if (slot.name == name)
            return &slot;
    }
    return nullptr;
}

uint16_t CFeatureWindow::Read(uint32_t address, std::span<uint8_t> out) {
    size_t done = 0;
    while (done < out.size()) {
        const uint32_t at = address + static_cast<uint32_t>(done);
        if (!Contains(at))
            return kInvalidAddress;
        const SFeatureSlot& slot = m_slots[(at - kBase) / kStride];
        const uint32_t offset = (at - kBase) % kStride;
        uint32_t fieldStart = 0;
        if (offset < slot.valueLength)
            fieldStart = 0;
        else if (IsNumber(slot.kind) && offset >= kMinOffset && offset < kIncOffset + 8)
            fieldStart = kMinOffset + (offset - kMinOffset) / 8 * 8;
        else if (offset >= kAvailableOffset && offset < kFieldsEnd)
            fieldStart = offset < kLockedOffset ? kAvailableOffset : kLockedOffset;
        else
            return kInvalidAddress;
        std::vector<uint8_t> bytes;
        const uint16_t status = ReadField(slot, fieldStart, bytes);
        if (status != kSuccess)
            return status;
        const size_t from = offset - fieldStart;
        const size_t count = std::min(bytes.size() - from, out.size() - done);
        std::memcpy(out.data() + done, bytes.data() + from, count);
        done += count;
    }
    return kSuccess;
}

uint16_t CFeatureWindow::ReadField(const SFeatureSlot& slot, uint32_t offset, std::vector<uint8_t>& bytes) {
    INode& node = *slot.node;
    return Guarded([&]() -> uint16_t {
        if (offset == kAvailableOffset) {
            const bool acquisition = m_hooks && (slot.name == "AcquisitionStart" || slot.name == "AcquisitionStop");
            bytes = WordBytes(acquisition || GenApi::IsAvailable(node.GetAccessMode()) ? 1 : 0);
            return kSuccess;
        }
        if (offset == kLockedOffset) {
            const GenApi::EAccessMode mode = node.GetAccessMode();
            bytes = WordBytes(IsWritable(slot.access) && GenApi::IsAvailable(mode) && !GenApi::IsWritable(mode) ? 1 : 0);
            return kSuccess;
        }
        if (offset != 0) {
            if (slot.kind == EFeatureKind::Integer) {
                auto& integer = dynamic_cast<GenApi::IInteger&>(node);
                bytes = Int64Bytes(offset == kMinOffset ? integer.GetMin()
                                   : offset == kMaxOffset ? integer.GetMax()
                                                          : integer.GetInc());
            } else {
                auto& number = dynamic_cast<GenApi::IFloat&>(node);
                bytes = DoubleBytes(offset == kMinOffset   ? number.GetMin()
                                    : offset == kMaxOffset ? number.GetMax()
                                    : number.HasInc()      ? number.GetInc()
                                                           : 0.0);
            }
            return kSuccess;
        }
        if (slot.kind == EFeatureKind::Command) {
            // Always done: a command finishes inside the write that executes it.
            bytes = Int64Bytes(0);
            return kSuccess;
        }
        if (!GenApi::IsReadable(node.GetAccessMode()))
            return kAccessDenied;
        switch (slot.kind) {
        case EFeatureKind::Integer: bytes = Int64Bytes(dynamic_cast<GenApi::IInteger&>(node).GetValue()); break;
        case EFeatureKind::Float: bytes = DoubleBytes(dynamic_cast<GenApi::IFloat&>(node).GetValue()); break;
        case EFeatureKind::Enumeration:
            bytes = Int64Bytes(dynamic_cast<GenApi::IEnumeration&>(node).GetIntValue());
            break;
        case EFeatureKind::Boolean: bytes = Int64Bytes(dynamic_cast<GenApi::IBoolean&>(node).GetValue() ? 1 : 0); break;
        case EFeatureKind::String: {
            const std::string text = dynamic_cast<GenApi::IString&>(node).GetValue().str();
            // Cut so that a terminating zero always fits.
            bytes.assign(slot.valueLength, 0);
            std::memcpy(bytes.data(), text.data(), std::min<size_t>(text.size(), slot.valueLength - 1));
            break;
        }
        case EFeatureKind::Command: break;
        }
        return kSuccess;
    });
}

uint16_t CFeatureWindow::Write(uint32_t address, std::span<const uint8_t> in) {
    if (!Contains(address))
        return kInvalidAddress;
    const SFeatureSlot& slot = m_slots[(address - kBase) / kStride];
    const uint32_t offset = (address - kBase) % kStride;
    if (offset != 0) {
        const bool field = offset < slot.valueLength || (offset >= kMinOffset && offset < kFieldsEnd);
        return field ? kWriteProtect : kInvalidAddress;
    }
    if (slot.access == GenApi::RO)
        return kWriteProtect;
    // A value is written whole: a number in its 8 bytes, a text within its field.
    if (slot.kind == EFeatureKind::String ? in.size() > slot.valueLength : in.size() != 8)
        return kInvalidParameter;
    if (slot.serverPath) {
        const auto* text = reinterpret_cast<const char*>(in.data());
        if (!InsideImageRoot(std::string(text, strnlen(text, in.size())))) return kAccessDenied;
    }
    return WriteValue(slot, in);
}

// As the camera will open it: relative to the server's working folder, every link followed (a
// part that does not exist yet is taken as written, its ".." included). An empty path names nothing.
bool CFeatureWindow::InsideImageRoot(const std::string& path) const {
    if (path.empty()) return true;
    if (m_imageRoot.empty()) return false;
    std::error_code error;
    const std::filesystem::path resolved = std::filesystem::weakly_canonical(path, error);
    if (error) return false;
    // Element by element, so that /srv/images-old is not taken for a part of /srv/images.
    auto at = resolved.begin();
    for (const std::filesystem::path& part : m_imageRoot) {
        if (at == resolved.end() || *at != part) return false;
        ++at;
    }
    return true;
}

uint16_t CFeatureWindow::WriteValue(const SFeatureSlot& slot, std::span<const uint8_t> in) {
    INode& node = *slot.node;
    return Guarded([&]() -> uint16_t {
        if (slot.kind == EFeatureKind::Command)
            return Get64(in.data()) != 0 ? Execute(slot) : uint16_t{kSuccess};
        if (!GenApi::IsWritable(node.GetAccessMode()))
            return kAccessDenied;
        switch (slot.kind) {
        case EFeatureKind::Integer:
            dynamic_cast<GenApi::IInteger&>(node).SetValue(static_cast<int64_t>(Get64(in.data())));
            break;
        case EFeatureKind::Float:
            dynamic_cast<GenApi::IFloat&>(node).SetValue(std::bit_cast<double>(Get64(in.data())));
            break;
        case EFeatureKind::Enumeration:
            dynamic_cast<GenApi::IEnumeration&>(node).SetIntValue(static_cast<int64_t>(Get64(in.data())));
            break;
        case EFeatureKind::Boolean: dynamic_cast<GenApi::IBoolean&>(node).SetValue(Get64(in.data()) != 0); break;
        case EFeatureKind::String: {
            const auto* text = reinterpret_cast<const char*>(in.data());
            dynamic_cast<GenApi::IString&>(node).SetValue(GenICam::gcstring(std::string(text, strnlen(text, in.size()))));
            break;
        }
        case EFeatureKind::Command: break;
        }
        return kSuccess;
    });
}

// Executes a command; the two acquisition commands take the grab's preparation and finish with them.
uint16_t CFeatureWindow::Execute(const SFeatureSlot& slot) {
    auto& command = dynamic_cast<GenApi::ICommand&>(*slot.node);
    if (m_hooks && (slot.name == "AcquisitionStart" || slot.name == "AcquisitionStop"))
        return m_hooks->RunAcquisitionCommand(slot.name == "AcquisitionStart", command);
    if (!GenApi::IsWritable(slot.node->GetAccessMode()))
        return kAccessDenied;
    command.Execute();
    return kSuccess;
}

} // namespace KelvoGige
