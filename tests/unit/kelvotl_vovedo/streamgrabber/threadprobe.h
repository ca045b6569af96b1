#pragma once
// Looks at this process's threads through /proc: which ones carry a name, their scheduling state
// and nice value. Lets a test see the acquisition thread without hooks into it.
#include <dirent.h>

#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace VovEdoTest {

struct SThreadInfo {
    int Tid = 0;
    char State = '?'; // R running, S sleeping, D disk wait, ...
    int Nice = 0;
};

inline std::vector<int> ThreadsNamed(const std::string& name) {
    std::vector<int> tids;
    if (DIR* dir = ::opendir("/proc/self/task")) {
        while (dirent* entry = ::readdir(dir)) {
            if (entry->d_name[0] == '.')
                continue;
            std::ifstream comm(std::string("/proc/self/task/") + entry->d_name + "/comm");
            std::string line;
            if (std::getline(comm, line) && line == name)
                tids.push_back(std::stoi(entry->d_name));
        }
        ::closedir(dir);
    }
    return tids;
}

// The threads of that name once there are `count` of them (a new thread names itself when it
// starts), or whatever there are after a generous bound.
inline std::vector<int> AwaitThreadsNamed(const std::string& name, size_t count) {
    std::vector<int> tids = ThreadsNamed(name);
    for (int i = 0; i < 200000 && tids.size() != count; ++i) {
        std::this_thread::yield();
        tids = ThreadsNamed(name);
    }
    return tids;
}

// False when the thread is gone.
inline bool ReadThread(int tid, SThreadInfo& info) {
    std::ifstream stat("/proc/self/task/" + std::to_string(tid) + "/stat");
    std::string text;
    if (!std::getline(stat, text))
        return false;
    // Fields after the name, which is in parentheses and may hold anything: state is field 3,
    // nice field 19.
    const size_t close = text.rfind(')');
    if (close == std::string::npos)
        return false;
    std::istringstream fields(text.substr(close + 2));
    std::vector<std::string> rest;
    for (std::string field; fields >> field;)
        rest.push_back(field);
    if (rest.size() < 17)
        return false;
    info.Tid = tid;
    info.State = rest[0].empty() ? '?' : rest[0][0];
    info.Nice = std::stoi(rest[16]);
    return true;
}

// Waits until the thread is seen sleeping ('S'), or gives up after a generous bound; false then,
// or when the thread is gone.
inline bool AwaitThreadAsleep(int tid) {
    SThreadInfo info;
    for (int i = 0; i < 200000; ++i) {
        if (!ReadThread(tid, info))
            return false;
        if (info.State == 'S')
            return true;
        std::this_thread::yield();
    }
    return false;
}

} // namespace VovEdoTest
