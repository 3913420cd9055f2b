// The exception that carries an error up to the loop that handles it.
#pragma once

#include <stdexcept>
#include <string>

namespace quorlan {

// An error that travels up; what() is the message the logs and reports show.
class Error : public std::runtime_error {
 public:
  explicit Error(const std::string& message) : std::runtime_error(message) {}
};

}  // namespace quorlan
