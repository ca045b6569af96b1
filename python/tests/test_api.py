"""The package's surface: the emulation's settings, enumeration, opening, typed features, the
features tree, the error hierarchy, and the interpreter's lock released while the host waits."""

import threading

import pytest

import kelvo


@pytest.fixture
def restore_emulation():
    before = kelvo.emulation()
    yield
    kelvo._kelvo._close_all()
    kelvo.emulation(cameras=before["cameras"], settings_folder=before["settings_folder"])


def test_emulation_sets_the_count_and_refuses_changes_while_cameras_are_open(restore_emulation):
    assert kelvo.emulation(cameras=3)["cameras"] == 3
    assert [d.serial_number for d in kelvo.devices()] == ["0815-0000", "0815-0001", "0815-0002"]
    with kelvo.open():
        with pytest.raises(kelvo.LogicalError, match="while cameras are open"):
            kelvo.emulation(cameras=2)
    with pytest.raises(ValueError, match="1 to 256"):
        kelvo.emulation(cameras=0)
    assert len(kelvo.devices()) == 3


def test_devices_are_records_with_attributes():
    first = kelvo.devices()[0]
    assert (first.serial_number, first.device_class, first.vendor_name, first.model_name) == (
        "0815-0000", "DravikVovEdo", "Dravik", "Emulation")
    assert first.friendly_name == "Dravik Emulation (0815-0000)"
    assert first.properties["SerialNumber"] == "0815-0000"


def test_cameras_open_by_serial_user_defined_name_index_record_or_first(restore_emulation, tmp_path):
    kelvo.emulation(cameras=3, settings_folder=tmp_path)
    with kelvo.open("0815-0002") as cam:
        cam["DeviceUserID"] = "left"  # saved into the settings file at close
    assert kelvo.devices()[2].user_defined_name == "left"
    for selector, serial in [("0815-0001", "0815-0001"), ("left", "0815-0002"), (1, "0815-0001"),
                             (None, "0815-0000"), (kelvo.devices()[2], "0815-0002")]:
        with kelvo.open(selector) as cam:
            assert cam.serial_number == serial
        assert cam.closed
    for selector in ["0815-0099", "right", 3, -1]:
        with pytest.raises(kelvo.DeviceNotFoundError):
            kelvo.open(selector)
    with pytest.raises(TypeError):
        kelvo.open(1.5)


def test_a_closed_camera_refuses_every_use(kelvo_camera):
    feature = kelvo_camera.features["Width"]
    kelvo_camera.close()
    kelvo_camera.close()  # once is enough; again does nothing
    for use in (lambda: kelvo_camera["Width"], lambda: kelvo_camera.grab(1), lambda: feature.value):
        with pytest.raises(kelvo.LogicalError, match="closed"):
            use()


@pytest.mark.parametrize("name, value, kind", [
    ("Width", 640, int),
    ("ExposureTimeAbs", 2500.0, float),
    ("AcquisitionFrameRateEnable", False, bool),
    ("DeviceUserID", "bench camera", str),
    ("PixelFormat", "Mono16", str),
], ids=["integer", "float", "boolean", "string", "enumeration"])
def test_features_read_and_write_by_type(kelvo_camera, name, value, kind):
    assert type(kelvo_camera[name]) is kind
    kelvo_camera[name] = value
    assert kelvo_camera[name] == value and type(kelvo_camera[name]) is kind


def test_features_refuse_values_of_the_wrong_type(kelvo_camera):
    kelvo_camera["ExposureTimeAbs"] = 3000  # an int is a fine float
    kelvo_camera["Width"] = "512"  # text goes through the node's own parsing
    assert kelvo_camera["Width"] == 512
    for name, value in [("Width", 1.5), ("Width", True), ("AcquisitionFrameRateEnable", 1), ("Width", None)]:
        with pytest.raises(TypeError):
            kelvo_camera[name] = value
    with pytest.raises(TypeError, match="command"):
        kelvo_camera["TriggerSoftware"]
    with pytest.raises(TypeError, match="not a command"):
        kelvo_camera.execute("Width")
    with pytest.raises(kelvo.FeatureNotFoundError) as missing:
        kelvo_camera["Nope"]
    assert isinstance(missing.value, KeyError)
    assert "Nope" not in kelvo_camera and "Width" in kelvo_camera
    assert kelvo_camera.get("Nope", 7) == 7


