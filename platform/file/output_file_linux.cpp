/*
 * Implements the output-file checks and the replacing write on Linux. Identities turns the guard's
 * descriptors and paths into file identities and device numbers. Check refuses a path by its type
 * or by a match with one of those identities, and otherwise checks its folder. WriteOutputFile
 * runs Check, writes to a new hidden file opened through the folder's descriptor and flushes it.
 * It then runs Check again with the same identities and only then renames the file over the path.
 */
#include <fcntl.h>
#include <linux/loop.h>
#include <linux/major.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <random>

#include "platform/file/output_file.h"

namespace rm::platform {
namespace {

struct FileId {
  dev_t dev = 0;
  ino_t ino = 0;
  bool operator==(const FileId&) const = default;
};

// What the guard protects, as identities of regular files and device numbers of block devices.
struct Protected {
  std::vector<FileId> files;
  std::vector<dev_t> devices;
};

void AddIdentity(int fd, const struct stat& st, Protected* p) {
  if (S_ISREG(st.st_mode)) {
    p->files.push_back({st.st_dev, st.st_ino});
  } else if (S_ISBLK(st.st_mode) || S_ISCHR(st.st_mode)) {
    // A device node records the device it stands for (st_rdev), not the device it is stored on.
    p->devices.push_back(st.st_rdev);
    // A loop device's drive is its backing file: the kernel names it by device and inode.
    loop_info64 info{};
    // LOOP_GET_STATUS64 needs an open descriptor; with fd < 0 only the device number is kept.
    if (S_ISBLK(st.st_mode) && major(st.st_rdev) == LOOP_MAJOR && fd >= 0 &&
        ::ioctl(fd, LOOP_GET_STATUS64, &info) == 0) {
      p->files.push_back({static_cast<dev_t>(info.lo_device), static_cast<ino_t>(info.lo_inode)});
    }
  }
}

Protected Identities(const OutputGuard& guard) {
  Protected p;
  for (intptr_t h : guard.handles) {
    struct stat st {};
    const int fd = static_cast<int>(h);
    if (fd >= 0 && ::fstat(fd, &st) == 0) AddIdentity(fd, st, &p);
  }
  for (const auto& path : guard.paths) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) continue;
    int fd = -1;
    // Only block devices are opened, read-only and without blocking, just to ask for loop status,
    // and the descriptor is closed at once.
    if (S_ISBLK(st.st_mode)) fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    AddIdentity(fd, st, &p);
    if (fd >= 0) ::close(fd);
  }
  return p;
}

// The folder part and the name part of a path ("." for a bare name).
void Split(const std::string& path, std::string* dir, std::string* base) {
  // "/out.json" gives "/" and "out.json", and "a/b/" gives "a/b" and an empty name.
  const size_t slash = path.rfind('/');
  if (slash == std::string::npos) {
    dir->assign(1, '.');  // (assigning the literal trips GCC 12's -Wrestrict at -O3)
    *base = path;
  } else {
    *dir = slash == 0 ? "/" : path.substr(0, slash);
    *base = path.substr(slash + 1);
  }
}

std::string Because(const char* what, int error) {
  std::string text(what);
  text += " (";
  text += std::strerror(error);
  text += ')';
  return text;
}

std::string CheckFolder(const std::string& dir) {
  struct stat st {};
  if (::stat(dir.c_str(), &st) != 0) {
    // ENOENT or ENOTDIR means part of the folder path is missing or is not a folder; other errors
    // are reported with their system text.
    return errno == ENOENT || errno == ENOTDIR ? "the folder does not exist"
                                               : Because("the folder cannot be reached", errno);
  }
  if (!S_ISDIR(st.st_mode)) return "the folder does not exist";
  if (::access(dir.c_str(), W_OK | X_OK) != 0) {
    return Because("no file can be created in the folder", errno);
  }
  return {};
}

std::string CheckExisting(const std::string& path, const struct stat& lst,
                          const Protected& guarded) {
  if (S_ISLNK(lst.st_mode)) return "is a symbolic link (links are not followed)";
  if (S_ISDIR(lst.st_mode)) return "is a folder";
  // A block device is matched against the guarded device numbers so that the benchmarked drive
  // gets its own reason.
  if (S_ISBLK(lst.st_mode)) {
    for (dev_t d : guarded.devices) {
      if (d == lst.st_rdev) return "is the drive being benchmarked";
    }
    return "is a block device";
  }
  if (S_ISCHR(lst.st_mode)) return "is a character device";
  if (S_ISFIFO(lst.st_mode)) return "is a FIFO";
  if (S_ISSOCK(lst.st_mode)) return "is a socket";
  if (!S_ISREG(lst.st_mode)) return "is not a regular file";
  // Look at the file through a descriptor that cannot have followed a link swapped in since the
  // lstat, and that could not have blocked.
  const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  struct stat st = lst;
  if (fd >= 0) {
    const bool ok = ::fstat(fd, &st) == 0;
    ::close(fd);
    // A type or identity different from what lstat saw means the path was replaced between the two
    // looks.
    if (!ok || !S_ISREG(st.st_mode) || st.st_dev != lst.st_dev || st.st_ino != lst.st_ino) {
      return "changed while it was checked";
    }
  } else if (errno == ELOOP) {
    return "is a symbolic link (links are not followed)";
  }
  for (const FileId& f : guarded.files) {
    if (f == FileId{st.st_dev, st.st_ino}) return "is the drive being benchmarked";
  }
  // Guarded files are matched before the link count, so a benchmarked image with extra links is
  // still reported as the drive.
  if (st.st_nlink > 1) return "has further hard links";
  return {};
}

