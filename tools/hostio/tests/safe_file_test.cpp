// WriteFileSafely against what a path can name: nothing, a regular file, a FIFO, a device, a
// link planted by someone else, a folder the process may not write, and a disk that fills up.
#include "hostio/safe_file.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <set>
#include <string>
#include <thread>

#include <gtest/gtest.h>

namespace {

using hostio::FileStatus;
using hostio::WriteFileSafely;

class SafeFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* tmp = getenv("TMPDIR");
    std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/safe_file_test.XXXXXX";
    // mkdtemp replaces the XXXXXX, giving each test its own fresh folder; TMPDIR is used only when
    // set and not empty.
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
  }
  void TearDown() override {
    // Some tests leave the folder read-only; making it writable again lets rm remove its entries.
    chmod(dir_.c_str(), 0700);
    std::string command = "rm -rf '" + dir_ + "'";
    EXPECT_EQ(system(command.c_str()), 0);
  }

  std::string Path(const std::string& name) const { return dir_ + "/" + name; }

  // The names in the folder.
  std::set<std::string> Names() const {
    std::set<std::string> names;
    DIR* d = opendir(dir_.c_str());
    // When opendir fails the loop body never runs and an empty set is answered.
    while (dirent* e = d ? readdir(d) : nullptr)
      if (std::string(e->d_name) != "." && std::string(e->d_name) != "..") names.insert(e->d_name);
    if (d) closedir(d);
    return names;
  }

  // Reads fd to its end and closes it.
  static std::string ReadAll(int fd) {
    std::string bytes;
    char buffer[4096];
    ssize_t n;
    while (fd >= 0 && (n = read(fd, buffer, sizeof buffer)) > 0) bytes.append(buffer, static_cast<size_t>(n));
    if (fd >= 0) close(fd);
    return bytes;
  }

  static std::string Read(const std::string& path) { return ReadAll(open(path.c_str(), O_RDONLY)); }

  static void Put(const std::string& path, const std::string& bytes, mode_t mode = 0644) {
    // Removing the name first means open never writes through a link or into another node left
    // there.
    unlink(path.c_str());
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, mode);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(write(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    close(fd);
    // open's mode is trimmed by the umask; chmod then sets it exactly, e.g. 0755 under umask 027
    // would otherwise be 0750.
    chmod(path.c_str(), mode);
  }

  static FileStatus Write(const std::string& path, const std::string& bytes) {
    return WriteFileSafely(path, bytes.data(), bytes.size());
  }

  static struct stat Lstat(const std::string& path) {
    struct stat st {};
    // lstat does not follow links; when it fails st stays zeroed, so st_mode 0 means nothing is at
    // the path.
    lstat(path.c_str(), &st);
    return st;
  }

  std::string dir_;
};

TEST_F(SafeFileTest, NewFileTakesTheUmaskAndNothingElseIsLeft) {
  const struct {
    mode_t umask, mode;
  } cases[] = {{022, 0644}, {077, 0600}, {0, 0666}, {027, 0640}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.umask);
    const std::string path = Path("new.tcp");
    // Removing the previous case's file makes each case create a new file rather than replace one,
    // which would keep the old mode.
    unlink(path.c_str());
    // The umask is process-wide, so it is restored right after the write, before any assertion can
    // end the case.
    mode_t saved = umask(c.umask);
    FileStatus status = Write(path, "packet bytes");
    umask(saved);
    ASSERT_TRUE(status.ok()) << status.message;
    EXPECT_EQ(Read(path), "packet bytes");
    EXPECT_EQ(Lstat(path).st_mode & 07777, c.mode);
    // Only the target is in the folder: no temporary file is left.
    EXPECT_EQ(Names(), std::set<std::string>{"new.tcp"});
  }
}

TEST_F(SafeFileTest, RegularFileIsReplacedWholeAndKeepsItsMode) {
  // 0444 checks that a file the owner cannot write is still replaced, since rename needs only the
  // folder; 0755 checks the exec bits carry over.
  for (mode_t mode : {0600, 0640, 0444, 0755}) {
    SCOPED_TRACE(mode);
    const std::string path = Path("data.tcp");
    Put(path, "old bytes, longer than the new ones", mode);
    const ino_t before = Lstat(path).st_ino;
    FileStatus status = Write(path, "new");
    ASSERT_TRUE(status.ok()) << status.message;
    EXPECT_EQ(Read(path), "new");
    EXPECT_EQ(Lstat(path).st_mode & 07777, mode);
    // A new inode proves the file was renamed over, not rewritten.
    EXPECT_NE(Lstat(path).st_ino, before) << "rewritten in place, not replaced";
    EXPECT_EQ(Names(), std::set<std::string>{"data.tcp"});
  }
}

