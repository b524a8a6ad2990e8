// Runs a shell command and returns what it wrote on stdout (the exit status is not looked at).
#pragma once

#include <cstdio>
#include <string>

namespace ovra::test {

inline std::string shell_output(const std::string& command) {
    std::string out;
    FILE* p = ::popen(command.c_str(), "r");
    if (!p) return out;
    char buf[256];
    std::size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    ::pclose(p);
    return out;
}

}  // namespace ovra::test
