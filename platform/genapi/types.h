#pragma once
// GenApi enumerations and small shared types.

#include <cstdint>
#include <vector>

namespace GenApi {

enum EAccessMode { NI = 0, NA = 1, WO = 2, RO = 3, RW = 4, _UndefinedAccesMode = 5, _CycleDetectAccesMode = 6 };
enum ECachingMode { NoCache = 0, WriteThrough = 1, WriteAround = 2, _UndefinedCachingMode = 3 };
enum EVisibility { Beginner = 0, Expert = 1, Guru = 2, Invisible = 3, _UndefinedVisibility = 99 };
enum ERepresentation {
    Linear = 0,
    Logarithmic = 1,
    Boolean = 2,
    PureNumber = 3,
    HexNumber = 4,
    IPV4Address = 5,
    MACAddress = 6,
    _UndefinedRepresentation = 7
};
enum ENameSpace { Custom = 0, Standard = 1, _UndefinedNameSpace = 2 };
enum EIncMode { noIncrement = 0, fixedIncrement = 1, listIncrement = 2 };
enum EDisplayNotation { fnAutomatic = 0, fnFixed = 1, fnScientific = 2, _UndefinedEDisplayNotation = 3 };
enum ESign { Signed = 0, Unsigned = 1, _UndefinedESign = 2 };
enum EEndianess { BigEndian = 0, LittleEndian = 1, _UndefinedEndian = 2 };
enum EInterfaceType {
    intfIValue = 0,
    intfIBase,
    intfIInteger,
    intfIBoolean,
    intfICommand,
    intfIFloat,
    intfIString,
    intfIRegister,
    intfICategory,
    intfIEnumeration,
    intfIEnumEntry,
    intfIPort
};
enum ECallbackType { cbPostInsideLock = 1, cbPostOutsideLock = 2 };
enum EContentType { ContentType_Xml = 0, ContentType_ZippedXml = 1 };
enum ECacheUsage { CacheUsage_Automatic = 0, CacheUsage_ForceWrite = 1, CacheUsage_ForceRead = 2, CacheUsage_Ignore = 3 };
enum EGenApiSchemaVersion { v1_0 = 1, v1_1 = 2, _Undefined = 3 };

// Identifies one registered node callback; unique for the process, never 0.
typedef uint64_t CallbackHandleType;

typedef std::vector<int64_t> int64_autovector_t;
typedef std::vector<double> double_autovector_t;

} // namespace GenApi
