// The one-text error report that ends an updater run on standard output.
#pragma once

#include <exception>
#include <string>

namespace quorlan {

// "Exception at <address>: <kind>:" + line break + message, with a full stop appended when
// the text does not end with one, the whole cut to 255 characters.
std::string FormatErrorReport(const void* address, const std::string& kind,
                              const std::string& message);

// The report for a caught exception: its dynamic type names the kind.
std::string FormatErrorReport(const void* address, const std::exception& error);

}  // namespace quorlan
