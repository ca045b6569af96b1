// Enumeration, the emulation's settings, cameras and their features.

#include <string>
#include <unordered_map>
#include <vector>

#include <pybind11/stl.h>

#include <genapi/exceptions.h>

#include "../camera.h"
#include "../host.h"
#include "bindings.h"
#include "camerabinding.h"

namespace KelvoPython {
namespace {

py::object ToPython(const FeatureValue& value) {
    switch (value.index()) {
        case 0:
            return py::int_(std::get<int64_t>(value));
        case 1:
            return py::float_(std::get<double>(value));
        case 2:
            return py::bool_(std::get<bool>(value));
        default:
            return py::str(std::get<std::string>(value));
    }
}

// A Python value as the feature value the host takes; the node decides what fits (CCamera::Write).
FeatureValue FromPython(const py::handle& value) {
    if (py::isinstance<py::str>(value)) return value.cast<std::string>();
    if (PyBool_Check(value.ptr()) || py::type::of(value).attr("__name__").cast<std::string>() == "bool_")
        return static_cast<bool>(PyObject_IsTrue(value.ptr()));
    if (PyFloat_Check(value.ptr())) return value.cast<double>();
    if (PyIndex_Check(value.ptr()))  // int and numpy's integers
        return py::reinterpret_steal<py::int_>(PyNumber_Index(value.ptr())).cast<int64_t>();
    if (PyNumber_Check(value.ptr()) && py::hasattr(value, "__float__"))  // numpy's floats
        return value.cast<double>();
    throw py::type_error("a feature takes an int, float, bool or str, not " +
                         py::type::of(value).attr("__name__").cast<std::string>());
}

std::string Quote(const std::string& name) {
    return "'" + name + "'";
}

const Kelvo::CDeviceInfo& Select(const Kelvo::DeviceInfoList& devices, const py::object& device) {
    if (devices.empty()) Raise("DeviceNotFoundError", "No cameras found");
    if (device.is_none()) return devices[0];
    if (py::isinstance<py::int_>(device) && !PyBool_Check(device.ptr())) {
        const long long index = device.cast<long long>();
        if (index < 0 || static_cast<size_t>(index) >= devices.size())
            Raise("DeviceNotFoundError", "No camera at index " + std::to_string(index) + " (" +
                                             std::to_string(devices.size()) + " found)");
        return devices[static_cast<size_t>(index)];
    }
    if (!py::isinstance<py::str>(device))
        throw py::type_error(
            "a camera is chosen by serial number or user-defined name (str), index (int) or "
            "DeviceInfo");
    const std::string selector = device.cast<std::string>();
    for (const Kelvo::CDeviceInfo& info : devices) {
        if (info.GetSerialNumber() == selector.c_str()) return info;
    }
    const Kelvo::CDeviceInfo* named = nullptr;
    for (const Kelvo::CDeviceInfo& info : devices) {
        if (info.GetUserDefinedName() != selector.c_str()) continue;
        if (named)
            Raise("DeviceNotFoundError",
                  "Several cameras are named " + Quote(selector) + "; open one by serial number or index");
        named = &info;
    }
    if (!named)
        Raise("DeviceNotFoundError", "No camera with serial number or user-defined name " + Quote(selector));
    return *named;
}

std::shared_ptr<PyCamera> Open(const py::object& device) {
    if (py::isinstance<Kelvo::CDeviceInfo>(device)) {
        const Kelvo::CDeviceInfo info = device.cast<Kelvo::CDeviceInfo>();
        return std::make_shared<PyCamera>(WithoutGil([&] { return CHost::Get().Open(info); }));
    }
    const Kelvo::DeviceInfoList devices = WithoutGil([] { return CHost::Get().Enumerate(); });
    const Kelvo::CDeviceInfo& info = Select(devices, device);
    return std::make_shared<PyCamera>(WithoutGil([&] { return CHost::Get().Open(info); }));
}

py::dict Properties(const Kelvo::CDeviceInfo& info) {
    py::dict properties;
    GenICam::gcstring_vector names;
    info.GetPropertyNames(names);
    for (const auto& name : names) {
        GenICam::gcstring value;
        if (info.GetPropertyValue(name, value)) properties[name.c_str()] = value.c_str();
    }
    return properties;
}

py::object Limit(bool present, const FeatureValue& value) {
    return present ? ToPython(value) : py::none();
}

}  // namespace

PyCamera::~PyCamera() {
    // The last reference may close the camera: not with the interpreter's lock held.
    py::gil_scoped_release release;
    m_core.reset();
}

SNode PyCamera::Node(const std::string& name) {
    if (auto it = m_nodes.find(name); it != m_nodes.end()) return it->second;
    SNode node = WithoutGil([&] { return m_core->Find(name); });
    if (!node.Node)
        Raise("FeatureNotFoundError", "The camera " + std::string(m_core->Info().GetSerialNumber().c_str()) +
                                          " has no feature " + Quote(name));
    m_nodes.emplace(name, node);
    return node;
}

py::object PyCamera::Get(const std::string& name) {
    const SNode node = Node(name);
    return ToPython(WithoutGil([&] { return m_core->Read(node); }));
}

void PyCamera::Set(const std::string& name, const py::handle& value) {
    const SNode node = Node(name);
    const FeatureValue converted = FromPython(value);
    WithoutGil([&] { m_core->Write(node, converted); });
}

void PyCamera::Close() {
    WithoutGil([&] { m_core->Close(); });
    m_nodes.clear();
}

PyFeature::PyFeature(std::shared_ptr<CCamera> camera, SNode node)
    : m_camera(std::move(camera)), m_node(node) {}

SFeatureInfo PyFeature::Info() const {
    return WithoutGil([&] { return m_camera->Describe(m_node); });
}

void BindCamera(py::module_& m) {
    py::class_<Kelvo::CDeviceInfo> info(m, "DeviceInfo", "A device record of the enumeration.");
    using Getter = GenICam::gcstring (Kelvo::CDeviceInfo::*)() const;
    static const std::pair<const char*, Getter> kProperties[] = {
        {"serial_number", &Kelvo::CDeviceInfo::GetSerialNumber},
        {"user_defined_name", &Kelvo::CDeviceInfo::GetUserDefinedName},
        {"friendly_name", &Kelvo::CDeviceInfo::GetFriendlyName},
        {"full_name", &Kelvo::CDeviceInfo::GetFullName},
        {"model_name", &Kelvo::CDeviceInfo::GetModelName},
        {"vendor_name", &Kelvo::CDeviceInfo::GetVendorName},
        {"device_class", &Kelvo::CDeviceInfo::GetDeviceClass},
        {"device_version", &Kelvo::CDeviceInfo::GetDeviceVersion},
    };
    for (const auto& [name, getter] : kProperties)
        info.def_property_readonly(name, [getter = getter](const Kelvo::CDeviceInfo& i) {
            return std::string((i.*getter)().c_str());
        });
    info.def_property_readonly("properties", &Properties, "Every property of the record, by name.")
        .def("__repr__", [](const Kelvo::CDeviceInfo& i) {
            return "<kelvo.DeviceInfo " + std::string(i.GetSerialNumber().c_str()) + " " +
                   py::repr(py::str(i.GetFriendlyName().c_str())).cast<std::string>() + ">";
        });

    m.def(
        "devices",
        [] {
            const Kelvo::DeviceInfoList devices = WithoutGil([] { return CHost::Get().Enumerate(); });
            return std::vector<Kelvo::CDeviceInfo>(devices.begin(), devices.end());
        },
        "Every camera the host finds, as DeviceInfo records in enumeration order.");
    m.def("open", &Open, py::arg("device") = py::none(),
          "Opens a camera: by serial number or user-defined name (str), index (int), DeviceInfo, or the "
          "first.");
    m.def(
        "_configure",
        [](std::optional<int> cameras, bool changeFolder, std::optional<std::string> folder,
           std::optional<bool> settingsErrors) {
            SEmulationSettings settings;
            settings.Cameras = cameras;
            if (changeFolder) settings.Folder = folder;
            settings.SettingsErrors = settingsErrors;
            WithoutGil([&] { CHost::Get().Configure(settings); });
        },
        py::arg("cameras"), py::arg("change_folder"), py::arg("folder"), py::arg("settings_errors"));
    m.def("_emulation_state", [] {
        const SEmulationState state = CHost::Get().State();
        py::dict d;
        d["cameras"] = state.Cameras;
        d["settings_folder"] = state.Folder ? py::object(py::str(*state.Folder)) : py::none();
        d["settings_errors"] = state.SettingsErrors;
        return d;
    });
    m.def("_open_count", [] { return CHost::Get().OpenCameras().size(); });
    m.def("_close_all", [] { WithoutGil([] { CHost::Get().CloseAll(); }); });

    py::class_<PyFeature, std::shared_ptr<PyFeature>>(m, "Feature", "One node of a camera's feature tree.")
        .def_property_readonly("name", [](const PyFeature& f) { return f.Info().Name; })
        .def_property_readonly("display_name", [](const PyFeature& f) { return f.Info().DisplayName; })
        .def_property_readonly("type", [](const PyFeature& f) { return f.Info().Type; })
        .def_property_readonly("access", [](const PyFeature& f) { return f.Info().Access; })
        .def_property_readonly("visibility", [](const PyFeature& f) { return f.Info().Visibility; })
        .def_property_readonly("tooltip", [](const PyFeature& f) { return f.Info().ToolTip; })
        .def_property_readonly("description", [](const PyFeature& f) { return f.Info().Description; })
        .def_property_readonly("unit", [](const PyFeature& f) { return f.Info().Unit; })
        .def_property_readonly("min",
                               [](const PyFeature& f) {
                                   const SFeatureInfo info = f.Info();
                                   return Limit(info.HasRange, info.Min);
                               })
        .def_property_readonly("max",
                               [](const PyFeature& f) {
                                   const SFeatureInfo info = f.Info();
                                   return Limit(info.HasRange, info.Max);
                               })
        .def_property_readonly("increment",
                               [](const PyFeature& f) {
                                   const SFeatureInfo info = f.Info();
                                   return Limit(info.HasIncrement, info.Increment);
                               })
        .def_property_readonly("symbolics", [](const PyFeature& f) { return f.Info().Symbolics; })
        .def_property_readonly("readable",
                               [](const PyFeature& f) {
                                   const std::string access = f.Info().Access;
                                   return access == "RO" || access == "RW";
                               })
        .def_property_readonly("writable",
                               [](const PyFeature& f) {
                                   const std::string access = f.Info().Access;
                                   return access == "WO" || access == "RW";
                               })
        .def_property(
            "value",
            [](PyFeature& f) { return ToPython(WithoutGil([&] { return f.Camera()->Read(f.Node()); })); },
            [](PyFeature& f, const py::handle& value) {
                const FeatureValue converted = FromPython(value);
                WithoutGil([&] { f.Camera()->Write(f.Node(), converted); });
            })
        .def("execute", [](PyFeature& f) { WithoutGil([&] { f.Camera()->Execute(f.Node()); }); })
        .def_property_readonly("children",
                               [](PyFeature& f) {
                                   const std::vector<SNode> nodes =
                                       WithoutGil([&] { return f.Camera()->Children(f.Node()); });
                                   std::vector<std::shared_ptr<PyFeature>> children;
                                   for (const SNode& node : nodes)
                                       children.push_back(std::make_shared<PyFeature>(f.Camera(), node));
                                   return children;
                               })
        .def("__repr__", [](const PyFeature& f) {
            const SFeatureInfo info = f.Info();
            return "<kelvo.Feature " + info.Name + " " + info.Type + " " + info.Access + ">";
        });

    py::class_<PyCamera, std::shared_ptr<PyCamera>>(m, "Camera", "An open camera; kelvo.open() makes one.")
        .def_property_readonly("info", [](const PyCamera& c) { return c.Core()->Info(); })
        .def_property_readonly(
            "serial_number",
            [](const PyCamera& c) { return std::string(c.Core()->Info().GetSerialNumber().c_str()); })
        .def_property_readonly("closed", [](const PyCamera& c) { return !c.Core()->IsOpen(); })
        .def("close", &PyCamera::Close)
        .def("__enter__", [](const std::shared_ptr<PyCamera>& c) { return c; })
        .def("__exit__", [](PyCamera& c, const py::args&) { c.Close(); })
        .def("__getitem__", &PyCamera::Get)
        .def("__setitem__", &PyCamera::Set)
        .def("__contains__",
             [](PyCamera& c, const std::string& name) {
                 return WithoutGil([&] { return c.Core()->Find(name).Node != nullptr; });
             })
        .def(
            "get",
            [](PyCamera& c, const std::string& name, const py::object& fallback) -> py::object {
                if (!WithoutGil([&] { return c.Core()->Find(name).Node != nullptr; })) return fallback;
                return c.Get(name);
            },
            py::arg("name"), py::arg("default") = py::none())
        .def("set",
             [](PyCamera& c, const py::kwargs& values) {
                 for (const auto& [name, value] : values) c.Set(name.cast<std::string>(), value);
             })
        .def("execute",
             [](PyCamera& c, const std::string& name) {
                 const SNode node = c.Node(name);
                 WithoutGil([&] { c.Core()->Execute(node); });
             })
        .def("feature",
             [](PyCamera& c, const std::string& name) {
                 return std::make_shared<PyFeature>(c.Core(), c.Node(name));
             })
        .def("_root", [](PyCamera& c) { return std::make_shared<PyFeature>(c.Core(), c.Node("Root")); })
        .def(
            "trigger",
            [](PyCamera& c, const py::object& timeout) {
                const unsigned ms = TimeoutMs(timeout);
                const SNode trigger = c.Node("TriggerSoftware");
                if (!WithoutGil([&] { return c.Core()->AwaitTriggerWait(ms); }))
                    Raise("TimeoutError",
                          "The camera " + std::string(c.Core()->Info().GetSerialNumber().c_str()) +
                              " did not wait for a trigger within the timeout (is TriggerMode On "
                              "and a stream running with a free buffer?)");
                WithoutGil([&] { c.Core()->Execute(trigger); });
            },
            py::arg("timeout") = 5.0)
        .def("__repr__", [](const PyCamera& c) {
            return "<kelvo.Camera " + std::string(c.Core()->Info().GetSerialNumber().c_str()) +
                   (c.Core()->IsOpen() ? "" : " closed") + ">";
        });
}

}  // namespace KelvoPython
