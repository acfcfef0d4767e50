// A menu entry as a desktop's launcher reads it: its keys, and its Exec line split into
// arguments. Shared by the package tests that read the packaged and the installed entries.
#pragma once

#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "test_support.h"

namespace desktop {

// The key=value lines of a menu entry's [Desktop Entry] group.
inline std::map<std::string, std::string> desktopEntry(const std::string& path) {
    std::map<std::string, std::string> keys;
    std::istringstream in(testsupport::readTextFile(path));
    std::string line;
    while (std::getline(in, line)) {
        const size_t equals = line.find('=');
        if (!line.empty() && line[0] != '#' && line[0] != '[' && equals != std::string::npos) {
            keys[line.substr(0, equals)] = line.substr(equals + 1);
        }
    }
    return keys;
}

// An Exec value split into arguments as a launcher splits it: spaces separate, double quotes
// group, and inside them a backslash takes the next character literally. Field codes (%f and
// the like) would be expanded by a launcher; the entries have none, and any is reported.
inline bool execArguments(const std::string& exec, std::vector<std::string>& args) {
    args.clear();
    std::string current;
    bool inQuotes = false;
    bool any = false;
    for (size_t i = 0; i < exec.size(); ++i) {
        const char c = exec[i];
        if (c == '%') {
            return false;
        }
        if (inQuotes && c == '\\' && i + 1 < exec.size()) {
            current.push_back(exec[++i]);
        } else if (c == '"') {
            inQuotes = !inQuotes;
            any = true;
        } else if (c == ' ' && !inQuotes) {
            if (any) {
                args.push_back(current);
            }
            current.clear();
            any = false;
        } else {
            current.push_back(c);
            any = true;
        }
    }
    if (any) {
        args.push_back(current);
    }
    return !inQuotes && !args.empty();
}

}  // namespace desktop
