// kelvo.Image: the host's image class, loaded from and saved to image files, to and from numpy.

#include <cstring>
#include <memory>
#include <string>

#include <pybind11/numpy.h>

#include <genapi/exceptions.h>
#include <kelvo/image.h>
#include <kelvo/pixeltype.h>

#include "bindings.h"

namespace KelvoPython {
namespace {

// The pixel types an Image holds as an array, with the array's samples per pixel and sample bytes.
struct SImageType {
    Kelvo::EPixelType Type;
    size_t Samples;
    // Bytes of one sample, not of one pixel: an RGB16packed pixel is 3 samples of 2 bytes, so 6
    // bytes in all.
    size_t SampleBytes;
};

// FromArray walks this table from the top when no format is given. A pair of samples and bytes
// occurs twice only for the 8-bit three- and four-sample types, and FromArray settles those by
// skipping one of each two; a new entry that repeats a pair needs the same care there.
constexpr SImageType kImageTypes[] = {
    {Kelvo::PixelType_Mono8, 1, 1},       {Kelvo::PixelType_Mono16, 1, 2},
    {Kelvo::PixelType_RGB8packed, 3, 1},  {Kelvo::PixelType_BGR8packed, 3, 1},
    {Kelvo::PixelType_RGBA8packed, 4, 1}, {Kelvo::PixelType_BGRA8packed, 4, 1},
    {Kelvo::PixelType_RGB16packed, 3, 2},
};

// Null means a type without an entry in the table. FromArray turns that into an error, while
// Array() falls back to a flat view of the bytes.
const SImageType* Find(Kelvo::EPixelType type) {
    for (const SImageType& t : kImageTypes) {
        if (t.Type == type) return &t;
    }
    return nullptr;
}

// The file format a path's extension names, or one given by name.
Kelvo::EImageFileFormat FileFormat(const std::string& path, const std::optional<std::string>& format) {
    // A given format wins over the extension. An empty string counts as given: it is not replaced
    // by the extension and ends in the error at the bottom.
    std::string name = format ? *format : std::string();
    if (!format) {
        const size_t dot = path.rfind('.');
        const size_t slash = path.rfind('/');
        // A dot counts only behind the last slash, so "run.1/frame" has no extension instead of
        // the extension "1/frame".
        if (dot != std::string::npos && (slash == std::string::npos || dot > slash))
            name = path.substr(dot + 1);
    }
    // The cast to unsigned char is needed because std::tolower is undefined for negative values,
    // which the bytes of non-ASCII characters have where char is signed.
    for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (name == "png") return Kelvo::ImageFileFormat_Png;
    if (name == "tif" || name == "tiff") return Kelvo::ImageFileFormat_Tiff;
    if (name == "jpg" || name == "jpeg") return Kelvo::ImageFileFormat_Jpeg;
    if (name == "bmp") return Kelvo::ImageFileFormat_Bmp;
    // The host writes PGM for grey and PPM for colour, whichever of the names is given.
    if (name == "pnm" || name == "pgm" || name == "ppm") return Kelvo::ImageFileFormat_Pnm;
    if (name == "raw") return Kelvo::ImageFileFormat_Raw;
    // Raise always throws, so control does not run off the end of the function.
    Raise("InvalidArgumentError", "Cannot save " + path + " as " +
                                      (name.empty() ? "a file without extension" : name) +
                                      ": the host's image class writes PNG, TIFF, JPEG, BMP, PNM and raw "
                                      "files (give format= \"png\", \"tiff\", \"jpeg\", \"bmp\", "
                                      "\"pnm\" or \"raw\")");
}

// os.fspath takes strings and path objects alike and raises TypeError for anything else, such as a
// number. It calls into Python, so Load and Save use it before they give up the interpreter's
// lock.
std::string PathOf(const py::object& path) {
    return py::module_::import("os").attr("fspath")(path).cast<std::string>();
}

// Shares one host image with the arrays that Array() hands out, so the pixels live until the last
// of them is gone. FromArray only makes images of a type in kImageTypes; Array() does not count on
// that for images from Load.
class PyImage {
public:
    explicit PyImage(std::shared_ptr<Kelvo::CKelvoImage> image) : m_image(std::move(image)) {}

