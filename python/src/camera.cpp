/*
 * Runs typed feature access on one open device and takes that device down in a fixed order. Find
 * turns a name into an SNode through Typed, and Read, Write, Execute, Describe and Children then
 * branch on what that node is. They reach the device through Use, which holds m_mutex shared and
 * refuses once m_closed is set, while Close takes the same mutex exclusively. The stream is held
 * weakly under its own mutex, and Close empties that slot before it destroys the device. Nodes
 * must not be used after the camera is closed.
 */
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

// Names by the enumerations' values, which are contiguous from 0.
constexpr const char* kAccessNames[] = {"NI", "NA", "WO", "RO", "RW"};
constexpr const char* kVisibilityNames[] = {"Beginner", "Expert", "Guru", "Invisible"};
constexpr const char* kTypeNames[] = {"Value",  "Value",    "Integer",  "Boolean",     "Command",   "Float",
                                      "String", "Register", "Category", "Enumeration", "EnumEntry", "Port"};

// N is deduced from the array. A value outside it gives the fallback: visibility 7 with four names
// yields "Invisible" in Describe.
template <size_t N>
const char* NameOf(const char* const (&names)[N], int value, const char* other) noexcept {
    return value >= 0 && static_cast<size_t>(value) < N ? names[value] : other;
}

SNode Typed(GenApi::INode* node) {
    SNode typed;
    typed.Node = node;
    if (!node) return typed;
    typed.Type = node->GetPrincipalInterfaceType();
    typed.Value = dynamic_cast<GenApi::IValue*>(node);
    // Every interface the node has; the principal type decides which one is used.
    typed.Integer = dynamic_cast<GenApi::IInteger*>(node);
    typed.Float = dynamic_cast<GenApi::IFloat*>(node);
    typed.Boolean = dynamic_cast<GenApi::IBoolean*>(node);
    typed.String = dynamic_cast<GenApi::IString*>(node);
    typed.Enumeration = dynamic_cast<GenApi::IEnumeration*>(node);
    typed.Command = dynamic_cast<GenApi::ICommand*>(node);
    typed.Category = dynamic_cast<GenApi::ICategory*>(node);
    // A node that does not implement its principal interface is used through IValue alone.
    const std::pair<GenApi::EInterfaceType, const void*> principal[] = {
        {GenApi::intfIInteger, typed.Integer},         {GenApi::intfIFloat, typed.Float},
        {GenApi::intfIBoolean, typed.Boolean},         {GenApi::intfIString, typed.String},
        {GenApi::intfIEnumeration, typed.Enumeration}, {GenApi::intfICommand, typed.Command},
        {GenApi::intfICategory, typed.Category}};
    // Only the pointer of the principal type is checked. A node that reports intfIInteger but
    // fails the cast becomes intfIValue, so Read returns its text from ToString. After this loop a
    // Type listed above comes with a non-null pointer, which is why Read and Write use it
    // unchecked.
    for (const auto& [type, pointer] : principal) {
        if (type == typed.Type && !pointer) typed.Type = GenApi::intfIValue;
    }
    return typed;
}

// Node must not be null, since its name goes into the message; reject an empty result of Find
// before passing it on. Being noreturn lets switch cases end here without a break.
[[noreturn]] void ThrowNotAValue(const SNode& node, const char* what) {
    throw CFeatureTypeError("[" + std::string(node.Node->GetName().c_str()) + "] is " + what);
}

}  // namespace

