#pragma once
// Who may talk to the viewer. Another web page in the same browser can send requests to the
// viewer's address, and a DNS name of its own rebound to 127.0.0.1 would even let it read the
// answers. So every request must name the viewer by an address or by "localhost" (the Host header),
// and every API request must carry the token printed in the viewer's URL, in a header that a
// foreign page cannot set without the viewer's consent.

#include <string>
#include <vector>

namespace KelvoView {

// The header that carries the token.
inline constexpr const char* kTokenHeader = "X-Kelvo-Token";

// 32 hexadecimal digits from the system's random source; throws std::runtime_error when it fails.
std::string NewToken();

// True when `given` is `token`; takes as long for every wrong token of the same length.
bool TokenMatches(const std::string& given, const std::string& token);

// True when a Host header names this viewer: an IPv4 or IPv6 address literal (the latter in
// brackets), "localhost", or one of `names` (compared without case), each with an optional port.
// Any port is accepted, so that a tunnel may forward another one. False for anything else,
// an empty header included.
bool IsAllowedHost(const std::string& host, const std::vector<std::string>& names);

}  // namespace KelvoView
