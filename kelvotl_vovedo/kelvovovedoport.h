#pragma once
// CKelvoVovEdoPort: the register port "Device" of one emulated camera. It serves the identity
// strings, the two writable text registers and the firmware-version register of the camera
// description; every other address reads as zeros and ignores writes. The node map checks each
// register's own access mode and length before it calls the port.
//
// The port holds no lock: calls arrive through the node map, which serialises them with its own
// lock. GetAccessMode reads the owner's open flag without the device lock.

#include <cstdint>

#include <genapi/gcstring.h>
#include <genapi/port.h>
#include <genapi/types.h>
#include <kelvo/device.h>

namespace VovEdo {

class CKelvoVovEdoPort : public GenApi::IPort {
public:
    // `owner` (not owned, may be null) decides the access mode through its open state; the
    // device that holds the port passes itself.
    explicit CKelvoVovEdoPort(const Kelvo::IDevice* owner);
    ~CKelvoVovEdoPort() override;

    CKelvoVovEdoPort(const CKelvoVovEdoPort&) = delete;
    CKelvoVovEdoPort& operator=(const CKelvoVovEdoPort&) = delete;

    // Fills up to `Length` bytes from the register at `Address`; nothing for length 0. Throws
    // OutOfRangeException for a negative length, leaving the buffer untouched.
    void Read(void* pBuffer, int64_t Address, int64_t Length) override; // slot 0
    // Stores `Length` bytes into a writable text register; other addresses ignore it. Throws
    // OutOfRangeException for a negative length, leaving the texts unchanged.
    void Write(const void* pBuffer, int64_t Address, int64_t Length) override; // slot 1
    // NA without an owner or while it is closed, else the stored mode (RW).
    GenApi::EAccessMode GetAccessMode() const override; // IBase slot 0

private:
    GenApi::EAccessMode m_accessMode = GenApi::RW;
    const Kelvo::IDevice* m_owner;
    // Byte strings that may hold zero bytes; a write can make them longer than their register.
    GenICam::gcstring m_firmware = "1.1";
    GenICam::gcstring m_manufacturer = "none";
    GenICam::gcstring m_dummy = "none";
};

} // namespace VovEdo
