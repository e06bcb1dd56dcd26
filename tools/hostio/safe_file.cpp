#include "safe_file.h"

#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <new>

namespace hostio {

namespace {

// A file descriptor closed when it goes out of scope.
class Fd {
 public:
  explicit Fd(int fd = -1) : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) close(fd_);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }
  bool valid() const { return fd_ >= 0; }
  void Reset(int fd) {
    if (fd_ >= 0) close(fd_);
    fd_ = fd;
  }
  // Closes now; answers the errno of close, 0 when it succeeded (the descriptor is gone either way).
  int Close() {
    int r = close(fd_);
    fd_ = -1;
    return r == 0 || errno == EINTR ? 0 : errno;
  }

 private:
  int fd_;
};

std::string ErrorText(int error) {
  char buffer[256];
  return strerror_r(error, buffer, sizeof buffer);  // the GNU strerror_r answers the text
}

FileStatus Fail(const std::string& path, int error) {
  return {error, path + ": cannot write: " + ErrorText(error)};
}

FileStatus Refuse(const std::string& path, int error, const char* why) {
  return {error, path + ": " + why};
}

int WriteAll(int fd, const char* data, size_t size) {
  while (size > 0) {
    ssize_t n = write(fd, data, size);
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    if (n == 0) return EIO;
    data += n;
    size -= static_cast<size_t>(n);
  }
  return 0;
}

// Letters nobody can guess ahead: from the kernel's random source, or, should it fail, from the
// clock, the process and a counter (O_EXCL keeps even a guessed name safe; it could only make
// the attempts fail).
std::string RandomLetters(size_t count) {
  static const char kLetters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  static std::atomic<uint64_t> counter{0};
  unsigned char bytes[32];
  if (count > sizeof bytes) count = sizeof bytes;
  if (getrandom(bytes, count, GRND_NONBLOCK) != static_cast<ssize_t>(count)) {
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    uint64_t x = static_cast<uint64_t>(now.tv_nsec) ^ (static_cast<uint64_t>(now.tv_sec) << 30) ^
                 (static_cast<uint64_t>(getpid()) << 48) ^ (counter.fetch_add(1) * 0x9e3779b97f4a7c15ull);
    for (size_t i = 0; i < count; ++i) {  // splitmix64
      x += 0x9e3779b97f4a7c15ull;
      uint64_t z = x;
      z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ull;
      z = (z ^ (z >> 27)) * 0x94d049bb133111ebull;
      bytes[i] = static_cast<unsigned char>(z ^ (z >> 31));
    }
  }
  std::string letters;
  for (size_t i = 0; i < count; ++i) letters += kLetters[bytes[i] % (sizeof kLetters - 1)];
  return letters;
}

// Writes straight into a FIFO or a device (reached by its name, or by a link when `viaLink`).
FileStatus WriteDirect(int dir, const std::string& name, const std::string& path, bool viaLink,
                       const char* data, size_t size) {
  // Neither O_CREAT nor O_TRUNC: opening changes nothing, whatever the name turns out to be.
  Fd fd(openat(dir, name.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC | (viaLink ? 0 : O_NOFOLLOW)));
  if (!fd.valid()) {
    int error = errno;
    if (viaLink && error == ENOENT)
      return Refuse(path, error, "a symbolic link to nothing; not followed (no file is made at a link's target)");
    if (error == ENXIO) return Refuse(path, error, "cannot write: a socket, or a device that is not there");
    return Fail(path, error);
  }
  struct stat st;
  if (fstat(fd.get(), &st) != 0) return Fail(path, errno);
  if (S_ISREG(st.st_mode)) {
    if (viaLink)
      return Refuse(path, ELOOP,
                    "a symbolic link to a regular file; not followed (give the file's own path)");
    return Refuse(path, EBUSY, "cannot write: it changed while being opened; try again");
  }
  if (!S_ISFIFO(st.st_mode) && !S_ISCHR(st.st_mode) && !S_ISBLK(st.st_mode))
    return Refuse(path, EINVAL, "cannot write: not a regular file, a FIFO or a device");
  if (int error = WriteAll(fd.get(), data, size)) return Fail(path, error);
  // FIFOs and most character devices have nothing to flush and say so.
  if (fsync(fd.get()) != 0 && errno != EINVAL && errno != EROFS && errno != ENOTSUP)
    return Fail(path, errno);
  if (int error = fd.Close()) return Fail(path, error);
  return {};
}

