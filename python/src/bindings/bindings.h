#pragma once
// The pieces of the extension module _kelvo, one function per area. Every host call is made
// through WithoutGil: the host may block or take locks its own threads hold, and no host thread
// ever calls into Python, so a thread waiting in the host never keeps another Python thread out.

#include <utility>

#include <pybind11/pybind11.h>

namespace KelvoPython {

namespace py = pybind11;

template <class Work>
decltype(auto) WithoutGil(Work&& work) {
    py::gil_scoped_release release;
    return std::forward<Work>(work)();
}

// Timeout in seconds from Python (None: wait for ever) as the host's milliseconds.
unsigned TimeoutMs(const py::object& seconds);

// Raises kelvo.<name>(message) from kelvo._errors, with the keyword arguments given.
[[noreturn]] void Raise(const char* name, const std::string& message, const py::dict& details = py::dict());

void BindErrors(py::module_& module);
void BindCamera(py::module_& module);
void BindStream(py::module_& module);
void BindImage(py::module_& module);

}  // namespace KelvoPython
