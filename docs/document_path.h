// Where a program finds the document it points its user to: installed
// with it (the program's folder, then a relative path that the build gives,
// e.g. ../share/doc/kt5241-tools), or, for a program run from the build
// tree, the document's place in the source tree.  The path shown is the
// installed file's own, so that a user can open it as it stands.
#pragma once

#include <filesystem>
#include <string>
#include <system_error>

namespace kt5241::docs {

// `programFile` is the running program's file (empty when unknown);
// `fromProgramFolder` the installed documents seen from its folder; `name`
// the document's file name there; `inSource` what to show otherwise.
inline std::string documentPath(const std::string &programFile, const char *fromProgramFolder, const char *name,
                                const char *inSource) {
    if (programFile.empty()) return inSource;
    const std::filesystem::path installed =
        (std::filesystem::path(programFile).parent_path() / fromProgramFolder / name).lexically_normal();
    std::error_code error;
    return std::filesystem::is_regular_file(installed, error) ? installed.string() : std::string(inSource);
}

// The running program's file on a system with /proc (Linux); empty where
// the link cannot be read.
inline std::string procSelfProgram() {
    std::error_code error;
    std::filesystem::path program = std::filesystem::read_symlink("/proc/self/exe", error);
    return error ? std::string() : program.string();
}

}  // namespace kt5241::docs
