#pragma once
// IPort: register access to a device, implemented by the transport layer and by Port nodes.

#include <cstdint>

#include <genapi/base.h>

namespace GenApi {

class IPort : virtual public IBase {
public:
    virtual void Read(void* pBuffer, int64_t Address, int64_t Length) = 0;
    virtual void Write(const void* pBuffer, int64_t Address, int64_t Length) = 0;

protected:
    ~IPort() override;
};

} // namespace GenApi
