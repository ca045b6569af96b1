// Streams and frames. A frame's pixels are a numpy array over the grabber's own buffer; the array's
// base holds the buffer's lease, so the buffer is queued again only once the frame is released and
// every array over it is gone. A released frame refuses every access to its pixels.

#include <memory>
#include <string>
#include <vector>

#include <pybind11/numpy.h>
#include <pybind11/stl.h>

#include <kelvo/image.h>
#include <kelvo/pixeltype.h>

#include "../stream.h"
#include "bindings.h"
#include "camerabinding.h"

namespace KelvoPython {
namespace {

// How a buffer of a pixel type looks as an array: samples per pixel and bytes per sample; 0
// samples: a type whose pixels are not whole bytes, shown as its raw bytes.
struct SLayout {
    // The default of 0 is what makes a plain "return {}" in LayoutOf mean raw bytes.
    size_t Samples = 0;
    size_t SampleBytes = 1;
};

// Decides by elimination: first the types without a fixed set of whole samples per pixel, then
// grey and Bayer by their bit count, then the colour types by name. A type that nothing here
// recognises is shown as raw bytes, so it stays readable without a wrong shape.
SLayout LayoutOf(Kelvo::EPixelType type) {
    using namespace Kelvo;
    // Planar types keep each colour in a plane of its own, and the 4:1:1 and 4:2:2 types share
    // colour values between neighbouring pixels, so an HxWxC view would mix up their samples.
    if (IsPacked(type) || type == PixelType_RGB8planar || type == PixelType_RGB10planar ||
        type == PixelType_RGB12planar || type == PixelType_RGB16planar || type == PixelType_YUV411packed ||
        type == PixelType_YUV422packed || type == PixelType_YUV422_YUYV_Packed)
        return {};
    const uint32_t bits = BitPerPixel(type);
    if (IsMono(type) || IsBayer(type)) {
        // 16 bits per pixel gives {1, 2}, a uint16 array; another width, such as 4 bits, does not
        // fill whole samples and falls to raw bytes.
        if (bits == 8 || bits == 16) return {1, bits / 8};
        return {};
    }
    switch (type) {
        case PixelType_RGB8packed:
        case PixelType_BGR8packed:
        case PixelType_YUV444packed:
            return {3, 1};
        case PixelType_RGBA8packed:
        case PixelType_BGRA8packed:
            return {4, 1};
        // 10- and 12-bit samples sit in 16-bit words here. Nothing scales them up to the full
        // 16-bit range.
        case PixelType_RGB10packed:
        case PixelType_BGR10packed:
        case PixelType_RGB12packed:
        case PixelType_BGR12packed:
        case PixelType_RGB16packed:
            return {3, 2};
        default:
            return {};
    }
}

// Takes the plain number because a grab result may carry a code without a name. Such a code is
// written as eight hex digits, 255 as 0x000000FF. The formatting is done by Python, so the
// interpreter's lock must be held.
std::string FormatName(uint32_t type) {
    const char* name = Kelvo::GetPixelTypeName(static_cast<Kelvo::EPixelType>(type));
    return name ? name : "0x" + py::str("{:08X}").format(type).cast<std::string>();
}

// The status is used as an index, so kNames has to follow the numbering of EGrabStatus. A value
// outside 0 to 4 reads as idle instead of indexing past the array.
const char* StatusName(Kelvo::EGrabStatus status) {
    static constexpr const char* kNames[] = {"idle", "queued", "grabbed", "canceled", "failed"};
    return status >= 0 && status < 5 ? kNames[status] : "idle";
}

// Owns one delivery with its lease on the buffer. Release() gives up only the lease and the cached
// array, so the id, size, status and the other result fields stay readable afterwards; access to
// the pixels goes through Array() and its checks.
class PyFrame {
public:
    explicit PyFrame(SDelivery delivery) : m_delivery(std::move(delivery)) {}

