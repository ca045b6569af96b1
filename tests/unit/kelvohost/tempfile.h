#pragma once
// TempFile: an empty file in the test temporary folder for one test, removed with the object.

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

#include <unistd.h>

#include <gtest/gtest.h>

namespace VovEdoTest {

class TempFile {
public:
    explicit TempFile(const std::string& stem) {
        std::string pattern = ::testing::TempDir() + stem + "-XXXXXX";
        const int fd = ::mkstemp(pattern.data());
        if (fd >= 0) {
            ::close(fd);
            m_path = pattern;
        }
    }
    ~TempFile() {
        if (!m_path.empty())
            std::remove(m_path.c_str());
    }
    TempFile(const TempFile&) = delete;
    TempFile& operator=(const TempFile&) = delete;

    // Empty when the file could not be made.
    const std::string& Path() const { return m_path; }
    void Write(const std::string& text) const {
        std::ofstream out(m_path, std::ios::binary | std::ios::trunc);
        out << text;
    }
    std::string Read() const {
        std::ifstream in(m_path, std::ios::binary);
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }

private:
    std::string m_path;
};

} // namespace VovEdoTest
