// Writing a whole file for a host program (the tabcore program, the SQL host library and every
// other host that saves what a user names): the file ends up holding exactly the new bytes, or is
// left as it was. Linux only.
//
// What WriteFileSafely(path, ...) does, by what the path names:
//
//   nothing         a new regular file with mode 0666 less the process's umask.
//   a regular file  replaced as a whole: the bytes go to a fresh temporary file beside it, which
//                   is flushed (fsync), given the old file's permission bits (rwx for user, group
//                   and others; set-id and sticky bits are dropped) and, where the process may,
//                   its owner and group, then renamed over it; the folder is flushed last. Readers
//                   see the old file or the new one, never a part. A hard link to the old file
//                   keeps the old bytes.
//   a FIFO, a character or block device
//                   written directly, opened for writing without creating or truncating anything;
//                   it stays what it was. Opening a FIFO waits for a reader, as a shell's `>`
//                   does. A write to a FIFO whose reader has gone raises SIGPIPE unless the host
//                   ignores it.
//   a symbolic link followed, by the kernel's rules, when it leads to a FIFO or a device (so that
//                   /dev/stdout and /dev/fd/N work); refused when it leads to a regular file or
//                   to nothing, so that a link planted at an output name cannot direct the write
//                   elsewhere, and no file is ever created at a link's target.
//   a folder, a socket, anything else
//                   refused.
//
// The temporary file is made like mkstemp does, with O_CREAT | O_EXCL (which never follows a
// link) under a name with random letters ("." NAME "." 12 random letters), in the target's folder
// opened once, and all later steps address the folder through that handle. No predictable name is
// ever created or written.
//
// On any failure nothing is left behind: the target keeps its old bytes, the temporary file is
// removed, and the answer carries the errno of the step that failed with a message that names
// the path ("out.tcp: cannot write: No space left on device"). One failure comes after the fact:
// when the folder cannot be flushed once the new file is in place, the answer says so ("written,
// but its folder cannot be flushed") and the new file stays. A file size limit (RLIMIT_FSIZE)
// reaches the caller as EFBIG only when SIGXFSZ is ignored; otherwise the kernel ends the process
// and the temporary file stays. A write straight to a device or FIFO that fails part way cannot be
// undone: what went through stays written.
//
// No exception leaves these functions; they may be called from any thread (the umask is never
// changed).
#ifndef TABCORE_TOOLS_HOSTIO_SAFE_FILE_H
#define TABCORE_TOOLS_HOSTIO_SAFE_FILE_H

#include <stddef.h>

#include <string>

namespace hostio {

// The outcome of a file operation: error 0, or the errno of the step that failed and a message
// for people that names the path.
struct FileStatus {
  int error = 0;
  std::string message;
  bool ok() const { return error == 0; }
};

// Writes `size` bytes at `data` to the file at `path`, as described above.
// REQUIRES: data is readable for size bytes (may be null when size is 0).
FileStatus WriteFileSafely(const std::string& path, const void* data, size_t size) noexcept;

}  // namespace hostio

#endif  // TABCORE_TOOLS_HOSTIO_SAFE_FILE_H
