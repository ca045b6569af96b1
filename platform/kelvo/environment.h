#pragma once
// Host access to environment variables.

#include <genapi/gcstring.h>

namespace Kelvo {

// True and the whole value (of any length) when the variable is defined, even as an empty text;
// false and `value` untouched when it is not.
bool GetValueOfEnvironmentVariable(const GenICam::gcstring& name, GenICam::gcstring& value);

} // namespace Kelvo
