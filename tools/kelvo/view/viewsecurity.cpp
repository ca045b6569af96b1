#include "viewsecurity.h"

#include <arpa/inet.h>
#include <sys/random.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

namespace KelvoView {

namespace {

bool EqualsIgnoringCase(const std::string& a, const std::string& b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
        if (lower(a[i]) != lower(b[i])) return false;
    }
    return true;
}

bool IsPort(const std::string& text) {
    if (text.empty() || text.size() > 5) return false;
    for (char c : text) {
        if (c < '0' || c > '9') return false;
    }
    return true;
}

}  // namespace

std::string NewToken() {
    unsigned char bytes[16];
    size_t filled = 0;
    while (filled < sizeof bytes) {
        const ssize_t got = getrandom(bytes + filled, sizeof bytes - filled, 0);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) throw std::runtime_error(std::string("no random token: ") + std::strerror(errno));
        filled += static_cast<size_t>(got);
    }
    static const char kDigits[] = "0123456789abcdef";
    std::string token;
    for (unsigned char byte : bytes) {
        token += kDigits[byte >> 4];
        token += kDigits[byte & 15];
    }
    return token;
}

bool TokenMatches(const std::string& given, const std::string& token) {
    if (given.size() != token.size() || token.empty()) return false;
    unsigned char difference = 0;
    for (size_t i = 0; i < token.size(); ++i) difference |= static_cast<unsigned char>(given[i] ^ token[i]);
    return difference == 0;
}

bool IsAllowedHost(const std::string& host, const std::vector<std::string>& names) {
    // The address parser stops at a zero byte; nothing after it may pass unseen.
    for (char c : host) {
        if (c <= ' ' || c > '~') return false;
    }
    std::string name = host;
    if (!name.empty() && name.front() == '[') {
        const size_t close = name.find(']');
        if (close == std::string::npos) return false;
        const std::string rest = name.substr(close + 1);
        if (!rest.empty() && !(rest.front() == ':' && IsPort(rest.substr(1)))) return false;
        unsigned char address[16];
        return inet_pton(AF_INET6, name.substr(1, close - 1).c_str(), address) == 1;
    }
    const size_t colon = name.find(':');
    if (colon != std::string::npos) {
        if (!IsPort(name.substr(colon + 1))) return false;
        name.erase(colon);
    }
    if (name.empty()) return false;
    unsigned char address[4];
    if (inet_pton(AF_INET, name.c_str(), address) == 1) return true;
    if (EqualsIgnoringCase(name, "localhost")) return true;
    for (const std::string& allowed : names) {
        if (!allowed.empty() && EqualsIgnoringCase(name, allowed)) return true;
    }
    return false;
}

}  // namespace KelvoView
