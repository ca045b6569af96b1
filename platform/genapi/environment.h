#pragma once

#include <genapi/gcstring.h>

namespace GenICam {

// True when the environment variable is defined, even with an empty value.
bool DoesEnvironmentVariableExist(const gcstring& name);

} // namespace GenICam
