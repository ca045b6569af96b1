#include "kelvovovedoport.h"

#include <algorithm>
#include <cstring>

#include <genapi/exceptions.h>

#include "vovedoregisters.h"

namespace VovEdo {
namespace {

constexpr const char* kSourceName = "kelvotl_vovedo/kelvovovedoport";
// The lines the length errors report; fixed, so that reports keep naming the same place.
constexpr unsigned kReadLengthLine = 53;
constexpr unsigned kWriteLengthLine = 99;

constexpr const char* kVendorName = "Dravik";
constexpr const char* kModelName = "VovEdo";
constexpr const char* kDeviceVersion = "5.1.0.12681";

// C strncpy over `count` bytes: the text up to its first zero byte, then zeros up to `count`.
void CopyText(void* buffer, const char* text, int64_t count) {
    std::strncpy(static_cast<char*>(buffer), text, static_cast<size_t>(count));
}

// A stored text is copied over at most its own length, so a longer read leaves the rest of the
// buffer as it was (the node map hands the port a zeroed buffer).
void CopyStored(void* buffer, const GenICam::gcstring& text, int64_t length) {
    CopyText(buffer, text.c_str(), std::min<int64_t>(length, static_cast<int64_t>(text.size())));
}

void CheckBuffer(const void* buffer, int64_t address, const char* access) {
    if (buffer == nullptr)
        GC_THROW(InvalidArgumentException, kSourceName, "Null buffer passed (%s at %lld)", access,
                 static_cast<long long>(address));
}

} // namespace

CKelvoVovEdoPort::CKelvoVovEdoPort(const Kelvo::IDevice* owner) : m_owner(owner) {}

CKelvoVovEdoPort::~CKelvoVovEdoPort() = default;

void CKelvoVovEdoPort::Read(void* pBuffer, int64_t Address, int64_t Length) {
    if (Length == 0)
        return;
    if (Length < 0)
        GenICam::ThrowException<GenICam::OutOfRangeException>(kSourceName, kReadLengthLine,
                                                              "Length %lld out of range (read at %lld)",
                                                              static_cast<long long>(Length),
                                                              static_cast<long long>(Address));
    CheckBuffer(pBuffer, Address, "read");
    switch (Address) {
    case VovEdoRegisters::DeviceVendorName:
        CopyText(pBuffer, kVendorName, Length);
        return;
    case VovEdoRegisters::DeviceModelName:
        CopyText(pBuffer, kModelName, Length);
        return;
    case VovEdoRegisters::DeviceVersion:
        CopyText(pBuffer, kDeviceVersion, Length);
        return;
    case VovEdoRegisters::DeviceManufacturerInfo:
        CopyStored(pBuffer, m_manufacturer, Length);
        return;
    case VovEdoRegisters::DummyRegister:
        CopyStored(pBuffer, m_dummy, Length);
        return;
    case VovEdoRegisters::FirmwareVersion:
        CopyStored(pBuffer, m_firmware, Length);
        return;
    default:
        std::memset(pBuffer, 0, static_cast<size_t>(Length));
        return;
    }
}

void CKelvoVovEdoPort::Write(const void* pBuffer, int64_t Address, int64_t Length) {
    if (Length < 0)
        GenICam::ThrowException<GenICam::OutOfRangeException>(kSourceName, kWriteLengthLine,
                                                              "Length %lld out of range (write at %lld)",
                                                              static_cast<long long>(Length),
                                                              static_cast<long long>(Address));
    if (Length > 0)
        CheckBuffer(pBuffer, Address, "write");
    const char* bytes = static_cast<const char*>(pBuffer);
    const size_t count = static_cast<size_t>(Length);
    switch (Address) {
    case VovEdoRegisters::DeviceManufacturerInfo:
    case VovEdoRegisters::DummyRegister: {
        // Exactly the written bytes, zeros included, and one zero byte after them.
        GenICam::gcstring text(bytes, count);
        text += '\0';
        (Address == VovEdoRegisters::DummyRegister ? m_dummy : m_manufacturer) = std::move(text);
        return;
    }
    case VovEdoRegisters::FirmwareVersion: {
        // The written text up to its first zero byte, at most Length bytes.
        const void* zero = count > 0 ? std::memchr(bytes, 0, count) : nullptr;
        const size_t size = zero != nullptr ? static_cast<size_t>(static_cast<const char*>(zero) - bytes) : count;
        m_firmware = GenICam::gcstring(bytes, size);
        return;
    }
    default:
        // Constant registers and unmapped addresses ignore writes.
        return;
    }
}

GenApi::EAccessMode CKelvoVovEdoPort::GetAccessMode() const {
    if (m_owner == nullptr || !m_owner->IsOpen())
        return GenApi::NA;
    return m_accessMode;
}

} // namespace VovEdo