TEST_F(SafeFileTest, ReplacedFileKeepsItsOwnerWhereTheProcessMay) {
  if (geteuid() != 0) GTEST_SKIP() << "only root can give a file away";
  const std::string path = Path("theirs.tcp");
  Put(path, "old", 0600);
  // Only root may give the file to another owner, hence the skip above.
  ASSERT_EQ(chown(path.c_str(), 65534, 65534), 0);
  ASSERT_TRUE(Write(path, "new").ok());
  EXPECT_EQ(Lstat(path).st_uid, 65534u);
  EXPECT_EQ(Lstat(path).st_gid, 65534u);
  EXPECT_EQ(Lstat(path).st_mode & 07777, 0600u);
}

TEST_F(SafeFileTest, FifoIsWrittenWhileReadAndStaysAFifo) {
  // 200000 bytes exceed what a pipe holds, so Write blocks until the reader thread drains it;
  // without that thread the test would hang.
  const std::string data(200000, 'x');  // more than a pipe holds: the reader must be draining it
  for (const char* name : {"pipe", "link-to-pipe"}) {
    SCOPED_TRACE(name);
    const std::string fifo = Path("pipe");
    unlink(fifo.c_str());
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    const bool linked = std::string(name) != "pipe";
    if (linked) {
      // In this case the FIFO is reached through a relative symbolic link, which Write follows
      // only because it leads to a FIFO.
      ASSERT_EQ(symlink("pipe", Path(name).c_str()), 0);
    }
    // The reader holds the FIFO open, and so does a second writer until the write is over, so
    // that the reader sees the end of the data even should the FIFO's name be replaced.
    int readFd = open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
    // A non-blocking open for reading does not wait for a writer; the non-blocking write open
    // succeeds only because a reader is already open.
    int keeper = open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
    ASSERT_GE(readFd, 0);
    ASSERT_GE(keeper, 0);
    // O_NONBLOCK is cleared so the reader waits for data instead of failing with EAGAIN.
    ASSERT_EQ(fcntl(readFd, F_SETFL, 0), 0);
    std::string got;
    std::thread reader([&] { got = ReadAll(readFd); });
    FileStatus status = Write(Path(name), data);
    // Once the keeper is closed after Write, no writer is left and the reader sees end of file.
    close(keeper);
    reader.join();
    ASSERT_TRUE(status.ok()) << status.message;
    EXPECT_EQ(got, data);
    EXPECT_TRUE(S_ISFIFO(Lstat(fifo).st_mode));
    if (linked) {
      EXPECT_TRUE(S_ISLNK(Lstat(Path(name)).st_mode));
    }
  }
}

TEST_F(SafeFileTest, FullDeviceAnswersNoSpaceAndStaysADevice) {
  const std::string full = Path("full");
  if (mknod(full.c_str(), S_IFCHR | 0666, makedev(1, 7)) != 0) GTEST_SKIP() << "cannot make a device node here";
  // The probe skips filesystems where a device node can be made but not opened.
  int probe = open(full.c_str(), O_WRONLY);
  if (probe < 0) GTEST_SKIP() << "device nodes cannot be opened here";
  close(probe);
  FileStatus status = Write(full, "bytes");
  EXPECT_EQ(status.error, ENOSPC);
  // The message is the path, "cannot write" and the strerror text of the errno.
  EXPECT_EQ(status.message, full + ": cannot write: No space left on device");
  EXPECT_TRUE(S_ISCHR(Lstat(full).st_mode));
  EXPECT_EQ(Names(), std::set<std::string>{"full"});
}

