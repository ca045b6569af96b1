#pragma once
// Runs the built kelvo binary as a user would, with a chosen environment, and captures its output.

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

extern char** environ;

namespace KelvoRun {

struct Result {
    int exitCode = -1;
    std::string out;
    std::string err;
};

inline std::string ReadFile(const std::string& path) {
    std::ifstream file(path);
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
}

// Runs kelvo with `args`. The child gets this process's environment without any KELVO_
// variable, plus `variables` (a nullopt value leaves the variable unset). Its stdout goes to
// `stdoutPath` when given, else it is captured.
inline Result RunKelvo(const std::vector<std::string>& args,
                const std::map<std::string, std::optional<std::string>>& variables,
                const char* stdoutPath = nullptr) {
    std::vector<std::string> environment;
    for (char** entry = environ; *entry; ++entry) {
        if (std::strncmp(*entry, "KELVO_", 6) != 0)
            environment.push_back(*entry);
    }
    for (const auto& [name, value] : variables) {
        if (value)
            environment.push_back(name + "=" + *value);
    }
    std::vector<char*> envp;
    for (std::string& entry : environment)
        envp.push_back(entry.data());
    envp.push_back(nullptr);

    std::vector<std::string> argStorage{KELVO_BINARY};
    argStorage.insert(argStorage.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& arg : argStorage)
        argv.push_back(arg.data());
    argv.push_back(nullptr);

    char folder[] = "/tmp/kelvo_test_XXXXXX";
    EXPECT_NE(mkdtemp(folder), nullptr);
    const std::string outPath = std::string(folder) + "/out";
    const std::string errPath = std::string(folder) + "/err";
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, stdoutPath ? stdoutPath : outPath.c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&actions, 2, errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);

    Result result;
    pid_t pid = 0;
    const int spawned = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    EXPECT_EQ(spawned, 0) << std::strerror(spawned);
    if (spawned == 0) {
        int status = 0;
        waitpid(pid, &status, 0);
        result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }
    result.out = ReadFile(outPath);
    result.err = ReadFile(errPath);
    unlink(outPath.c_str());
    unlink(errPath.c_str());
    rmdir(folder);
    return result;
}

inline std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream stream(text);
    for (std::string line; std::getline(stream, line);)
        lines.push_back(line);
    return lines;
}

using Variables = std::map<std::string, std::optional<std::string>>;

// The emulation's plug-in alone, with `cameras` cameras.
inline Variables Emulation(const char* cameras) {
    return {{"KELVO_TL_PATH", VOVEDO_TL_DIR}, {"KELVO_VOVEDO", cameras}};
}

} // namespace KelvoRun
