// What the Linux and Windows child-process files share (an internal header of platform/): the
// command line as their messages show it, the failures they throw, and how the system compares
// image names.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace quorlan::platform {

// Each part quoted when it holds a blank.
std::string CommandLineText(const std::filesystem::path& program,
                            const std::vector<std::string>& arguments);

// "Failed to execute <command line> : <system error code>".
[[noreturn]] void ThrowStartFailure(const std::filesystem::path& program,
                                    const std::vector<std::string>& arguments, unsigned long error);

// ProcessOutputError "Failed to read the output of <command line> : <reason>".
[[noreturn]] void ThrowOutputFailure(const std::filesystem::path& program,
                                     const std::vector<std::string>& arguments,
                                     const std::string& reason);

// Whether two image names are the same, letters compared without regard to case as this
// system's file names are (Linux: ASCII letters; Windows: as the file system does).
bool SameImageName(const std::string& a, const std::string& b);

}  // namespace quorlan::platform
