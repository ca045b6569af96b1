#pragma once
// A test of what a file's permissions refuse proves nothing in a process that overrides them (root
// with CAP_DAC_OVERRIDE, as CI and fresh machines run the tests). Such a test starts with
//
//     if (VovEdoTest::RanWhereFilePermissionsBind()) return;
//
// which, in such a process, runs the same test once more in a child process whose capabilities no
// longer include the overrides, and reports its result; elsewhere it returns false and the test
// runs where it is. The child stays root and keeps its files, so it can still reach a build tree
// under a folder that only root may enter.

#include <linux/capability.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

extern char** environ;

namespace VovEdoTest {

// True when this process reads, writes or lists files whatever their permissions say.
inline bool OverridesFilePermissions() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("CapEff:", 0) != 0) continue;
        const uint64_t effective = std::stoull(line.substr(7), nullptr, 16);
        const uint64_t overrides = (uint64_t{1} << CAP_DAC_OVERRIDE) | (uint64_t{1} << CAP_DAC_READ_SEARCH) |
                                   (uint64_t{1} << CAP_FOWNER);
        return (effective & overrides) != 0;
    }
    return false;
}

// See above. Adds a failure unless the child ran the test and it passed (a skip there fails too:
// the point is that the test runs).
inline bool RanWhereFilePermissionsBind() {
    if (!OverridesFilePermissions()) return false;
    if (std::getenv("VOVEDO_TEST_PERMISSIONS_BIND") != nullptr) {
        ADD_FAILURE() << "the capabilities that override file permissions survived into the child";
        return true;
    }
    const ::testing::TestInfo* test = ::testing::UnitTest::GetInstance()->current_test_info();
    const std::string filter = std::string("--gtest_filter=") + test->test_suite_name() + "." + test->name();
    const std::string marker = "VOVEDO_TEST_PERMISSIONS_BIND=1";
    std::vector<char*> environment;
    for (char** entry = environ; *entry != nullptr; ++entry) environment.push_back(*entry);
    environment.push_back(const_cast<char*>(marker.c_str()));
    environment.push_back(nullptr);
    const char* const arguments[] = {"/proc/self/exe", filter.c_str(), "--gtest_color=no", nullptr};
    int output[2];
    if (::pipe(output) != 0) {
        ADD_FAILURE() << "pipe failed";
        return true;
    }
    const pid_t child = ::fork();
    if (child == 0) {
        // Only system calls between fork and exec: other threads' locks are not ours to take here.
        ::dup2(output[1], STDOUT_FILENO);
        ::dup2(output[1], STDERR_FILENO);
        ::close(output[0]);
        ::close(output[1]);
        for (int capability : {CAP_DAC_OVERRIDE, CAP_DAC_READ_SEARCH, CAP_FOWNER})
            if (::prctl(PR_CAPBSET_DROP, capability, 0, 0, 0) != 0) ::_exit(126);
        ::execve(arguments[0], const_cast<char* const*>(arguments), environment.data());
        ::_exit(127);
    }
    ::close(output[1]);
    std::string text;
    char chunk[4096];
    for (ssize_t n; (n = ::read(output[0], chunk, sizeof chunk)) > 0;)
        text.append(chunk, static_cast<size_t>(n));
    ::close(output[0]);
    int status = 0;
    if (child < 0 || ::waitpid(child, &status, 0) != child) {
        ADD_FAILURE() << "could not run the test in a child process";
        return true;
    }
    const bool passed = WIFEXITED(status) && WEXITSTATUS(status) == 0 &&
                        text.find("[  PASSED  ] 1 test.") != std::string::npos;
    EXPECT_TRUE(passed) << "the test, run without the permission overrides, did not pass (wait status "
                        << status << "):\n"
                        << text;
    return true;
}

}  // namespace VovEdoTest
