/*
 * Replaces a file in place by writing the bytes to a sibling temporary file that mkostemp names
 * from the target plus kTemporarySuffix, then renaming it over the target. write_all and folder_of
 * serve that write; is_temporary_name_of lets the cleanup recognise the same names later. The
 * cleanup lists the target's folder, collects matching names, and only then removes each one that
 * is a regular file owned by this user.
 */
#include "platform/fs/atomic_file.h"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <dirent.h>

#include <cctype>
#include <cerrno>
#include <vector>

#include "platform/base/unique_fd.h"

namespace vq::fs {
namespace {

// Loops because write may take only part of the bytes; an interrupted call is retried, and any
// other error gives false.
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

// "a" gives ".", "/a" gives "/", and "x/y/z" gives "x/y", so the folder can be opened and synced
// after the rename.
std::string folder_of(const std::string& path) {
  const auto slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

// What follows the target's name in a temporary file's name; mkostemp puts
// six letters or digits in place of the X's.
constexpr std::string_view kTemporarySuffix = ".tmp.XXXXXX";

// For target "cfg", only a 14-byte name passes, such as "cfg.tmp.a1B2c3": the target, then
// ".tmp.", then six ASCII letters or digits.
bool is_temporary_name_of(std::string_view name, std::string_view target) {
  const std::string_view fixed = kTemporarySuffix.substr(0, kTemporarySuffix.find('X'));
  const std::size_t random = kTemporarySuffix.size() - fixed.size();
  if (name.size() != target.size() + kTemporarySuffix.size()) return false;
  if (!name.starts_with(target) || name.substr(target.size(), fixed.size()) != fixed) return false;
  for (const char c : name.substr(name.size() - random)) {
    if (!std::isalnum(static_cast<unsigned char>(c))) return false;
  }
  return true;
}

}  // namespace

Result<void> write_file_atomically(const std::string& path, std::string_view bytes, mode_t mode) {
  std::string temporary = path + std::string(kTemporarySuffix);
  UniqueFd fd(::mkostemp(temporary.data(), O_CLOEXEC));
  if (!fd) return Error::from_errno("cannot create a temporary file for " + path, errno);

  // errno is read before unlink, which could overwrite it, so the error reported is the one from
  // the step that failed.
  const auto fail = [&](std::string what) {
    const int error = errno;
    ::unlink(temporary.c_str());
    return Error::from_errno(what, error);
  };
  if (::fchmod(fd.get(), mode) != 0) return fail("cannot set the mode of " + temporary);
  if (!write_all(fd.get(), bytes) || ::fsync(fd.get()) != 0)
    return fail("cannot write " + temporary);
  // release hands the descriptor to close here, so UniqueFd does not close it a second time; a
  // failed close counts as a failed write.
  if (::close(fd.release()) != 0) return fail("cannot write " + temporary);
  if (::rename(temporary.c_str(), path.c_str()) != 0) return fail("cannot replace " + path);

  // The folder sync's result is ignored: the rename has already happened, so the call reports
  // success either way.
  UniqueFd folder(::open(folder_of(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (folder) ::fsync(folder.get());
  return success();
}

void remove_leftover_temporary_files(const std::string& path) {
  const std::string folder = folder_of(path);
  const auto slash = path.rfind('/');
  const std::string target = slash == std::string::npos ? path : path.substr(slash + 1);
  UniqueFd folder_fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!folder_fd) return;
  // The listing's own descriptor, close-on-exec like every other.
  UniqueFd listing_fd(::fcntl(folder_fd.get(), F_DUPFD_CLOEXEC, 0));
  if (!listing_fd) return;
  DIR* listing = ::fdopendir(listing_fd.get());
  if (listing == nullptr) return;
  (void)listing_fd.release();  // closedir closes it
  // Names are gathered first and removed only after the listing is closed, so nothing is unlinked
  // while readdir is still reading the folder.
  std::vector<std::string> leftovers;
  while (const dirent* entry = ::readdir(listing)) {
    if (is_temporary_name_of(entry->d_name, target)) leftovers.emplace_back(entry->d_name);
  }
  ::closedir(listing);
  for (const auto& name : leftovers) {
    struct stat status {};
    // AT_SYMLINK_NOFOLLOW makes a link be judged as itself, so S_ISREG rejects it and never
    // removes what it points to.
    if (::fstatat(folder_fd.get(), name.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0) continue;
    if (!S_ISREG(status.st_mode) || status.st_uid != ::geteuid()) continue;
    ::unlinkat(folder_fd.get(), name.c_str(), 0);
  }
}

}  // namespace vq::fs
