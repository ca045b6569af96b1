#include <kelvo/environment.h>

#include <os/environment.h>

namespace Kelvo {

bool GetValueOfEnvironmentVariable(const GenICam::gcstring& name, GenICam::gcstring& value) {
    std::optional<std::string> found = KelvoOs::GetEnvironmentVariableFull(name.c_str());
    if (!found)
        return false;
    value = GenICam::gcstring(std::move(*found));
    return true;
}

} // namespace Kelvo
