// What the two ways of running a stand-in server share: its files and the test certificates.
#pragma once

#include <chrono>
#include <filesystem>
#include <string>
#include <string_view>

#include "tests/standins/standin_server.h"

namespace quorlan::test::standin {

// The whole file; empty when it cannot be read.
std::string ReadText(const std::filesystem::path& path);

// Writes a temporary file beside `path` and renames it over `path`, so a reader never sees
// half of it. Throws quorlan::Error when it cannot be written.
void WriteTextAtomically(const std::filesystem::path& path, std::string_view text);

// The certificates of make_test_ca.sh in `folder`.
TestCertificates CertificatesIn(const std::filesystem::path& folder);

// Waits until the server has written its port file and returns the port. Throws
// quorlan::Error with the server's own text when it could not start ("error: ..."); returns 0
// when `limit` has passed first.
int WaitForPort(const std::filesystem::path& port_file, std::chrono::milliseconds limit);

}  // namespace quorlan::test::standin
