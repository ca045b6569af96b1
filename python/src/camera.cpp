#include "camera.h"

#include <chrono>
#include <exception>
#include <thread>

#include <genapi/exceptions.h>
#include <kelvo/tlfactory.h>

#include "host.h"
#include "stream.h"

namespace KelvoPython {
namespace {

constexpr const char* kSource = "python/kelvo";

const char* AccessName(GenApi::EAccessMode mode) noexcept {
    switch (mode) {
        case GenApi::NI:
            return "NI";
        case GenApi::NA:
            return "NA";
        case GenApi::WO:
            return "WO";
        case GenApi::RO:
            return "RO";
        case GenApi::RW:
            return "RW";
        default:
            return "NA";
    }
}

const char* VisibilityName(GenApi::EVisibility visibility) noexcept {
    switch (visibility) {
        case GenApi::Beginner:
            return "Beginner";
        case GenApi::Expert:
            return "Expert";
        case GenApi::Guru:
            return "Guru";
        case GenApi::Invisible:
            return "Invisible";
        default:
            return "Invisible";
    }
}

SNode Typed(GenApi::INode* node) {
    SNode typed;
    typed.Node = node;
    if (!node) return typed;
    typed.Type = node->GetPrincipalInterfaceType();
    typed.Value = dynamic_cast<GenApi::IValue*>(node);
    switch (typed.Type) {
        case GenApi::intfIInteger:
            typed.Integer = dynamic_cast<GenApi::IInteger*>(node);
            break;
        case GenApi::intfIFloat:
            typed.Float = dynamic_cast<GenApi::IFloat*>(node);
            break;
        case GenApi::intfIBoolean:
            typed.Boolean = dynamic_cast<GenApi::IBoolean*>(node);
            break;
        case GenApi::intfIString:
            typed.String = dynamic_cast<GenApi::IString*>(node);
            break;
        case GenApi::intfIEnumeration:
            typed.Enumeration = dynamic_cast<GenApi::IEnumeration*>(node);
            break;
        case GenApi::intfICommand:
            typed.Command = dynamic_cast<GenApi::ICommand*>(node);
            break;
        case GenApi::intfICategory:
            typed.Category = dynamic_cast<GenApi::ICategory*>(node);
            break;
        default:
            break;
    }
    return typed;
}

[[noreturn]] void ThrowNotAValue(const SNode& node, const char* what) {
    throw CFeatureTypeError("[" + std::string(node.Node->GetName().c_str()) + "] is " + what);
}

}  // namespace

const char* TypeName(GenApi::EInterfaceType type) noexcept {
    switch (type) {
        case GenApi::intfIInteger:
            return "Integer";
        case GenApi::intfIFloat:
            return "Float";
        case GenApi::intfIBoolean:
            return "Boolean";
        case GenApi::intfIString:
            return "String";
        case GenApi::intfIEnumeration:
            return "Enumeration";
        case GenApi::intfICommand:
            return "Command";
        case GenApi::intfICategory:
            return "Category";
        case GenApi::intfIRegister:
            return "Register";
        case GenApi::intfIPort:
            return "Port";
        case GenApi::intfIEnumEntry:
            return "EnumEntry";
        default:
            return "Value";
    }
}

CCamera::CCamera(Kelvo::IKelvoDevice* device, Kelvo::CDeviceInfo info)
    : m_device(device), m_info(std::move(info)) {}

CCamera::~CCamera() {
    try {
        Close();
    } catch (...) {
        // Nothing to tell at this point: the owner let go without closing.
    }
}

void CCamera::CheckOpen() const {
    if (m_closed.load())
        GC_THROW(LogicalErrorException, kSource, "The camera %s is closed", m_info.GetSerialNumber().c_str());
}

void CCamera::Close() {
    m_closing.store(true);
    std::exception_ptr error;
    // The stream first: its teardown still uses the open device.
    for (;;) {
        std::shared_ptr<CStream> stream;
        {
            std::lock_guard<std::mutex> guard(m_streamMutex);
            stream = m_stream.lock();
        }
        // A stream already closed by its owner only waits to be forgotten.
        if (!stream) break;
        try {
            stream->Close();
        } catch (...) {
            if (!error) error = std::current_exception();
        }
        Detach(stream.get());
    }
    {
        std::unique_lock<std::shared_mutex> lock(m_mutex);
        if (m_closed.load()) return;
        m_closed.store(true);
        try {
            if (m_device->IsOpen()) m_device->Close();  // saves the settings file when a folder is configured
        } catch (...) {
            if (!error) error = std::current_exception();
        }
        try {
            Kelvo::CTlFactory::GetInstance().DestroyDevice(m_device);
        } catch (...) {
            if (!error) error = std::current_exception();
        }
        m_device = nullptr;
    }
    CHost::Get().Forget(this);
    if (error) std::rethrow_exception(error);
}

SNode CCamera::Find(const std::string& name) {
    return Use([&](Kelvo::IKelvoDevice& device) {
        GenApi::INodeMap* map = device.GetNodeMap();
        return Typed(map ? map->GetNode(name.c_str()) : nullptr);
    });
}

FeatureValue CCamera::Read(const SNode& node) {
    return Use([&](Kelvo::IKelvoDevice&) -> FeatureValue {
        switch (node.Type) {
            case GenApi::intfIInteger:
                return node.Integer->GetValue();
            case GenApi::intfIFloat:
                return node.Float->GetValue();
            case GenApi::intfIBoolean:
                return node.Boolean->GetValue();
            case GenApi::intfIString:
                return std::string(node.String->GetValue().c_str());
            case GenApi::intfICommand:
                ThrowNotAValue(node, "a command: execute it");
            case GenApi::intfICategory:
                ThrowNotAValue(node, "a category: it has features, not a value");
            default:
                if (!node.Value) ThrowNotAValue(node, "not a value");
                return std::string(node.Value->ToString().c_str());  // an enumeration's symbolic value
        }
    });
}

void CCamera::Write(const SNode& node, const FeatureValue& value) {
    Use([&](Kelvo::IKelvoDevice&) {
        if (const auto* text = std::get_if<std::string>(&value)) {
            if (node.Type == GenApi::intfIString) return node.String->SetValue(text->c_str());
            if (!node.Value || node.Type == GenApi::intfICommand || node.Type == GenApi::intfICategory)
                ThrowNotAValue(node,
                               node.Type == GenApi::intfICommand ? "a command: execute it" : "not a value");
            return node.Value->FromString(
                text->c_str());  // an enumeration's symbolic value, or a number as text
        }
        switch (node.Type) {
            case GenApi::intfIInteger:
                if (const auto* i = std::get_if<int64_t>(&value)) return node.Integer->SetValue(*i);
                break;
            case GenApi::intfIFloat:
                if (const auto* i = std::get_if<int64_t>(&value))
                    return node.Float->SetValue(static_cast<double>(*i));
                if (const auto* d = std::get_if<double>(&value)) return node.Float->SetValue(*d);
                break;
            case GenApi::intfIBoolean:
                if (const auto* b = std::get_if<bool>(&value)) return node.Boolean->SetValue(*b);
                break;
            case GenApi::intfIEnumeration:
                if (const auto* i = std::get_if<int64_t>(&value)) return node.Enumeration->SetIntValue(*i);
                break;
            case GenApi::intfICommand:
                ThrowNotAValue(node, "a command: execute it");
            default:
                break;
        }
        static constexpr const char* kExpected[] = {"an int", "a float", "a bool", "a str"};
        const char* expected = node.Type == GenApi::intfIInteger       ? "an int or a str"
                               : node.Type == GenApi::intfIFloat       ? "a float, an int or a str"
                               : node.Type == GenApi::intfIBoolean     ? "a bool or a str"
                               : node.Type == GenApi::intfIEnumeration ? "a str (symbolic value) or an int"
                                                                       : "a str";
        throw CFeatureTypeError("[" + std::string(node.Node->GetName().c_str()) + "] is " +
                                TypeName(node.Type) + " and takes " + expected + ", not " +
                                kExpected[value.index()]);
    });
}

void CCamera::Execute(const SNode& node) {
    Use([&](Kelvo::IKelvoDevice&) {
        if (!node.Command)
            ThrowNotAValue(node, (std::string("a ") + TypeName(node.Type) + ", not a command").c_str());
        node.Command->Execute();
    });
}

SFeatureInfo CCamera::Describe(const SNode& node) {
    return Use([&](Kelvo::IKelvoDevice&) {
        SFeatureInfo info;
        GenApi::INode& n = *node.Node;
        info.Name = n.GetName().c_str();
        info.DisplayName = n.GetDisplayName().c_str();
        info.Type = TypeName(node.Type);
        info.Access = AccessName(n.GetAccessMode());
        info.Visibility = VisibilityName(n.GetVisibility());
        info.ToolTip = n.GetToolTip().c_str();
        info.Description = n.GetDescription().c_str();
        // Limits may depend on values that cannot be read now (a node not available): leave them out.
        try {
            if (node.Integer) {
                info.Unit = node.Integer->GetUnit().c_str();
                info.Min = node.Integer->GetMin();
                info.Max = node.Integer->GetMax();
                info.HasRange = true;
                info.Increment = node.Integer->GetInc();
                info.HasIncrement = true;  // an integer without an increment steps by 1
            } else if (node.Float) {
                info.Unit = node.Float->GetUnit().c_str();
                info.Min = node.Float->GetMin();
                info.Max = node.Float->GetMax();
                info.HasRange = true;
                if (node.Float->HasInc()) {
                    info.Increment = node.Float->GetInc();
                    info.HasIncrement = true;
                }
            } else if (node.Enumeration) {
                GenICam::gcstring_vector symbolics;
                node.Enumeration->GetSymbolics(symbolics);
                for (const auto& s : symbolics) info.Symbolics.emplace_back(s.c_str());
            }
        } catch (const GenICam::GenericException&) {
        }
        return info;
    });
}

std::vector<SNode> CCamera::Children(const SNode& category) {
    return Use([&](Kelvo::IKelvoDevice&) {
        std::vector<SNode> children;
        if (!category.Category) return children;
        GenApi::FeatureList_t features;
        category.Category->GetFeatures(features);
        for (GenApi::IValue* value : features) {
            if (value) children.push_back(Typed(value->GetNode()));
        }
        return children;
    });
}

bool CCamera::AwaitTriggerWait(unsigned timeoutMs) {
    const SNode selector = Find("AcquisitionStatusSelector");
    const SNode status = Find("AcquisitionStatus");
    if (!selector.Enumeration || !status.Boolean)
        GC_THROW(LogicalErrorException, kSource,
                 "The camera %s has no AcquisitionStatus for FrameTriggerWait",
                 m_info.GetSerialNumber().c_str());
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        // The lock is taken per read, so that Close is never kept waiting by a long wait here.
        const bool waiting = Use([&](Kelvo::IKelvoDevice&) {
            selector.Enumeration->FromString("FrameTriggerWait");
            return status.Boolean->GetValue();
        });
        if (waiting) return true;
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
}

void CCamera::Attach(const std::shared_ptr<CStream>& stream) {
    std::shared_ptr<CStream> running;  // outlives the guard: dropping the last reference closes a stream
    std::lock_guard<std::mutex> guard(m_streamMutex);
    if (m_closing.load() || m_closed.load())
        GC_THROW(LogicalErrorException, kSource, "The camera %s is closed", m_info.GetSerialNumber().c_str());
    running = m_stream.lock();
    if (running && running->IsOpen())
        GC_THROW(LogicalErrorException, kSource, "The camera %s already has a running stream; close it first",
                 m_info.GetSerialNumber().c_str());
    m_stream = stream;
}

void CCamera::Detach(const CStream* stream) noexcept {
    std::shared_ptr<CStream> attached;  // outlives the guard, as in Attach
    std::lock_guard<std::mutex> guard(m_streamMutex);
    attached = m_stream.lock();
    if (!attached || attached.get() == stream) m_stream.reset();
}

}  // namespace KelvoPython
