// What the launcher and package tests share: a user's whole folder tree as it stands (to see
// that nothing in it changed), the user the programs run as, and the launcher's start of a
// program with its console kept.
#pragma once

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "test_support.h"
#include "xsession.h"

namespace usertree {

// Every entry under a folder, by its path below it: type and mode, owner, and for a file its
// size, modification time and bytes, for a link where it points. A folder's own times change
// when a file is made and removed in it, so they are left out.
using Snapshot = std::map<std::string, std::string>;

inline void walk(const std::string& path, const std::string& relative, Snapshot& out) {
    struct stat st {};
    if (lstat(path.c_str(), &st) != 0) {
        out[relative] = "missing";
        return;
    }
    std::ostringstream entry;
    entry << std::oct << st.st_mode << std::dec << " " << st.st_uid << ":" << st.st_gid;
    if (S_ISLNK(st.st_mode)) {
        entry << " -> " << std::filesystem::read_symlink(path).string();
    } else if (S_ISREG(st.st_mode)) {
        entry << " " << st.st_size << " " << st.st_mtim.tv_sec << "." << st.st_mtim.tv_nsec << " "
              << testsupport::readTextFile(path);
    } else if (S_ISDIR(st.st_mode)) {
        DIR* dir = opendir(path.c_str());
        if (dir == nullptr) {
            entry << " unreadable";
        } else {
            std::vector<std::string> names;
            while (const dirent* e = readdir(dir)) {
                const std::string name = e->d_name;
                if (name != "." && name != "..") {
                    names.push_back(name);
                }
            }
            closedir(dir);
            std::sort(names.begin(), names.end());
            for (const std::string& name : names) {
                walk(path + "/" + name, relative + "/" + name, out);
            }
        }
    }
    out[relative] = entry.str();
}

inline Snapshot snapshot(const std::string& top) {
    Snapshot out;
    walk(top, ".", out);
    return out;
}

// The folder a running process works in.
inline std::string workingDirectory(pid_t pid) {
    std::error_code error;
    const auto cwd = std::filesystem::read_symlink("/proc/" + std::to_string(pid) + "/cwd", error);
    return error ? "" : cwd.string();
}

inline std::string executable(pid_t pid) {
    std::error_code error;
    const auto exe = std::filesystem::read_symlink("/proc/" + std::to_string(pid) + "/exe", error);
    return error ? "" : exe.string();
}

}  // namespace usertree
