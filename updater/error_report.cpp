// The updater's error report.
#include "updater/error_report.h"

#include <cxxabi.h>

#include <cstdlib>
#include <memory>
#include <typeinfo>

#include "base/text.h"

namespace quorlan {

namespace {

// Builds the text that reports a failure. The overload for exceptions passes the readable type
// name and what() to the overload for strings, which does the formatting.
constexpr size_t kMaxReportLength = 255;

std::string Demangle(const char* name) {
  int status = 0;
  std::unique_ptr<char, decltype(&std::free)> readable(
      abi::__cxa_demangle(name, nullptr, nullptr, &status), &std::free);
  // A name that cannot be demangled is reported in its raw form.
  return status == 0 && readable ? std::string(readable.get()) : std::string(name);
}

}  // namespace

std::string FormatErrorReport(const void* address, const std::string& kind,
                              const std::string& message) {
  std::string report = StringPrintf("Exception at %p: %s", address, kind.c_str()) + ":\n" + message;
  if (report.empty() || report.back() != '.') report += '.';
  // Cutting comes after the full stop is added: 255 characters without one grow to 256 and lose it
  // again.
  if (report.size() > kMaxReportLength) report.resize(kMaxReportLength);
  return report;
}

std::string FormatErrorReport(const void* address, const std::exception& error) {
  return FormatErrorReport(address, Demangle(typeid(error).name()), error.what());
}

}  // namespace quorlan
