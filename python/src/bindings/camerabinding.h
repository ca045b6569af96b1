#pragma once
// The Python faces of a camera and of one of its features, shared by the camera's and the
// stream's bindings.

#include <memory>
#include <string>
#include <unordered_map>

#include <pybind11/pybind11.h>

#include "../camera.h"

namespace KelvoPython {

namespace py = pybind11;

class PyCamera {
public:
    explicit PyCamera(std::shared_ptr<CCamera> core) : m_core(std::move(core)) {}
    ~PyCamera();

    const std::shared_ptr<CCamera>& Core() const noexcept { return m_core; }
    // The node of that name, looked up once; raises kelvo.FeatureNotFoundError.
    SNode Node(const std::string& name);
    py::object Get(const std::string& name);
    void Set(const std::string& name, const py::handle& value);
    void Close();

private:
    std::shared_ptr<CCamera> m_core;
    // Used with the interpreter's lock held only. Entries outlive a close harmlessly: every use
    // goes through the camera, which refuses once it is closed.
    std::unordered_map<std::string, SNode> m_nodes;
};

class PyFeature {
public:
    PyFeature(std::shared_ptr<CCamera> camera, SNode node);

    const std::shared_ptr<CCamera>& Camera() const noexcept { return m_camera; }
    const SNode& Node() const noexcept { return m_node; }
    // Read afresh on each call: access modes and limits follow other features.
    SFeatureInfo Info() const;

private:
    std::shared_ptr<CCamera> m_camera;
    SNode m_node;
};

}  // namespace KelvoPython
