#pragma once
// CFeaturePersistence: keeps the streamable features of a node map in a text file.
//
// Format: lines starting with '#' are comments (the writer puts a header naming the format version
// and the device there); every other non-empty line is one feature, "<Name>\t<Value>", the value
// as text up to the end of the line. Integers are decimal (0x-hexadecimal is read too), floats
// round-trip exactly, enumerations are symbolic names, booleans 1 or 0, strings their raw text.

#include <cstddef>

#include <genapi/gcstring.h>
#include <genapi/nodemap.h>

namespace Kelvo {

// The largest file Load reads, far above what any node map's features fill.
inline constexpr size_t kFeatureFileLimit = 16 * 1024 * 1024;

class CFeaturePersistence {
public:
    // Writes every streamable feature under the Root category that is readable and writable
    // (commands, categories and registers excepted), in the category tree's depth-first order.
    // The file is replaced atomically: the text goes to a new file created exclusively in the
    // target's folder (permissions as for any new file: 0666 less the umask), which is renamed over
    // the target. A failed save leaves the old file untouched and no temporary file behind.
    // Throws RuntimeException naming the file when it cannot be written, InvalidArgumentException
    // for a null node map, and passes on a GenICam exception from reading a feature.
    static void Save(const GenICam::gcstring& FileName, GenApi::INodeMap* pNodeMap);

    // Restores the features of a file. Writes that fail are retried in further passes as long as
    // another write succeeded, so that order dependencies (a size before the offset it bounds, a
    // selector before what it selects) resolve whatever the order in the file. Features that are not
    // writable at the moment are skipped. Only streamable value features are restored. With Validate,
    // after restoring all it can, throws a RuntimeException naming every feature that could not be
    // restored (unknown or not streamable features, refused values, malformed lines by number). Throws
    // RuntimeException naming the file when it cannot be read, whatever Validate says: only a
    // regular file of at most kFeatureFileLimit bytes is read (never a folder, FIFO or device), and
    // only a text file (no zero byte); nothing is restored from a file refused so.
    static void Load(const GenICam::gcstring& FileName, GenApi::INodeMap* pNodeMap, bool Validate = true);
};

}  // namespace Kelvo
