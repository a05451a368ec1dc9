#pragma once
// Environment variables a test sets for itself.

#include <stdlib.h>

#include <cstdlib>
#include <optional>
#include <string>

namespace vq::testing {

// Sets one variable (unsets it for std::nullopt) while the object lives,
// then puts back what was there. From the test's thread, while no other
// thread of the test reads the environment.
class ScopedEnvironmentVariable {
 public:
  ScopedEnvironmentVariable(std::string name, const std::optional<std::string>& value)
      : name_(std::move(name)) {
    if (const char* before = std::getenv(name_.c_str())) before_ = before;
    set(value);
  }
  ~ScopedEnvironmentVariable() { set(before_); }
  ScopedEnvironmentVariable(const ScopedEnvironmentVariable&) = delete;
  ScopedEnvironmentVariable& operator=(const ScopedEnvironmentVariable&) = delete;

 private:
  void set(const std::optional<std::string>& value) const {
    if (value) {
      ::setenv(name_.c_str(), value->c_str(), 1);
    } else {
      ::unsetenv(name_.c_str());
    }
  }

  std::string name_;
  std::optional<std::string> before_;
};

}  // namespace vq::testing
