// The extension module kelvo._kelvo; the package kelvo (kelvo/__init__.py) is its public face.

#include "bindings.h"

PYBIND11_MODULE(_kelvo, module) {
    module.doc() = "The emulated cameras of the Kelvo host API (see kelvo's documentation).";
    KelvoPython::BindErrors(module);
    KelvoPython::BindCamera(module);
    KelvoPython::BindStream(module);
    KelvoPython::BindImage(module);
}