    // A copy of `source` (any array-like: a numpy array, a Frame) in `pixelFormat`, or the format its
    // shape and dtype suggest (uint8 HxW Mono8, HxWx3 RGB8Packed, HxWx4 BGRA8Packed; uint16 HxW Mono16,
    // HxWx3 RGB16Packed); a source with a pixel_format attribute (a Frame) names its own.
    static std::shared_ptr<PyImage> FromArray(const py::object& source,
                                              std::optional<std::string> pixelFormat) {
        // An explicit pixel_format wins, and an attribute that is not a str is ignored. A Frame
        // whose format is missing from the table is refused below, even where its shape and dtype
        // would pass for Mono16.
        if (!pixelFormat && py::hasattr(source, "pixel_format") &&
            py::isinstance<py::str>(source.attr("pixel_format")))
            pixelFormat = source.attr("pixel_format").cast<std::string>();
        // ensure() clears the Python error of a failed conversion and returns an empty handle, so
        // the failure has to be tested and raised here.
        py::array array = py::array::ensure(source);
        if (!array) throw py::type_error("kelvo.Image takes an array of uint8 or uint16 samples");
        const py::dtype dtype = array.dtype();
        const size_t sampleBytes = static_cast<size_t>(dtype.itemsize());
        // Kind 'u' is unsigned integers. Signed, float and bool arrays are refused rather than
        // converted, and so is a plain list of Python ints, which numpy makes a signed array.
        if (dtype.kind() != 'u' || (sampleBytes != 1 && sampleBytes != 2))
            throw py::type_error("kelvo.Image takes uint8 or uint16 samples, not " +
                                 py::str(py::object(dtype)).cast<std::string>());
        if (array.ndim() != 2 && array.ndim() != 3)
            throw py::value_error("kelvo.Image takes an array of HxW or HxWxC samples");
        // An HxWx1 array also comes to one sample per pixel, so it is taken like HxW.
        const size_t samples = array.ndim() == 2 ? 1 : static_cast<size_t>(array.shape(2));
        Kelvo::EPixelType type = Kelvo::PixelType_Undefined;
        if (pixelFormat) {
            type = Kelvo::GetPixelTypeFromName(pixelFormat->c_str());
            const SImageType* known = Find(type);
            if (!known)
                Raise("InvalidArgumentError",
                      "kelvo.Image holds Mono8, Mono16, RGB8Packed, BGR8Packed, RGBA8Packed, "
                      "BGRA8Packed or RGB16Packed, not " +
                          *pixelFormat);
            // The memcpy below depends on this match: it copies as many bytes as the type asks for
            // out of an array sized by shape and dtype. RGB8Packed with a 480x640x4 uint8 array
            // has 4 samples instead of 3 and is refused.
            if (known->Samples != samples || known->SampleBytes != sampleBytes)
                Raise("InvalidArgumentError", *pixelFormat + " does not fit an array of shape " +
                                                  py::str(array.attr("shape")).cast<std::string>() +
                                                  " and dtype " +
                                                  py::str(py::object(dtype)).cast<std::string>());
        } else {
            // HxWx2 arrays and uint16 HxWx4 arrays fit no entry, so type stays PixelType_Undefined
            // and the error after the loop asks for a format.
            for (const SImageType& t : kImageTypes) {
                // The first of each shape is the default: RGB before BGR, BGRA before RGBA.
                if (t.Samples == samples && t.SampleBytes == sampleBytes &&
                    t.Type != Kelvo::PixelType_BGR8packed && t.Type != Kelvo::PixelType_RGBA8packed) {
                    type = t.Type;
                    break;
                }
            }
            if (type == Kelvo::PixelType_Undefined)
                throw py::value_error("kelvo.Image cannot tell the pixel format of an array of shape " +
                                      py::str(array.attr("shape")).cast<std::string>() +
                                      "; give pixel_format=");
        }
        // Empty arrays get this far, since the checks above look only at the dtype, the number of
        // dimensions and the samples. The test has to precede the casts to uint32_t and the
        // allocation.
        if (array.shape(0) < 1 || array.shape(1) < 1 || array.shape(0) > Kelvo::kMaxImageSide ||
            array.shape(1) > Kelvo::kMaxImageSide)
            throw py::value_error("kelvo.Image takes 1 to " + std::to_string(Kelvo::kMaxImageSide) +
                                  " pixels per side");
        // Rows without padding, samples in native (little-endian) order.
        py::array contiguous =
            py::module_::import("numpy").attr("ascontiguousarray")(array, dtype.attr("newbyteorder")("<"));
        // numpy counts rows first, the image takes its width first, hence shape(1) before
        // shape(0).
        auto image = std::make_shared<Kelvo::CKelvoImage>(type, static_cast<uint32_t>(array.shape(1)),
                                                          static_cast<uint32_t>(array.shape(0)));
        // The length comes from the image, so both sides must agree on it: 640x480 in RGB16packed
        // is 640 * 480 * 6 = 1843200 bytes in the array too, as its rows have no padding.
        std::memcpy(image->GetBuffer(), contiguous.data(), image->GetImageSize());
        return std::make_shared<PyImage>(std::move(image));
    }

