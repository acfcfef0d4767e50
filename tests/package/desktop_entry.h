// A menu entry as a desktop's launcher reads it: its keys, and its Exec line split into
// arguments. Shared by the package tests that read the packaged and the installed entries.
#pragma once

#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "test_support.h"

namespace desktop {

// A string value with its escapes undone: \s, \n, \t, \r and \\.
inline std::string unescaped(const std::string& value) {
    std::string text;
    for (size_t i = 0; i < value.size(); ++i) {
        if (value[i] != '\\' || i + 1 == value.size()) {
            text.push_back(value[i]);
            continue;
        }
        switch (value[++i]) {
            case 's':
                text.push_back(' ');
                break;
            case 'n':
                text.push_back('\n');
                break;
            case 't':
                text.push_back('\t');
                break;
            case 'r':
                text.push_back('\r');
                break;
            default:
                text.push_back(value[i]);
        }
    }
    return text;
}

// The key=value lines of a menu entry's [Desktop Entry] group, the values unescaped.
inline std::map<std::string, std::string> desktopEntry(const std::string& path) {
    std::map<std::string, std::string> keys;
    std::istringstream in(testsupport::readTextFile(path));
    std::string line;
    while (std::getline(in, line)) {
        const size_t equals = line.find('=');
        if (!line.empty() && line[0] != '#' && line[0] != '[' && equals != std::string::npos) {
            keys[line.substr(0, equals)] = unescaped(line.substr(equals + 1));
        }
    }
    return keys;
}

// An Exec value split into arguments as a launcher splits it: spaces separate, double quotes
// group, and inside them a backslash takes the next character literally; %% is a %. Field
// codes (%f and the like) would be expanded by a launcher; the entries have none, and any is
// reported.
inline bool execArguments(const std::string& exec, std::vector<std::string>& args) {
    args.clear();
    std::string current;
    bool inQuotes = false;
    bool any = false;
    for (size_t i = 0; i < exec.size(); ++i) {
        const char c = exec[i];
        if (c == '%' && i + 1 < exec.size() && exec[i + 1] == '%') {
            current.push_back(exec[++i]);
            any = true;
        } else if (c == '%') {
            return false;
        } else if (inQuotes && c == '\\' && i + 1 < exec.size()) {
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