    const Kelvo::GrabResult& Result() const noexcept { return m_delivery.Result; }
    const SDelivery& Delivery() const noexcept { return m_delivery; }
    // The lease doubles as the flag: an empty pointer is the released state, so the two cannot
    // disagree.
    bool Released() const noexcept { return !m_delivery.Lease; }
    bool Ok() const noexcept { return m_delivery.Result.Status == Kelvo::Grabbed; }

    // The array over the buffer, made once.
    py::object Array() {
        // Checked on each call and not just when the array is made, so that a frame released in
        // between refuses its pixels.
        CheckPixels();
        if (!m_array) {
            const Kelvo::GrabResult& r = m_delivery.Result;
            const SLayout layout = LayoutOf(static_cast<Kelvo::EPixelType>(r.PixelType));
            uint64_t bytes = 0;
            // Keeps the view inside the payload. 640x480 in Mono16 needs 614400 bytes, so a
            // payload of 307200 raises GrabError; a larger payload is accepted and the bytes
            // behind the image are left out of the array.
            if (!Kelvo::ImageBytes(static_cast<Kelvo::EPixelType>(r.PixelType), r.SizeX, r.SizeY, bytes) ||
                bytes > r.PayloadSize)
                Raise("GrabError", "Frame " + std::to_string(m_delivery.Id) + " reports an image of " +
                                       std::to_string(r.SizeX) + "x" + std::to_string(r.SizeY) + " " +
                                       FormatName(r.PixelType) + " that does not fit its buffer of " +
                                       std::to_string(r.PayloadSize) + " bytes");
            // The capsule owns a share of the lease: the buffer stays out of the queue while the array lives.
            py::capsule base(new std::shared_ptr<CLease>(m_delivery.Lease),
                             [](void* lease) { delete static_cast<std::shared_ptr<CLease>*>(lease); });
            void* data = m_delivery.Lease->Data();
            if (layout.Samples == 0) {
                // The bytes as they lie in the buffer, in one dimension; unpacking them is up to
                // the caller. At 12 bits per pixel without gaps, 640x480 gives 460800 entries.
                m_array = py::array(py::dtype("u1"), {static_cast<py::ssize_t>(bytes)}, {1}, data, base);
            } else {
                const auto s = static_cast<py::ssize_t>(layout.SampleBytes);
                const auto samples = static_cast<py::ssize_t>(layout.Samples);
                const auto w = static_cast<py::ssize_t>(r.SizeX), h = static_cast<py::ssize_t>(r.SizeY);
                const py::dtype dtype(s == 1 ? "u1" : "<u2");
                // Strides are in bytes and take the rows to be without padding: 640 pixels of
                // Mono16 step 1280 per row and 2 per pixel, 640 pixels of RGB8packed step 1920, 3
                // and 1.
                if (layout.Samples == 1)
                    m_array = py::array(dtype, {h, w}, {w * s, s}, data, base);
                else
                    m_array =
                        py::array(dtype, {h, w, samples}, {w * samples * s, samples * s, s}, data, base);
            }
        }
        // Later calls return the same object, so what a caller writes into the array shows up in
        // them.
        return m_array;
    }

    // Hands the buffer back: it is queued again once no array over it is left.
    void Release() {
        // Both have to go: the cached array's capsule holds a share of the lease too, and would
        // keep the buffer out of the queue for as long as this frame lives. Arrays in the caller's
        // hands keep their own shares. A second call finds both empty and changes nothing.
        m_array = py::object();
        m_delivery.Lease.reset();
    }

    void RaiseForStatus() const {
        if (Ok()) return;
        py::dict details;
        // Raise hands these entries to the exception class as keyword arguments, so their keys
        // must be names that its constructor accepts.
        details["error_code"] = m_delivery.Result.ErrorCode;
        details["status"] = StatusName(m_delivery.Result.Status);
        std::string text = m_delivery.Result.ErrorDescription.c_str();
        // Not every bad status brings a description. A canceled frame without one reads "Frame 7:
        // The frame was canceled".
        if (text.empty()) text = std::string("The frame was ") + StatusName(m_delivery.Result.Status);
        Raise("GrabError", "Frame " + std::to_string(m_delivery.Id) + ": " + text, details);
    }

private:
    void CheckPixels() const {
        // Comes before the status, so a failed frame that was also released reports
        // FrameReleasedError.
        if (Released())
            Raise("FrameReleasedError",
                  "Frame " + std::to_string(m_delivery.Id) +
                      " was handed back to its stream; copy() a frame to keep its pixels");
        RaiseForStatus();
    }