def test_the_features_tree_describes_each_feature(kelvo_camera):
    features = {f.name: f for f in kelvo_camera.features}
    assert features["ImageFormat"].type == "Category"
    width = features["Width"]
    assert (width.type, width.access, width.min, width.max, width.increment) == ("Integer", "RW", 1, 4096, 1)
    assert width.tooltip == "Width of the area of interest in pixels." and width.readable and width.writable
    assert set(features["PixelFormat"].symbolics) == {"Mono8", "Mono16", "BGRA8Packed", "BGR8Packed",
                                                      "RGB8Packed", "RGB16Packed"}
    assert features["ExposureTimeAbs"].type == "Float"
    assert features["TriggerSoftware"].type == "Command"
    depths = dict((f.name, d) for d, f in kelvo_camera.features.walk())
    assert depths["ImageFormat"] == 0 and depths["PixelFormat"] == 1
    width.value = 800
    assert kelvo_camera["Width"] == 800
    with kelvo_camera.stream(buffers=1):
        assert kelvo_camera.features["Width"].access == "RO"  # locked while grabbing


def test_genicam_errors_arrive_as_the_hierarchy_with_the_hosts_description(kelvo_camera, tmp_path):
    cases = [
        (lambda: kelvo_camera.__setitem__("Width", 5000), kelvo.OutOfRangeError, ValueError, "OutOfRangeException"),
        (lambda: kelvo_camera.__setitem__("PixelFormat", "Mono99"), kelvo.InvalidArgumentError, ValueError,
         "InvalidArgumentException"),
        (lambda: kelvo_camera.__setitem__("DeviceVendorName", "x"), kelvo.AccessError, kelvo.Error, "AccessException"),
        (lambda: kelvo.Image.load(tmp_path / "missing.png"), kelvo.RuntimeError, RuntimeError, "RuntimeException"),
    ]
    for action, cls, builtin, genicam_type in cases:
        with pytest.raises(cls) as raised:
            action()
        error = raised.value
        assert isinstance(error, builtin) and isinstance(error, kelvo.Error)
        assert error.genicam_type == genicam_type and error.source and error.line > 0
        assert str(error) == error.description and error.description
    with pytest.raises(kelvo.OutOfRangeError, match=r"^\[Width\] value 5000 out of range"):
        kelvo_camera["Width"] = 5000
    with kelvo_camera.stream(buffers=1, timeout=0.05) as stream:
        with pytest.raises(kelvo.AccessError):
            kelvo_camera["PixelFormat"] = "Mono16"
        with pytest.raises(kelvo.LogicalError, match="already has a running stream"):
            kelvo_camera.stream()
        stream.close()
        with pytest.raises(kelvo.LogicalError, match="closed"):
            stream.next()
    assert issubclass(kelvo.TimeoutError, TimeoutError) and issubclass(kelvo.FrameReleasedError, kelvo.LogicalError)


def test_the_interpreter_runs_other_threads_while_one_waits_for_a_frame(kelvo_camera):
    kelvo_camera["TriggerMode"] = "On"
    with kelvo_camera.stream(buffers=2, timeout=10) as stream:
        triggered = threading.Event()

        def trigger():
            # Runs Python, and reaches the camera, only while the main thread waits in next().
            kelvo_camera.trigger(timeout=10)
            triggered.set()

        helper = threading.Thread(target=trigger)
        helper.start()
        frame = stream.next()
        helper.join(10)
        assert triggered.is_set() and frame.ok


def test_closing_from_another_thread_ends_a_wait(kelvo_camera):
    kelvo_camera["TriggerMode"] = "On"
    stream = kelvo_camera.stream(buffers=1, timeout=30)
    closer = threading.Timer(0.2, kelvo_camera.close)
    closer.start()
    with pytest.raises(kelvo.LogicalError, match="closed"):
        stream.next()
    closer.join()
    assert stream.closed and kelvo_camera.closed


def test_the_type_stubs_name_what_the_module_has():
    import ast
    import pathlib

    stub = ast.parse((pathlib.Path(kelvo._kelvo.__file__).parent / "_kelvo.pyi").read_text())
    stubbed = {node.name: {item.name if isinstance(item, ast.FunctionDef) else item.target.id
                           for item in node.body if isinstance(item, (ast.FunctionDef, ast.AnnAssign))}
               for node in stub.body if isinstance(node, ast.ClassDef)}
    functions = {node.name for node in stub.body if isinstance(node, ast.FunctionDef)}
    module = {name for name in dir(kelvo._kelvo) if not name.startswith("__")}
    assert module == functions | set(stubbed)
    for name, members in stubbed.items():
        if name == "Status":
            continue
        cls = getattr(kelvo._kelvo, name)
        public = {m for m in dir(cls) if not m.startswith("_") or m in ("__getitem__", "__setitem__", "__contains__",
                                                                          "__iter__", "__next__", "__enter__",
                                                                          "__exit__", "__len__", "__array__",
                                                                          "__init__")}
        assert public - {"__init__"} <= members | {"__init__"}, name
        assert members - {"__init__"} <= public, name