const char* TypeName(GenApi::EInterfaceType type) noexcept {
    return NameOf(kTypeNames, type, "Value");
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

// Use calls this with m_mutex held shared, and m_closed changes only under the exclusive lock, so
// the answer holds until the work is done. It does not test m_closing, so a stream can still reach
// the device while Close tears it down.
void CCamera::CheckOpen() const {
    if (m_closed.load())
        GC_THROW(LogicalErrorException, kSource, "The camera %s is closed", m_info.GetSerialNumber().c_str());
}

void CCamera::Close() {
    // Set before the loop reads m_stream. Attach tests it under m_streamMutex, so a stream is
    // either attached in time for the loop to see it or refused; otherwise one could slip in after
    // the loop and meet a destroyed device.
    m_closing.store(true);
    std::exception_ptr error;
    // The stream first: its teardown still uses the open device.
    for (;;) {
        std::shared_ptr<CStream> stream;
        {
            // The guard ends with this block, as Detach below takes the same non-recursive mutex.
            // The shared_ptr keeps the stream alive while it closes.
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
        // Needed after a failed Close too, or the loop could find the same stream again and again.
        Detach(stream.get());
    }
    {
        // Waits for calls inside Use to finish. It is taken only after the stream is gone, because
        // a teardown that goes through Use would block on a lock held here.
        std::unique_lock<std::shared_mutex> lock(m_mutex);
        if (m_closed.load()) return;
        // Set before the device is closed, so a failed close is not tried again and DestroyDevice
        // still runs once. The first error is kept and thrown at the end.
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
        // Text goes to any node with an IValue except commands and categories, and the node parses
        // it: "12" written to an integer goes through FromString. Only a string node takes it by
        // SetValue.
        if (const auto* text = std::get_if<std::string>(&value)) {
            if (node.Type == GenApi::intfIString) return node.String->SetValue(text->c_str());
            if (!node.Value || node.Type == GenApi::intfICommand || node.Type == GenApi::intfICategory)
                ThrowNotAValue(node,
                               node.Type == GenApi::intfICommand ? "a command: execute it" : "not a value");
            return node.Value->FromString(
                text->c_str());  // an enumeration's symbolic value, or a number as text
        }
        // Other values must match the node's kind, with one widening: a float node accepts an
        // integer, so 5 becomes 5.0. A float or a bool given to an integer breaks out to the error
        // below.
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
        // Indexed by value.index(), so the order must stay that of FeatureValue's alternatives.
        // Writing 2.5 to an integer called Width gives index 1 and the message "[Width] is Integer
        // and takes an int or a str, not a float".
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
        if (node.Type != GenApi::intfICommand || !node.Command)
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
        info.Access = NameOf(kAccessNames, n.GetAccessMode(), "NA");
        info.Visibility = NameOf(kVisibilityNames, n.GetVisibility(), "Invisible");
        info.ToolTip = n.GetToolTip().c_str();
        info.Description = n.GetDescription().c_str();
        // Limits may depend on values that cannot be read now (a node not available): leave them out.
        try {
            // Each flag is set only after its values were read. If GetMax throws, Min is filled
            // but HasRange stays false, so callers must test the flag first; if GetInc throws, the
            // range is kept.
            if (node.Type == GenApi::intfIInteger && node.Integer) {
                info.Unit = node.Integer->GetUnit().c_str();
                info.Min = node.Integer->GetMin();
                info.Max = node.Integer->GetMax();
                info.HasRange = true;
                info.Increment = node.Integer->GetInc();
                info.HasIncrement = true;  // an integer without an increment steps by 1
            } else if (node.Type == GenApi::intfIFloat && node.Float) {
                info.Unit = node.Float->GetUnit().c_str();
                info.Min = node.Float->GetMin();
                info.Max = node.Float->GetMax();
                info.HasRange = true;
                if (node.Float->HasInc()) {
                    info.Increment = node.Float->GetInc();
                    info.HasIncrement = true;
                }
            } else if (node.Type == GenApi::intfIEnumeration && node.Enumeration) {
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
    // Find takes the shared lock itself, so it is called outside Use: one thread must not lock a
    // std::shared_mutex twice.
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
            // Selected again before each read, as another caller may have moved the selector
            // between polls. It is left at FrameTriggerWait afterwards.
            selector.Enumeration->FromString("FrameTriggerWait");
            return status.Boolean->GetValue();
        });
        if (waiting) return true;
        // Tested after the read, so a timeout of 0 still looks once. If Close comes in between
        // polls, the next Use throws and ends the wait.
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
    // Clears only an expired entry or the given stream; a late Detach for an old stream leaves its
    // successor attached.
    if (!attached || attached.get() == stream) m_stream.reset();
}

}  // namespace KelvoPython
