// SPDX-License-Identifier: Apache-2.0
// Runs the built kelplm as a subprocess in a folder of its own, and reads database files back.
#pragma once

#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "KelHost/KelHost.h"

struct KelplmResult {
    int status = -1;
    std::string out;
    std::string err;
};

inline std::string ShellQuoted(const std::string& text) {
    std::string quoted = "'";
    for (char c : text) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return quoted + "'";
}

inline std::string FileText(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// The program under test: KELPLM_UNDER_TEST names another build of it (an older one, to see a
// test fail there).
inline std::string KelplmProgram() {
    const char* other = std::getenv("KELPLM_UNDER_TEST");
    return other && *other ? other : KELPLM_PROGRAM;
}

// Runs `PREFIX kelplm ARGS...` with `folder` as its current folder and USER set to alice, its
// standard output to `stdoutTo` (a file of the folder when empty); standard input is empty.
inline KelplmResult RunKelplm(const std::filesystem::path& folder,
                              const std::vector<std::string>& args,
                              const std::string& stdoutTo = "", const std::string& prefix = "") {
    const std::filesystem::path out = folder / ".kelplm-out", err = folder / ".kelplm-err";
    std::string command = "cd " + ShellQuoted(folder.string()) + " && USER=alice " + prefix + " " +
                          ShellQuoted(KelplmProgram());
    for (const std::string& arg : args) command += " " + ShellQuoted(arg);
    command += " </dev/null >" + ShellQuoted(stdoutTo.empty() ? out.string() : stdoutTo) + " 2>" +
               ShellQuoted(err.string());
    const int raw = std::system(command.c_str());
    KelplmResult result;
    result.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    result.out = FileText(out);
    result.err = FileText(err);
    std::filesystem::remove(out);
    std::filesystem::remove(err);
    return result;
}

// Every table of the database at `path`, read through the host; the session is closed after.
inline std::string DumpOf(const std::filesystem::path& path) {
    KelHost::OpenSession(path.string());
    const std::string dump = KelHost::DumpDatabase();
    KelHost::CloseSession();
    return dump;
}
