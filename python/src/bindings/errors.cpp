// The host's GenICam exceptions as the Python hierarchy of kelvo._errors, keeping the original
// description, the exception's type name, the source and the line.

#include <cmath>
#include <cstring>

#include <genapi/exceptions.h>
#include <kelvo/waitobject.h>

#include "../camera.h"
#include "bindings.h"

namespace KelvoPython {
namespace {

// The Python class for a GenICam exception type; kelvo.Error for one this table does not know.
const char* ClassFor(const char* genicamType) {
    static constexpr std::pair<const char*, const char*> kClasses[] = {
        {"RuntimeException", "RuntimeError"},
        {"LogicalErrorException", "LogicalError"},
        {"OutOfRangeException", "OutOfRangeError"},
        {"AccessException", "AccessError"},
        {"InvalidArgumentException", "InvalidArgumentError"},
        {"TimeoutException", "TimeoutError"},
        {"DynamicCastException", "DynamicCastError"},
    };
    for (const auto& [type, name] : kClasses) {
        if (std::strcmp(type, genicamType) == 0) return name;
    }
    return "Error";
}

void SetError(const GenICam::GenericException& e) {
    py::dict details;
    details["genicam_type"] = e.GetExceptionType();
    details["source"] = e.GetSourceFileName();
    details["line"] = e.GetSourceLine();
    try {
        Raise(ClassFor(e.GetExceptionType()), e.GetDescription(), details);
    } catch (py::error_already_set& raised) {
        raised.restore();
    }
}

}  // namespace

void Raise(const char* name, const std::string& message, const py::dict& details) {
    py::object cls = py::module_::import("kelvo._errors").attr(name);
    py::object error = cls(message, **details);
    PyErr_SetObject(cls.ptr(), error.ptr());
    throw py::error_already_set();
}

unsigned TimeoutMs(const py::object& seconds) {
    if (seconds.is_none()) return Kelvo::kWaitForever;
    const double value = seconds.cast<double>();
    if (std::isnan(value) || value < 0)
        throw py::value_error("timeout must be a number of seconds, at least 0, or None");
    const double ms = std::ceil(value * 1000.0);
    // The host's largest finite wait is one below its "for ever".
    return ms >= static_cast<double>(Kelvo::kWaitForever - 1) ? Kelvo::kWaitForever - 1
                                                              : static_cast<unsigned>(ms);
}

void BindErrors(py::module_&) {
    py::register_exception_translator([](std::exception_ptr raised) {
        try {
            if (raised) std::rethrow_exception(raised);
        } catch (const GenICam::GenericException& e) {
            SetError(e);
        } catch (const CFeatureTypeError& e) {
            PyErr_SetString(PyExc_TypeError, e.what());
        }
    });
}

}  // namespace KelvoPython