    static std::shared_ptr<PyImage> Load(const py::object& path) {
        const std::string file = PathOf(path);
        auto image = std::make_shared<Kelvo::CKelvoImage>();
        // Other Python threads can run during the read. The path is already a std::string, so the
        // lambda touches no Python object.
        WithoutGil([&] { image->Load(file.c_str()); });
        return std::make_shared<PyImage>(std::move(image));
    }

    void Save(const py::object& path, const std::optional<std::string>& format) const {
        const std::string file = PathOf(path);
        // Settled while the interpreter's lock is still held, because FileFormat may Raise, which
        // builds Python objects.
        const Kelvo::EImageFileFormat fileFormat = FileFormat(file, format);
        WithoutGil([&] { m_image->Save(fileFormat, file.c_str()); });
    }

    // A view of the pixels; the array keeps the image's memory, which no operation replaces.
    py::array Array() const {
        const SImageType* t = Find(m_image->GetPixelType());
        // The capsule holds its own share of the image, so the array stays valid after this object
        // is gone. Passing it as base is also what makes the array a view: without a base pybind11
        // copies the data. The view is writable, and writes change the image.
        py::capsule base(new std::shared_ptr<Kelvo::CKelvoImage>(m_image),
                         [](void* p) { delete static_cast<std::shared_ptr<Kelvo::CKelvoImage>*>(p); });
        const auto w = static_cast<py::ssize_t>(m_image->GetWidth()),
                   h = static_cast<py::ssize_t>(m_image->GetHeight());
        void* data = m_image->GetBuffer();
        if (!t)  // a raw image of another type: its bytes
            return py::array(py::dtype("u1"), {static_cast<py::ssize_t>(m_image->GetImageSize())}, {1}, data,
                             base);
        const auto s = static_cast<py::ssize_t>(t->SampleBytes), n = static_cast<py::ssize_t>(t->Samples);
        // The explicit little-endian type matches the order in which FromArray stores 16-bit
        // samples.
        const py::dtype dtype(s == 1 ? "u1" : "<u2");
        // Strides are in bytes and assume rows without padding: a Mono16 image 640 wide steps 1280
        // per row and 2 per pixel, an RGB16packed one 3840 per row, 6 per pixel and 2 per sample.
        if (n == 1) return py::array(dtype, {h, w}, {w * s, s}, data, base);
        return py::array(dtype, {h, w, n}, {w * n * s, n * s, s}, data, base);
    }

    const Kelvo::CKelvoImage& Image() const noexcept { return *m_image; }

private:
    std::shared_ptr<Kelvo::CKelvoImage> m_image;
};

}  // namespace

void BindImage(py::module_& m) {
    py::class_<PyImage, std::shared_ptr<PyImage>>(m, "Image", "An image of the host's image class.")
        .def(py::init(&PyImage::FromArray), py::arg("array"), py::arg("pixel_format") = py::none())
        .def_static("load", &PyImage::Load, py::arg("path"),
                    "Reads a PNG, TIFF, JPEG, BMP or PGM/PPM file, recognised by its content.")
        .def("save", &PyImage::Save, py::arg("path"), py::arg("format") = py::none(),
             "Writes a PNG, TIFF, JPEG, BMP, PGM/PPM or raw file, chosen by format or the path's "
             "extension.")
        .def_property_readonly("array", &PyImage::Array)
        .def(
            "__array__",
            [](const PyImage& i, const py::object& dtype, const py::object&) -> py::object {
                // Without a dtype the caller gets the view itself and shares the image's memory;
                // with one, astype makes a converted copy.
                py::object array = i.Array();
                return dtype.is_none() ? array : array.attr("astype")(dtype);
            },
            py::arg("dtype") = py::none(), py::arg("copy") = py::none())
        .def_property_readonly("width", [](const PyImage& i) { return i.Image().GetWidth(); })
        .def_property_readonly("height", [](const PyImage& i) { return i.Image().GetHeight(); })
        .def_property_readonly("pixel_format",
                               [](const PyImage& i) {
                                   // The name can be null for a type the host has no name for, and
                                   // a std::string must not be built from null.
                                   const char* name = Kelvo::GetPixelTypeName(i.Image().GetPixelType());
                                   return std::string(name ? name : "Undefined");
                               })
        .def_property_readonly("shape", [](const PyImage& i) { return i.Array().attr("shape"); })
        .def("__repr__", [](const PyImage& i) {
            const char* name = Kelvo::GetPixelTypeName(i.Image().GetPixelType());
            return "<kelvo.Image " + std::to_string(i.Image().GetWidth()) + "x" +
                   std::to_string(i.Image().GetHeight()) + " " + (name ? name : "Undefined") + ">";
        });
}

}  // namespace KelvoPython
