// Test support for the scripts' tests: a shell command run to its end, with its exit status and
// what it printed on stdout and stderr.
#pragma once

#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace scripts_test {

// The whole file; empty when it cannot be read.
inline std::string slurp(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

struct Outcome {
    int status = -1;  // -1: killed or not run
    std::string out, err;
    std::string what() const { return "status " + std::to_string(status) + "\nstdout:\n" + out + "stderr:\n" + err; }
};

// Runs `command` (quoted for /bin/sh) with stdout and stderr caught in the files out and err of `dir`.
inline Outcome run_shell(const std::string& command, const std::filesystem::path& dir) {
    const std::string out = (dir / "out").string(), err = (dir / "err").string();
    const int raw = std::system((command + " >'" + out + "' 2>'" + err + "'").c_str());
    return {WIFEXITED(raw) ? WEXITSTATUS(raw) : -1, slurp(out), slurp(err)};
}

}  // namespace scripts_test