// Links at the names a writer might use for its temporary file, and at the target itself, all
// pointing at a file of someone else's: it never changes, and no link is replaced or removed.
TEST_F(SafeFileTest, PlantedLinksAreNeverFollowed) {
  ASSERT_EQ(mkdir(Path("elsewhere").c_str(), 0700), 0);
  const std::string victim = Path("elsewhere/victim");
  Put(victim, "precious");
  std::set<std::string> planted{"elsewhere"};
  // Names a writer might choose for its temporary file; Replace's names add 12 random letters
  // after ".out.tcp.", so none of these can match.
  for (const char* name : {"out.tcp.part", ".out.tcp.part", "out.tcp.tmp", ".out.tcp.tmp", "out.tcp~",
                           ".out.tcp.swp", "out.tcp.new", ".#out.tcp", "out.tcp.bak", ".out.tcp",
                           ".out.tcp.", "out.part", "tmp"}) {
    ASSERT_EQ(symlink(victim.c_str(), Path(name).c_str()), 0);
    planted.insert(name);
  }
  std::set<std::string> expected = planted;
  expected.insert("out.tcp");
  // The second write replaces a regular file made by the first, so both the new-file and the
  // replace paths run among the links.
  for (const char* content : {"first", "second, over the first"}) {
    FileStatus status = Write(Path("out.tcp"), content);
    ASSERT_TRUE(status.ok()) << status.message;
    EXPECT_EQ(Read(Path("out.tcp")), content);
    EXPECT_TRUE(S_ISREG(Lstat(Path("out.tcp")).st_mode));
    // The set is unchanged: no link was replaced or removed, and no temporary file is left.
    EXPECT_EQ(Names(), expected);
  }
  for (const std::string& name : planted) {
    if (name != "elsewhere") {
      EXPECT_TRUE(S_ISLNK(Lstat(Path(name)).st_mode)) << name;
    }
  }

  // A link at the target's own name, to a file or to nothing, is refused.
  ASSERT_EQ(symlink(victim.c_str(), Path("linked.tcp").c_str()), 0);
  FileStatus status = Write(Path("linked.tcp"), "bytes");
  // The link is followed, finds a regular file and is refused with ELOOP, leaving the victim
  // unchanged.
  EXPECT_EQ(status.error, ELOOP);
  EXPECT_NE(status.message.find("linked.tcp: a symbolic link to a regular file; not followed"), std::string::npos)
      << status.message;
  ASSERT_EQ(symlink(Path("elsewhere/made").c_str(), Path("dangling.tcp").c_str()), 0);
  // The open has no O_CREAT, so a link to nothing fails with ENOENT and nothing is made at the
  // target.
  status = Write(Path("dangling.tcp"), "bytes");
  EXPECT_EQ(status.error, ENOENT);
  EXPECT_NE(status.message.find("a symbolic link to nothing"), std::string::npos) << status.message;
  EXPECT_EQ(Lstat(Path("elsewhere/made")).st_mode, 0u) << "a file was made at the link's target";
  EXPECT_EQ(Read(victim), "precious");
  EXPECT_TRUE(S_ISLNK(Lstat(Path("linked.tcp")).st_mode));
}

// A folder the process may not write to: the write fails with EACCES and a message naming the
// path, and leaves the folder as it was. Run in a child that is not root (root may write anyway).
TEST_F(SafeFileTest, ReadOnlyFolderFailsCleanly) {
  Put(Path("kept.tcp"), "old");
  ASSERT_EQ(chmod(Path("kept.tcp").c_str(), 0666), 0);
  if (geteuid() == 0) ASSERT_EQ(chmod(dir_.c_str(), 0755), 0);  // nobody may enter, not write
  else ASSERT_EQ(chmod(dir_.c_str(), 0555), 0);
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    close(fds[0]);
    // setgid comes before setuid because a process that is no longer root could not change its
    // group; exit code 2 marks that failure.
    if (geteuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0)) _exit(2);
    std::string report;
    // Both fail the same way: new.tcp needs a new entry, and kept.tcp, though mode 0666, is
    // replaced through a temporary file that also needs one.
    for (const char* name : {"new.tcp", "kept.tcp"}) {
      FileStatus status = Write(Path(name), "new bytes");
      report += std::to_string(status.error) + " " + status.message + "\n";
    }
    // The child reports through the pipe, since its own expectations could not reach the parent,
    // and _exit skips the test framework's cleanup in the copied process.
    _exit(write(fds[1], report.data(), report.size()) == static_cast<ssize_t>(report.size()) ? 0 : 3);
  }
  // The parent closes its write end so that read sees end of file once the child exits; otherwise
  // the loop below would never end.
  close(fds[1]);
  std::string report;
  char buffer[1024];
  ssize_t n;
  while ((n = read(fds[0], buffer, sizeof buffer)) > 0) report.append(buffer, static_cast<size_t>(n));
  close(fds[0]);
  int wstatus = 0;
  waitpid(child, &wstatus, 0);
  ASSERT_TRUE(WIFEXITED(wstatus) && WEXITSTATUS(wstatus) == 0) << wstatus;
  EXPECT_EQ(report, std::to_string(EACCES) + " " + Path("new.tcp") + ": cannot write: Permission denied\n" +
                        std::to_string(EACCES) + " " + Path("kept.tcp") + ": cannot write: Permission denied\n");
  EXPECT_EQ(Read(Path("kept.tcp")), "old");
  // The failed attempts left no temporary file in the folder.
  EXPECT_EQ(Names(), std::set<std::string>{"kept.tcp"});
}

