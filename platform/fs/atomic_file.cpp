#include "platform/fs/atomic_file.h"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/base/unique_fd.h"

namespace vq::fs {
namespace {

bool write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    bytes.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

std::string folder_of(const std::string& path) {
  const auto slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

}  // namespace

Result<void> write_file_atomically(const std::string& path, std::string_view bytes,
                                   mode_t mode) {
  std::string temporary = path + ".tmp.XXXXXX";
  UniqueFd fd(::mkostemp(temporary.data(), O_CLOEXEC));
  if (!fd) return Error::from_errno("cannot create a temporary file for " + path, errno);

  const auto fail = [&](std::string what) {
    const int error = errno;
    ::unlink(temporary.c_str());
    return Error::from_errno(what, error);
  };
  if (::fchmod(fd.get(), mode) != 0) return fail("cannot set the mode of " + temporary);
  if (!write_all(fd.get(), bytes) || ::fsync(fd.get()) != 0) return fail("cannot write " + temporary);
  if (::close(fd.release()) != 0) return fail("cannot write " + temporary);
  if (::rename(temporary.c_str(), path.c_str()) != 0) return fail("cannot replace " + path);

  UniqueFd folder(::open(folder_of(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (folder) ::fsync(folder.get());
  return success();
}

}  // namespace vq::fs
