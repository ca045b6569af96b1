"""The exceptions of kelvo: one hierarchy under kelvo.Error.

The host's GenICam exceptions arrive as the class of their type (OutOfRangeException as
OutOfRangeError, ...), with the host's description as the message and its type name, source and
line as attributes. Each class also derives from the built-in exception it resembles, so that
``except ValueError`` catches an out-of-range value and ``except TimeoutError`` a timeout.
"""

import builtins


class Error(Exception):
    """Any failure of kelvo or of the host below it."""

    def __init__(self, description="", *, genicam_type=None, source=None, line=None, **details):
        super().__init__(description)
        self.description = description
        #: the host's exception type ("OutOfRangeException", ...); None when kelvo raised it
        self.genicam_type = genicam_type
        self.source = source
        self.line = line
        for name, value in details.items():
            setattr(self, name, value)

    def __str__(self):
        return self.description


class LogicalError(Error):
    """A call that does not fit the state: a closed camera or stream, a second stream."""


class RuntimeError(Error, builtins.RuntimeError):
    """The host failed at run time: a device that cannot be opened, a file that cannot be read."""


class OutOfRangeError(Error, ValueError):
    """A value outside a feature's range or increment."""


class InvalidArgumentError(Error, ValueError):
    """An argument the host refuses: an unknown enumeration entry, an unsupported format."""


class AccessError(Error):
    """A feature that cannot be read or written now (locked while grabbing, not available)."""


class TimeoutError(Error, builtins.TimeoutError):
    """Nothing arrived in time: a frame, the camera's wait for a trigger."""


class DynamicCastError(Error, TypeError):
    """A node of another type than asked for."""


class FeatureNotFoundError(Error, KeyError):
    """The camera has no feature of that name."""


class DeviceNotFoundError(Error, LookupError):
    """No camera matches the serial number, user-defined name or index."""


class FrameReleasedError(LogicalError):
    """The frame was handed back to its stream; its pixels are no longer its own."""


class GrabError(Error):
    """A failed or canceled frame's pixels were asked for; ``error_code`` and ``status`` tell why."""
