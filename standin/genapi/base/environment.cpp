#include <genapi/environment.h>

#include <os/environment.h>

namespace GenICam {

bool DoesEnvironmentVariableExist(const gcstring& name) {
    return KelvoOs::EnvironmentVariableExists(name.c_str());
}

} // namespace GenICam
