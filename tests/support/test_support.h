// Small helpers shared by the unit tests: a scratch directory, whole-file reads and writes,
// capture of what the code under test prints on standard output, the unprivileged user and
// what it may reach, and paths quoted for the shell.
#pragma once

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace testsupport {

// The user nobody, by number: permissions bind it, and it needs no entry in the user database.
inline constexpr uid_t nobodyId = 65534;

// A fresh directory under the system's temporary folder, removed with everything in it.
class ScratchDir {
  public:
    ScratchDir() {
        std::string pattern =
            (std::filesystem::temp_directory_path() / "noisescene-XXXXXX").string();
        if (mkdtemp(&pattern[0]) == nullptr) {
            std::perror("mkdtemp");
            std::abort();
        }
        path_ = pattern;
    }
    ~ScratchDir() {
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }
    ScratchDir(const ScratchDir&) = delete;
    ScratchDir& operator=(const ScratchDir&) = delete;

    const std::filesystem::path& path() const { return path_; }
    std::string file(const std::string& name) const { return (path_ / name).string(); }

  private:
    std::filesystem::path path_;
};

// A path (or any word) as one word of a POSIX shell command line, whatever it holds: spaces,
// quotes, parentheses, dollars, letters beyond ASCII.
inline std::string shellQuoted(const std::string& word) {
    std::string quoted = "'";
    for (const char c : word) {
        if (c == '\'') {
            quoted += "'\\''";
        } else {
            quoted += c;
        }
    }
    return quoted + "'";
}

// A scratch directory that every user may enter, holding copies of what a test runs as
// another user (nobody). The checkout and the build folder may lie where only their owner
// gets in (a home of mode 0700, a folder from mktemp -d), so that user is never sent there.
// The modes are set outright, whatever the umask.
class SharedScratchDir : public ScratchDir {
  public:
    SharedScratchDir() { chmod(path().c_str(), 0755); }

    // A folder in it (with those missing above), open to everyone; returns its path.
    std::string folder(const std::string& name) const {
        const std::filesystem::path made = path() / name;
        std::filesystem::create_directories(made);
        for (std::filesystem::path at = made; at != path(); at = at.parent_path()) {
            chmod(at.c_str(), 0755);
        }
        return made.string();
    }

    // A copy of the file FROM at NAME within, readable by everyone and executable when asked;
    // returns its path, or "" when the copy failed.
    std::string copy(const std::string& from, const std::string& name, bool executable) const {
        const std::filesystem::path to = path() / name;
        folder(to.parent_path().lexically_relative(path()).string());
        std::error_code error;
        std::filesystem::copy_file(from, to, std::filesystem::copy_options::overwrite_existing,
                                   error);
        if (error || chmod(to.c_str(), executable ? 0755 : 0644) != 0) {
            return "";
        }
        return to.string();
    }
};

inline std::vector<unsigned char> readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<unsigned char>(std::istreambuf_iterator<char>(in), {});
}

// A whole file as text, such as a program's captured console; empty where it cannot be read.
inline std::string readTextFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

inline void writeFile(const std::string& path, const std::vector<unsigned char>& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()),
              static_cast<std::streamsize>(bytes.size()));
}

// Runs fn with file descriptor 1 sent to a temporary file and returns what was printed.
template <typename Fn>
std::string captureStdout(Fn&& fn) {
    std::fflush(stdout);
    FILE* sink = std::tmpfile();
    const int saved = dup(1);
    dup2(fileno(sink), 1);
    fn();
    std::fflush(stdout);
    dup2(saved, 1);
    close(saved);
    std::string text;
    std::rewind(sink);
    for (int c = std::fgetc(sink); c != EOF; c = std::fgetc(sink)) {
        text.push_back(static_cast<char>(c));
    }
    std::fclose(sink);
    return text;
}

}  // namespace testsupport
