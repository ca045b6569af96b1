#include "pluginadapterdiagnostics.h"

#include <exception>

#include <genapi/exceptions.h>
#include <kelvo/log.h>

namespace Kelvo {
namespace PluginAdapter {

std::string DescribeCurrentException() noexcept {
    try {
        try {
            throw;
        } catch (const GenICam::GenericException& e) {
            return e.GetDescription();
        } catch (const std::exception& e) {
            return e.what();
        } catch (const char* text) {
            return text != nullptr ? text : "unknown exception";
        } catch (...) {
            return "unknown exception";
        }
    } catch (...) {
        // Building the text itself failed (out of memory).
        return std::string();
    }
}

void LogPluginFailure(const char* operation) noexcept {
    LogTrace(LogCategory(), kLogOddity, "%s of the interception plug-in failed (%s)", operation,
             DescribeCurrentException().c_str());
}

} // namespace PluginAdapter
} // namespace Kelvo