// Writes a temporary file beside `name` and renames it over `name`; `old` describes the regular
// file found there, or is null when there is none.
FileStatus Replace(int dir, bool syncDir, const std::string& name, const std::string& path,
                   const struct stat* old, const char* data, size_t size) {
  std::string temp;
  Fd fd;
  for (int attempt = 0; attempt < 100 && !fd.valid(); ++attempt) {
    temp = "." + name.substr(0, 200) + "." + RandomLetters(12);
    // A new file's mode is 0666 less the umask, which the kernel applies; over an old file the
    // temporary file starts private and takes the old mode once written.
    fd.Reset(openat(dir, temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                    old != nullptr ? 0600 : 0666));
    if (!fd.valid() && errno != EEXIST) return Fail(path, errno);
  }
  if (!fd.valid()) return Fail(path, EEXIST);

  int error = WriteAll(fd.get(), data, size);
  if (error == 0 && old != nullptr) {
    // The old owner where the process may give it (root may; others may keep the group when
    // they belong to it); the permission bits after, since a change of owner clears some.
    if ((old->st_uid != geteuid() || old->st_gid != getegid()) &&
        fchown(fd.get(), old->st_uid, old->st_gid) != 0 && fchown(fd.get(), -1, old->st_gid) != 0) {
      // The file stays ours: a host may write files it cannot give away.
    }
    if (fchmod(fd.get(), old->st_mode & 0777) != 0) error = errno;
  }
  if (error == 0 && fsync(fd.get()) != 0) error = errno;
  if (error == 0) error = fd.Close();
  if (error == 0 && renameat(dir, temp.c_str(), dir, name.c_str()) != 0) error = errno;
  if (error != 0) {
    fd.Reset(-1);
    unlinkat(dir, temp.c_str(), 0);
    return Fail(path, error);
  }
  // The rename is durable once the folder is flushed.
  if (syncDir && fsync(dir) != 0 && errno != EINVAL && errno != EROFS) {
    error = errno;
    return {error, path + ": written, but its folder cannot be flushed: " + ErrorText(error)};
  }
  return {};
}

FileStatus Write(const std::string& path, const char* data, size_t size) {
  if (path.empty()) return Fail(path, ENOENT);
  size_t slash = path.find_last_of('/');
  const std::string dirPath = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
  const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  if (name.empty() || name == "." || name == "..") return Fail(path, EISDIR);

  // Every later step addresses the folder through this handle, whatever happens to its path.
  bool syncDir = true;
  Fd dir(open(dirPath.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!dir.valid() && errno == EACCES) {  // a folder we may write but not list: no flush of it
    dir.Reset(open(dirPath.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    syncDir = false;
  }
  if (!dir.valid()) return Fail(path, errno);

  struct stat st;
  if (fstatat(dir.get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
    if (errno != ENOENT) return Fail(path, errno);
    return Replace(dir.get(), syncDir, name, path, nullptr, data, size);
  }
  if (S_ISREG(st.st_mode)) return Replace(dir.get(), syncDir, name, path, &st, data, size);
  if (S_ISDIR(st.st_mode)) return Fail(path, EISDIR);
  if (S_ISSOCK(st.st_mode)) return Refuse(path, ENXIO, "cannot write: a socket");
  return WriteDirect(dir.get(), name, path, S_ISLNK(st.st_mode), data, size);
}

}  // namespace

FileStatus WriteFileSafely(const std::string& path, const void* data, size_t size) noexcept {
  try {
    return Write(path, static_cast<const char*>(data), size);
  } catch (...) {  // only allocation can throw here
    FileStatus status;
    status.error = ENOMEM;
    try {
      status.message = path + ": cannot write: out of memory";
    } catch (...) {
    }
    return status;
  }
}

}  // namespace hostio