// A disk that fills up part way, shown by a file size limit: the old file stays whole and the
// temporary file goes.
TEST_F(SafeFileTest, FullDiskLeavesTheOldFileWholeAndNothingBehind) {
  Put(Path("kept.tcp"), "the old packet");
  struct rlimit saved;
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
  struct rlimit small = saved;
  // A 4096-byte limit makes a 100000-byte write fail part way.
  small.rlim_cur = 4096;
  // With SIGXFSZ ignored, going over the limit fails with EFBIG instead of ending the process.
  void (*oldHandler)(int) = signal(SIGXFSZ, SIG_IGN);
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
  const std::string big(100000, 'p');
  FileStatus replaced = Write(Path("kept.tcp"), big);
  FileStatus made = Write(Path("new.tcp"), big);
  // Limit and handler are restored before any expectation, so a failure cannot leave them set for
  // other tests.
  setrlimit(RLIMIT_FSIZE, &saved);
  signal(SIGXFSZ, oldHandler);
  EXPECT_EQ(replaced.error, EFBIG);
  EXPECT_EQ(replaced.message, Path("kept.tcp") + ": cannot write: File too large");
  EXPECT_EQ(made.error, EFBIG);
  // The old file still holds its bytes; the temporary file was removed.
  EXPECT_EQ(Read(Path("kept.tcp")), "the old packet");
  EXPECT_EQ(Names(), std::set<std::string>{"kept.tcp"});
}

TEST_F(SafeFileTest, WhatCannotBeWrittenIsRefusedAndLeftAlone) {
  ASSERT_EQ(mkdir(Path("folder").c_str(), 0700), 0);
  int sock = socket(AF_UNIX, SOCK_STREAM, 0);
  ASSERT_GE(sock, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  const std::string socketPath = Path("socket");
  ASSERT_LT(socketPath.size(), sizeof address.sun_path);
  memcpy(address.sun_path, socketPath.c_str(), socketPath.size() + 1);
  // bind makes a socket node at the path, which Write must refuse without removing.
  ASSERT_EQ(bind(sock, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  const struct {
    std::string path;
    int error;
    std::string message;
  } cases[] = {
      {Path("folder"), EISDIR, Path("folder") + ": cannot write: Is a directory"},
      {Path("folder/"), EISDIR, Path("folder/") + ": cannot write: Is a directory"},
      {socketPath, ENXIO, socketPath + ": cannot write: a socket"},
      {Path("nowhere/out.tcp"), ENOENT, Path("nowhere/out.tcp") + ": cannot write: No such file or directory"},
      {"", ENOENT, ": cannot write: No such file or directory"},
  };
  for (const auto& c : cases) {
    FileStatus status = Write(c.path, "bytes");
    EXPECT_EQ(status.error, c.error) << c.path;
    EXPECT_EQ(status.message, c.message);
  }
  close(sock);
  EXPECT_TRUE(S_ISDIR(Lstat(Path("folder")).st_mode));
  EXPECT_TRUE(S_ISSOCK(Lstat(socketPath).st_mode));
  // The extra parentheses keep the comma in the set's braces from splitting the macro's arguments.
  EXPECT_EQ(Names(), (std::set<std::string>{"folder", "socket"}));
}

}  // namespace
