#pragma once
// A fresh folder under /tmp for one test, removed with everything in it when
// the test ends. Short on purpose: local socket paths are limited to 107
// bytes.

#include <stdlib.h>

#include <filesystem>
#include <string>
#include <system_error>

namespace vq::testing {

class TempFolder {
 public:
  TempFolder() {
    std::string name = "/tmp/vqf.XXXXXX";
    if (::mkdtemp(name.data()) != nullptr) path_ = name;
  }
  ~TempFolder() {
    std::error_code ignored;
    if (!path_.empty()) std::filesystem::remove_all(path_, ignored);
  }
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;

  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

 private:
  std::filesystem::path path_;
};

}  // namespace vq::testing