    SDelivery m_delivery;
    // Empty until the first Array() call and again after Release(). As a Python reference it needs
    // the interpreter's lock when the frame is destroyed.
    py::object m_array;
};

// Puts a CStream behind Python's calls: timeouts are turned into milliseconds, host calls that may
// wait run without the interpreter's lock, and each delivery becomes a PyFrame. Close() leaves
// m_core set, so the properties that read it can still be asked on a closed stream.
class PyStream {
public:
    PyStream(std::shared_ptr<PyCamera> camera, const SStreamOptions& options, py::object timeout)
        : m_camera(std::move(camera)), m_timeout(std::move(timeout)) {
        // Called for its exceptions alone. Standing before Start, it lets a bad timeout fail
        // without an acquisition having begun.
        TimeoutMs(m_timeout);  // checked now rather than at the first frame
        m_core = WithoutGil([&] { return CStream::Start(m_camera->Core(), options); });
    }
    ~PyStream() {
        // The explicit reset drops this object's share while the lock is free. The lock is taken
        // back at the end of the body, before m_timeout and m_camera are destroyed, and m_timeout
        // needs it as a Python reference.
        py::gil_scoped_release release;  // closing waits for the host
        m_core.reset();
    }

    std::shared_ptr<PyFrame> Next(const py::object& timeout) {
        // Compared by identity with the marker, because None is itself a valid timeout, meaning to
        // wait for ever, and so cannot stand for "not given".
        const py::object& seconds = timeout.is(Default()) ? m_timeout : timeout;
        // Fractions of a millisecond are rounded up, so 0.0005 s waits 1 ms instead of not at all.
        // This reads a Python object and must come before the lock is released.
        const unsigned ms = TimeoutMs(seconds);
        std::optional<SDelivery> delivery = WithoutGil([&] { return m_core->Next(ms); });
        if (!delivery) {
            std::string text = "No frame within " + py::str(seconds).cast<std::string>() + " s";
            // The hint is added only when no buffer is queued to be filled while at least one is
            // lent, as when a caller keeps all 8 frames of a stream with 8 buffers. Waiting longer
            // is then no remedy; giving a buffer back is.
            if (m_core->Queued() == 0 && m_core->Lent() > 0)
                text += " (all " + std::to_string(m_core->BufferCount()) +
                        " buffers are held by frames or arrays; release() frames or copy() their pixels)";
            Raise("TimeoutError", text);
        }
        // The lease moves into the frame, which from here on decides when the buffer goes back.
        return std::make_shared<PyFrame>(std::move(*delivery));
    }

    void Close() {
        WithoutGil([&] { m_core->Close(); });
    }

    const std::shared_ptr<CStream>& Core() const noexcept { return m_core; }
    const std::shared_ptr<PyCamera>& Camera() const noexcept { return m_camera; }

