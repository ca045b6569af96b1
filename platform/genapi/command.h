#pragma once
// ICommand: a feature that triggers an action.

#include <genapi/value.h>

namespace GenApi {

class ICommand : virtual public IValue {
public:
    // Writes the command value; throws AccessException when not writable.
    virtual void Execute(bool Verify = true) = 0;
    void operator()() { Execute(); }
    // Reads the device, bypassing caches; true once the command has finished (always for write-only).
    virtual bool IsDone(bool Verify = true) = 0;

protected:
    ~ICommand() override;
};

} // namespace GenApi