std::string Check(const std::string& path, const Protected& guarded) {
  if (path.empty()) return "no file name given";
  std::string dir, base;
  Split(path, &dir, &base);
  if (base.empty() || base == "." || base == "..") return "names a folder";
  struct stat lst {};
  if (::lstat(path.c_str(), &lst) == 0) return CheckExisting(path, lst, guarded);
  // Only ENOENT leads on to the folder check, for a file not yet created; ENOTDIR means a folder
  // component is a file.
  if (errno != ENOENT) {
    return errno == ENOTDIR ? "the folder does not exist" : Because("cannot be checked", errno);
  }
  return CheckFolder(dir);
}

bool Fail(std::string* reason, std::string text) {
  if (reason != nullptr) *reason = std::move(text);
  return false;
}

bool WriteAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    // write may take fewer bytes than asked. The loop resumes after them, retries on EINTR and
    // treats 0 as a failure.
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    bytes.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

}  // namespace

std::string CheckOutputPath(const std::string& path, const OutputGuard& guard) {
  return Check(path, Identities(guard));
}

bool WriteOutputFile(const std::string& path, std::string_view bytes, const OutputGuard& guard,
                     std::string* reason) {
  const Protected guarded = Identities(guard);
  std::string why = Check(path, guarded);
  if (!why.empty()) return Fail(reason, why);
  std::string dir, base;
  Split(path, &dir, &base);
  // Everything after this works relative to the folder's descriptor, so the temporary file, the
  // mode lookup and the rename all use the same folder.
  const int dir_fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir_fd < 0) return Fail(reason, Because("the folder cannot be opened", errno));

  // A hidden name beside the file, new (O_EXCL: never an existing file or a planted link).
  std::random_device random;
  std::string temp;
  int fd = -1;
  for (int attempt = 0; attempt < 16 && fd < 0; ++attempt) {
    temp.assign(1, '.');  // (not the literal: GCC 12's -Wrestrict at -O3)
    temp += base.substr(0, 200);
    temp += ".tmp";
    // For base "out.json" this can give ".out.json.tmp48213"; only EEXIST leads to another of the
    // 16 tries.
    temp += std::to_string(random() % 1000000);
    fd = ::openat(dir_fd, temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd < 0 && errno != EEXIST) break;
  }
  if (fd < 0) {
    const int error = errno;
    ::close(dir_fd);
    return Fail(reason, Because("cannot create a temporary file in the folder", error));
  }
  // An existing file keeps its permissions.
  struct stat old {};
  // AT_SYMLINK_NOFOLLOW reads the mode of the file being replaced, not that of a link's target.
  if (::fstatat(dir_fd, base.c_str(), &old, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(old.st_mode)) {
    (void)::fchmod(fd, old.st_mode & 07777);
  }
  bool ok = WriteAll(fd, bytes);
  int error = errno;
  // The data is flushed before the rename, so the name never points at data that has not reached
  // the disk.
  if (ok && ::fsync(fd) != 0) {
    ok = false;
    error = errno;
  }
  // A close failure counts only when writing had succeeded, so the first error is the one
  // reported.
  if (::close(fd) != 0 && ok) {
    ok = false;
    error = errno;
  }
  if (!ok) why = Because("cannot be written", error);
  // The path may have been replaced by something else during the run.
  if (ok) why = Check(path, guarded);
  if (ok && why.empty() && ::renameat(dir_fd, temp.c_str(), dir_fd, base.c_str()) != 0) {
    why = Because("cannot be replaced", errno);
  }
  // On any failure the temporary file is removed and the path is left as it was.
  if (!why.empty()) {
    ::unlinkat(dir_fd, temp.c_str(), 0);
    ::close(dir_fd);
    return Fail(reason, why);
  }
  ::fsync(dir_fd);  // the new name reaches the disk too
  ::close(dir_fd);
  return true;
}

}  // namespace rm::platform