    // The marker of "no timeout given": the stream's own.
    static const py::object& Default() {
        // Left allocated for the life of the process: a static py::object would be destroyed at
        // exit, possibly after the interpreter is gone. A fresh object() is identical to nothing
        // else, so no value a caller passes can be mistaken for it.
        static const py::object* marker = new py::object(py::module_::import("builtins").attr("object")());
        return *marker;
    }

private:
    // Keeps the Python camera alive for as long as the stream exists, and is what the camera
    // property returns.
    std::shared_ptr<PyCamera> m_camera;
    py::object m_timeout;
    std::shared_ptr<CStream> m_core;
};

// Camera.stream passes true for requeue and Camera.grab false; that is the main difference between
// the two.
SStreamOptions Options(size_t buffers, const std::optional<std::string>& mode, bool start, bool requeue) {
    SStreamOptions options;
    options.Buffers = buffers;
    options.AcquisitionMode = mode;
    options.Start = start;
    options.Requeue = requeue;
    return options;
}

}  // namespace

// Must run after BindCamera, as module.cpp does: the end of this function looks up the Camera
// class in the module, and that lookup raises if the class is not there yet.
void BindStream(py::module_& m) {
    py::enum_<Kelvo::EGrabStatus>(m, "Status", "The state of a frame's buffer.")
        .value("IDLE", Kelvo::Idle)
        .value("QUEUED", Kelvo::Queued)
        .value("GRABBED", Kelvo::Grabbed)
        .value("CANCELED", Kelvo::Canceled)
        .value("FAILED", Kelvo::Failed);

    py::class_<PyFrame, std::shared_ptr<PyFrame>>(m, "Frame",
                                                  "One delivered image over the grabber's buffer.")
        .def_property_readonly("array", &PyFrame::Array)
        .def(
            "__array__",
            [](PyFrame& f, const py::object& dtype, const py::object&) {
                // Without a dtype this is the view, which holds on to the buffer; with one, astype
                // returns a converted copy that does not.
                py::object array = f.Array();
                return dtype.is_none() ? array : array.attr("astype")(dtype);
            },
            py::arg("dtype") = py::none(), py::arg("copy") = py::none())
        .def("copy", [](PyFrame& f) { return f.Array().attr("copy")(); })
        .def("__getitem__", [](PyFrame& f, const py::object& key) { return f.Array()[key]; })
        .def("__len__", [](PyFrame& f) { return py::len(f.Array()); })
        .def_property_readonly("shape", [](PyFrame& f) { return f.Array().attr("shape"); })
        .def_property_readonly("dtype", [](PyFrame& f) { return f.Array().attr("dtype"); })
        .def_property_readonly("ndim", [](PyFrame& f) { return f.Array().attr("ndim"); })
        .def_property_readonly("nbytes", [](PyFrame& f) { return f.Array().attr("nbytes"); })
        .def("release", &PyFrame::Release)
        .def("__enter__", [](const std::shared_ptr<PyFrame>& f) { return f; })
        .def("__exit__", [](PyFrame& f, const py::args&) { f.Release(); })
        .def_property_readonly("released", &PyFrame::Released)
        .def_property_readonly("ok", &PyFrame::Ok)
        .def("raise_for_status", &PyFrame::RaiseForStatus)
        .def_property_readonly("status", [](const PyFrame& f) { return f.Result().Status; })
        .def_property_readonly("id", [](const PyFrame& f) { return f.Delivery().Id; })
        .def_property_readonly("timestamp", [](const PyFrame& f) { return f.Delivery().Timestamp; })
        .def_property_readonly("width", [](const PyFrame& f) { return f.Result().SizeX; })
        .def_property_readonly("height", [](const PyFrame& f) { return f.Result().SizeY; })
        .def_property_readonly("offset_x", [](const PyFrame& f) { return f.Result().OffsetX; })
        .def_property_readonly("offset_y", [](const PyFrame& f) { return f.Result().OffsetY; })
        .def_property_readonly("pixel_format",
                               [](const PyFrame& f) { return FormatName(f.Result().PixelType); })
        .def_property_readonly("payload_size", [](const PyFrame& f) { return f.Result().PayloadSize; })
        .def_property_readonly("error_code", [](const PyFrame& f) { return f.Result().ErrorCode; })
        .def_property_readonly(
            "error_description",
            [](const PyFrame& f) { return std::string(f.Result().ErrorDescription.c_str()); })
        .def_property_readonly(
            "buffer_address", [](const PyFrame& f) { return reinterpret_cast<uintptr_t>(f.Result().Buffer); })
        .def("__repr__", [](const PyFrame& f) {
            const Kelvo::GrabResult& r = f.Result();
            std::string text = "<kelvo.Frame " + std::to_string(f.Delivery().Id) + " " + StatusName(r.Status);
            // Size and format are given only for a good frame. The text is built from the result
            // and never from Array(), so printing a failed or released frame does not raise.
            if (f.Ok())
                text += " " + std::to_string(r.SizeX) + "x" + std::to_string(r.SizeY) + " " +
                        FormatName(r.PixelType);
            return text + (f.Released() ? " released>" : ">");
        });

    // A stream is its own iterator and uses its own timeout in a loop, so a for loop that runs dry
    // ends in kelvo.TimeoutError and not in a quiet stop.
    py::class_<PyStream, std::shared_ptr<PyStream>>(m, "Stream",
                                                    "A running acquisition; Camera.stream() makes one.")
        .def("next", &PyStream::Next, py::arg("timeout") = PyStream::Default(),
             "The next frame; raises kelvo.TimeoutError when none comes within timeout seconds.")
        .def("__iter__", [](const std::shared_ptr<PyStream>& s) { return s; })
        .def("__next__", [](PyStream& s) { return s.Next(PyStream::Default()); })
        .def("start", [](PyStream& s) { WithoutGil([&] { s.Core()->StartAcquisition(); }); })
        .def("stop", [](PyStream& s) { WithoutGil([&] { s.Core()->StopAcquisition(); }); })
        .def("close", &PyStream::Close)
        .def("__enter__", [](const std::shared_ptr<PyStream>& s) { return s; })
        .def("__exit__", [](PyStream& s, const py::args&) { s.Close(); })
        .def_property_readonly("closed", [](const PyStream& s) { return !s.Core()->IsOpen(); })
        .def_property_readonly("camera", &PyStream::Camera)
        .def_property_readonly("buffers", [](const PyStream& s) { return s.Core()->BufferCount(); })
        .def_property_readonly("queued", [](const PyStream& s) { return s.Core()->Queued(); })
        .def_property_readonly("lent", [](const PyStream& s) { return s.Core()->Lent(); })
        .def_property_readonly("buffer_addresses",
                               [](const PyStream& s) { return s.Core()->BufferAddresses(); });

    // Camera.stream and Camera.grab live here, beside the stream they make.
    py::class_<PyCamera, std::shared_ptr<PyCamera>> camera = m.attr("Camera");
    // Adds a method to the class that is already bound, so the camera's bindings need to know
    // nothing of PyStream.
    camera.def(
        "stream",
        [](const std::shared_ptr<PyCamera>& c, size_t buffers, const py::object& timeout,
           const std::optional<std::string>& mode, bool start) {
            return std::make_shared<PyStream>(c, Options(buffers, mode, start, true), timeout);
        },
        py::arg("buffers") = 8, py::arg("timeout") = 5.0, py::arg("acquisition_mode") = "Continuous",
        py::arg("start") = true);
    camera.def(
        "grab",
        [](const std::shared_ptr<PyCamera>& c, size_t count, const py::object& timeout,
           const std::optional<std::string>& mode) {
            std::vector<std::shared_ptr<PyFrame>> frames;
            // Asking for no frames returns an empty list without starting an acquisition.
            if (count == 0) return frames;
            // One buffer per frame, never queued again: the frames own their buffers for as long as they
            // live.
            PyStream stream(c, Options(count, mode, true, false), timeout);
            frames.reserve(count);
            // The timeout counts for each frame, so 3 frames at 5.0 s may wait up to 15 s. A
            // timeout throws and drops the frames gathered so far: the caller gets all n or an
            // exception. The status is not looked at, so the list may hold failed frames.
            for (size_t i = 0; i < count; ++i) frames.push_back(stream.Next(PyStream::Default()));
            // Closed here and not left to the destructor, from which an exception could not reach
            // the caller. The frames hold their own leases and are returned after the stream has
            // closed.
            stream.Close();
            return frames;
        },
        py::arg("n") = 1, py::arg("timeout") = 5.0, py::arg("acquisition_mode") = "Continuous");
}

}  // namespace KelvoPython
