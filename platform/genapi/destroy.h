#pragma once
// IDestroy: objects released through a call rather than delete.

namespace GenApi {

class IDestroy {
public:
    virtual void Destroy() = 0;

protected:
    virtual ~IDestroy();
};

} // namespace GenApi
