/*
 * Runs the file helpers against a real file system: a test builds a temporary folder, performs an
 * operation, then reads the folder back to check contents, error kinds and that nothing stray is
 * left. Many tests are tables of cases sharing one body, with SCOPED_TRACE naming the case that
 * failed. Failures are provoked for real, by lowering process limits or by planting pipes, links
 * and folders in the way. The limit guards change state of the whole process, so their scopes end
 * before the results are read back. Two disabled tests only perform a write; a third passes their
 * names to sync_steps_of and compares the steps it gets back.
 */
#include "core/shell/files.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "support/sync_trace.hpp"
#include "support/temp_folder.hpp"

namespace tarrow {
namespace {

// Plants a file through write_file_replacing itself. ASSERT_TRUE returns only from this helper, so
// after a failed write the failure is recorded but the calling test goes on.
void write_text(const std::filesystem::path& path, std::string_view text) {
  ASSERT_TRUE(write_file_replacing(path, text)) << path;
}

// Follows links, because stat does, and keeps the permission bits together with set-user-id,
// set-group-id and sticky. A failed stat gives 0, which looks the same as a file of mode 0000.
mode_t permissions_of(const std::filesystem::path& path) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) return 0;
  return info.st_mode & 07777;
}

// Bytes a text reader would stop at, and more than one read buffer's worth.
std::string awkward_bytes() {
  std::string bytes;
  // The values run from 0 to 250 and start again, so NUL and line feeds are among them. Since 251
  // doesn't divide a power of two, a lost or doubled 4096-byte block shifts the pattern by 80 and
  // shows up in a comparison.
  for (int i = 0; i < 200'000; ++i) bytes += static_cast<char>(i % 251);
  return bytes;
}

// Lowers the largest file this process may write, so a write stops part-way
// as it would on a full disk; the limit is put back when the guard ends.
class FileSizeLimit {
 public:
  // The signal is ignored before the limit drops: by default SIGXFSZ ends the process at the first
  // write past the limit, while an ignored one lets that write fail with an error the code can
  // report.
  explicit FileSizeLimit(rlim_t bytes) {
    ::getrlimit(RLIMIT_FSIZE, &saved_);
    previous_signal_ = std::signal(SIGXFSZ, SIG_IGN);
    rlimit lowered = saved_;
    // Only the soft limit is lowered. The hard limit stays as it was, so the destructor may raise
    // the soft one again without privileges.
    lowered.rlim_cur = bytes;
    ::setrlimit(RLIMIT_FSIZE, &lowered);
  }
  // Undoes the constructor in reverse: the limit goes up first, so the earlier signal action is
  // never in force together with the low limit.
  ~FileSizeLimit() {
    ::setrlimit(RLIMIT_FSIZE, &saved_);
    std::signal(SIGXFSZ, previous_signal_);
  }
  // A copy would put the saved limit and signal action back a second time, perhaps in the middle
  // of another guard's scope.
  FileSizeLimit(const FileSizeLimit&) = delete;
  FileSizeLimit& operator=(const FileSizeLimit&) = delete;

 private:
  rlimit saved_{};
  void (*previous_signal_)(int) = nullptr;
};

TEST(Files, file_is_replaced_whole_through_a_temporary) {
  TempFolder folder;
  const auto target = folder.path() / "record.json";
  ASSERT_TRUE(write_file_replacing(target, "old"));
  ASSERT_TRUE(write_file_replacing(target, "new contents", ".partial"));
  EXPECT_EQ(read_text(target), "new contents");
  EXPECT_EQ(list_folder(folder.path())->size(), 1u) << "no temporary is left";
  // The parent folder doesn't exist, and the write is expected to fail rather than create it.
  EXPECT_FALSE(write_file_replacing(folder.path() / "missing" / "x.json", "y"));
}

// Lowers the number of descriptors this process may hold, so the next open
// fails; the limit is put back when the guard ends.
class DescriptorLimit {
 public:
  // The limit applies to descriptors opened from now on; those already open keep working. As
  // above, only the soft limit changes, so that it can be raised again.
  explicit DescriptorLimit(rlim_t count) {
    ::getrlimit(RLIMIT_NOFILE, &saved_);
    rlimit lowered = saved_;
    lowered.rlim_cur = count;
    ::setrlimit(RLIMIT_NOFILE, &lowered);
  }
  ~DescriptorLimit() { ::setrlimit(RLIMIT_NOFILE, &saved_); }
  DescriptorLimit(const DescriptorLimit&) = delete;
  DescriptorLimit& operator=(const DescriptorLimit&) = delete;

 private:
  rlimit saved_{};
};

// The obstacles strike at three stages: opening the temporary, filling it, and renaming it over
// the target. Whichever stage fails, the checks after the switch demand the same outcome: an error
// is reported and the target is the folder's only entry.
TEST(Files, a_failed_replacement_leaves_the_old_file_and_no_temporary) {
  enum class Obstacle { no_descriptor_for_the_temporary, write_stops_part_way, target_is_a_folder };
  struct Case {
    std::string name;
    Obstacle obstacle;
  };
  const std::vector<Case> cases = {
      {"no descriptor is left for the temporary", Obstacle::no_descriptor_for_the_temporary},
      {"the write stops part-way", Obstacle::write_stops_part_way},
      {"the target is a folder the rename can't replace", Obstacle::target_is_a_folder},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempFolder folder;
    const auto target = folder.path() / "record.json";
    const std::string contents = awkward_bytes();
    // Declared outside the switch so that the result outlives the scopes of the limit guards and
    // can be checked once the limits are back.
    FileResult<void> replaced;
    switch (c.obstacle) {
      case Obstacle::no_descriptor_for_the_temporary:
        write_text(target, "old");
        {
          // With a limit of 0 no new descriptor can be opened at all. The inner block ends the
          // guard before read_text, which needs a descriptor of its own.
          const DescriptorLimit limit(0);
          replaced = write_file_replacing(target, contents);
        }
        EXPECT_EQ(read_text(target), "old");
        break;
      case Obstacle::write_stops_part_way: {
        write_text(target, "old");
        // The contents are 200,000 bytes, so the write gets 4096 bytes in at most and then fails.
        // The old file is written before the guard starts, and the guard covers just this one call
        // because it would equally stop other file writes of the process, such as a test log sent
        // to a file.
        const FileSizeLimit limit(4096);
        replaced = write_file_replacing(target, contents);
      }
        EXPECT_EQ(read_text(target), "old");
        break;
      case Obstacle::target_is_a_folder:
        // A plain file can't be renamed over a folder. The nested folder shows afterwards that the
        // target was neither emptied nor removed to make room.
        std::filesystem::create_directories(target / "inside");
        replaced = write_file_replacing(target, contents);
        EXPECT_TRUE(std::filesystem::is_directory(target / "inside"));
        break;
    }
    ASSERT_FALSE(replaced);
    // The error must carry the system's error number and not only a kind.
    EXPECT_NE(replaced.error().code, 0);
    const auto left = list_folder(folder.path());
    ASSERT_TRUE(left);
    // The count holds for the folder case too: the target counts as one entry, and what lies
    // inside it isn't listed.
    EXPECT_EQ(left->size(), 1u) << "only the target is left, no temporary";
  }
}

// Two launchers on one data folder write the same target at once: each uses
// a temporary of its own, so neither renames the other's half-written file.
TEST(Files, writers_of_one_target_never_share_a_temporary) {
  enum class Writers { a_leftover_at_the_plain_temporary_name, two_at_once };
  struct Case {
    std::string name;
    Writers writers;
  };
  const std::vector<Case> cases = {
      {"a folder left at the plain temporary name blocks nothing", Writers::a_leftover_at_the_plain_temporary_name},
      {"two writers at once each replace the whole file", Writers::two_at_once},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempFolder folder;
    const auto target = folder.path() / "record.json";
    // Each writer's contents are one repeated letter, so a file mixed from both, or cut short,
    // equals neither string.
    const std::string first(100'000, 'a');
    const std::string second(100'000, 'b');
    switch (c.writers) {
      case Writers::a_leftover_at_the_plain_temporary_name:
        // A writer that used exactly the target's name plus the suffix would find a folder there
        // and couldn't open it as a file.
        std::filesystem::create_directory(folder.path() / "record.json.partial");
        ASSERT_TRUE(write_file_replacing(target, first, ".partial"));
        EXPECT_EQ(read_text(target), first);
        // Removed by the test, as the write is expected to leave it alone. The check after the
        // switch accepts the target as the only entry.
        std::filesystem::remove(folder.path() / "record.json.partial");
        break;
      case Writers::two_at_once: {
        int failures = 0;
        std::mutex failures_lock;
        // Runs on both threads, 50 writes each. Failures are only counted here, under the lock,
        // and judged once both threads are done.
        auto write_many = [&](const std::string& contents) {
          for (int i = 0; i < 50; ++i) {
            if (write_file_replacing(target, contents, ".partial")) continue;
            const std::scoped_lock lock(failures_lock);
            ++failures;
          }
        };
        {
          // The threads get references to the strings, which outlive them. Both jthreads join at
          // the end of this block, so failures can be read below without the lock and no write is
          // still under way when the target is read.
          std::jthread one(write_many, std::cref(first));
          std::jthread two(write_many, std::cref(second));
        }
        EXPECT_EQ(failures, 0);
        const std::string written = read_text(target);
        // Which writer renames last isn't determined, so either text is accepted, but only as a
        // whole.
        EXPECT_TRUE(written == first || written == second);
        break;
      }
    }
    const auto left = list_folder(folder.path());
    ASSERT_TRUE(left);
    EXPECT_EQ(*left, (std::vector<FolderEntry>{{"record.json", EntryKind::file}})) << "no temporary is left";
  }
}

// The id of a process that has ended: a child that exits at once, reaped.
pid_t ended_process_id() {
  // The child must be waited for: until it is reaped it remains a zombie whose id still counts as
  // an existing process, and a check for a running writer would find it.
  const pid_t child = ::fork();
  // _exit skips the exit handlers and the flushing of buffers that the child copied from the test
  // process, which would otherwise run or print twice.
  if (child == 0) ::_exit(0);
  int status = 0;
  ::waitpid(child, &status, 0);
  return child;
}

// A writer killed part-way leaves its temporary; the next write of that
// target clears it, and only it: the temporaries of writers still running,
// this process's own among them, and every other name stay.
TEST(Files, a_write_removes_the_temporaries_its_target_s_ended_writers_left) {
  // These ids go into names made of target, process id, counter and suffix. With an ended process
  // 4242 the first case plants "record.json.4242.7.partial".
  const std::string ended = std::to_string(ended_process_id());
  // The parent of the test process stands for a writer that is running and isn't this process.
  const std::string running = std::to_string(::getppid());
  const std::string own = std::to_string(::getpid());
  enum class Kind { file, folder };
  struct Case {
    std::string name;
    std::string entry;
    Kind kind;
    bool stays;
  };
  // Only the first entry may be removed. The others each depart from it in one respect, so a
  // cleanup that matches names too loosely deletes one of them and its case names the part that
  // was ignored. The id of twenty nines doesn't fit in 64 bits, so a parser that wraps or clamps
  // it could take it for some other process.
  const std::vector<Case> cases = {
      {"an ended writer's temporary", "record.json." + ended + ".7.partial", Kind::file, false},
      {"an ended writer's temporary of another suffix", "record.json." + ended + ".7.part", Kind::file, true},
      {"an ended writer's temporary of another target", "other.json." + ended + ".7.partial", Kind::file, true},
      {"a running writer's temporary", "record.json." + running + ".7.partial", Kind::file, true},
      {"this process's own temporary", "record.json." + own + ".7.partial", Kind::file, true},
      {"a folder of a temporary's name", "record.json." + ended + ".7.partial", Kind::folder, true},
      {"a counter that is no number", "record.json." + ended + ".x.partial", Kind::file, true},
      {"a counter with a sign", "record.json." + ended + ".+7.partial", Kind::file, true},
      {"no counter", "record.json." + ended + ".partial", Kind::file, true},
      {"more between the name and the id", "record.json.bak." + ended + ".7.partial", Kind::file, true},
      {"process id 0, which names no one process", "record.json.0.7.partial", Kind::file, true},
      {"a process id past any process", "record.json.99999999999999999999.7.partial", Kind::file, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempFolder folder;
    const auto target = folder.path() / "record.json";
    // The target is written before the entry is planted, so the only later write of this target is
    // the one being tested.
    write_text(target, "old");
    const auto entry = folder.path() / c.entry;
    if (c.kind == Kind::folder) {
      std::filesystem::create_directory(entry);
    } else {
      write_text(entry, "left");
    }

    ASSERT_TRUE(write_file_replacing(target, "new", ".partial"));

    EXPECT_EQ(read_text(target), "new");
    EXPECT_EQ(std::filesystem::exists(entry), c.stays);
  }
}

// Run only under the trace of the next test.
TEST(Files, DISABLED_traced_write_syncing_its_folder) {
  const TempFolder folder;
  ASSERT_TRUE(write_file_replacing(folder.path() / "record.json", "new", ".part"));
}
TEST(Files, DISABLED_traced_write_leaving_its_folder_to_the_caller) {
  const TempFolder folder;
  // With by_caller the write ends at the rename. The new name is then sure to survive a power cut
  // only after the caller has synced the folder.
  ASSERT_TRUE(write_file_replacing(folder.path() / "record.json", "new", ".part", FolderSync::by_caller));
}

// A power cut keeps a renamed file only when its data reached the disk before
// the rename and its folder after it.
TEST(Files, a_replacing_write_syncs_the_data_before_the_rename_and_the_folder_after_it) {
  struct Case {
    std::string name;
    // The full name of a disabled test above, prefix included. It is a plain string, so renaming
    // one of those tests means changing it here as well.
    std::string test;
    std::vector<std::string> steps;
  };
  const std::vector<Case> cases = {
      {"the folder synced after the rename",
       "Files.DISABLED_traced_write_syncing_its_folder",
       {"sync temporary", "rename", "sync folder"}},
      {"the folder left to the caller",
       "Files.DISABLED_traced_write_leaving_its_folder_to_the_caller",
       {"sync temporary", "rename"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto steps = sync_steps_of(c.test, "record.json");
    // GTEST_SKIP returns from the test body, so it ends the whole test and not just this case.
    if (!steps) GTEST_SKIP() << "strace can't trace here";
    EXPECT_EQ(*steps, c.steps);
  }
}

TEST(Files, a_regular_file_is_read_within_its_limit_and_nothing_else_is_read) {
  TempFolder folder;
  const auto root = folder.path();
  // Ten bytes, so the limits 10 and 9 in the cases show that a file of exactly the limit is
  // accepted and one byte more is refused.
  write_text(root / "file", "0123456789");
  std::filesystem::create_directory(root / "folder");
  ASSERT_EQ(::mkfifo((root / "pipe").c_str(), 0600), 0);
  // The device states a size of 0 and never reaches an end, so comparing the stated size with the
  // limit wouldn't refuse it; the kind of file has to be checked.
  std::filesystem::create_symlink("/dev/zero", root / "zeros");
  std::filesystem::create_symlink("file", root / "link-to-file");
  struct Case {
    std::string name;
    std::filesystem::path path;
    std::uint64_t max_bytes;
    FileResult<std::string> expected;
  };
  // Only the kind matters in these expected errors. The 0 and the empty path are fillers: the loop
  // checks code and path on their own.
  const auto refused = [](FileErrorKind kind) { return std::unexpected(FileError{kind, 0, {}}); };
  const std::vector<Case> cases = {
      {"a file within the limit", root / "file", 10, "0123456789"},
      {"a link to a file", root / "link-to-file", 10, "0123456789"},
      {"a file one byte over the limit", root / "file", 9, refused(FileErrorKind::too_large)},
      {"a pipe with no writer, which would block a plain open", root / "pipe", 10,
       refused(FileErrorKind::not_a_regular_file)},
      {"a link to an endless device", root / "zeros", 10, refused(FileErrorKind::not_a_regular_file)},
      {"a folder", root / "folder", 10, refused(FileErrorKind::not_a_regular_file)},
      {"nothing there", root / "missing", 10, refused(FileErrorKind::not_found)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto read = read_regular_file(c.path, c.max_bytes);
    // Both sides must agree before either is opened up, since the branches below read the value or
    // the error of both.
    ASSERT_EQ(read.has_value(), c.expected.has_value());
    if (read) {
      EXPECT_EQ(*read, *c.expected);
    } else {
      EXPECT_EQ(read.error().kind, c.expected.error().kind);
      // This holds even for a file that is too large or of the wrong kind, so a refusal by the
      // reader's own check must carry an error number too.
      EXPECT_NE(read.error().code, 0);
      EXPECT_EQ(read.error().path, c.path);
    }
  }
}

TEST(Files, whole_file_reads_back_every_byte) {
  TempFolder folder;
  const std::string bytes = awkward_bytes();
  write_text(folder.path() / "blob", bytes);
  EXPECT_EQ(read_whole_file(folder.path() / "blob"), bytes);

  const auto missing = read_whole_file(folder.path() / "missing");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().kind, FileErrorKind::not_found);
  EXPECT_EQ(missing.error().path, folder.path() / "missing");
}

TEST(Files, appended_lines_follow_what_is_there) {
  TempFolder folder;
  const auto file = folder.path() / "pages.txt";
  write_text(file, "first\n");
  // The line is passed without its ending; append_line adds the line feed, as the expected text
  // shows.
  ASSERT_TRUE(append_line(file, "second"));
  ASSERT_TRUE(append_line(file, "third"));
  EXPECT_EQ(read_text(file), "first\nsecond\nthird\n");
  EXPECT_FALSE(append_line(folder.path() / "missing" / "pages.txt", "x"));
}

TEST(Files, listing_tells_files_folders_and_symbolic_links_apart) {
  TempFolder folder;
  const auto root = folder.path();
  write_text(root / "file", "x");
  std::filesystem::create_directory(root / "folder");
  std::filesystem::create_symlink("file", root / "link-to-file");
  std::filesystem::create_directory_symlink("folder", root / "link-to-folder");
  std::filesystem::create_symlink("nowhere", root / "dangling-link");
  ASSERT_EQ(::mkfifo((root / "pipe").c_str(), 0600), 0);

  auto listed = list_folder(root);
  ASSERT_TRUE(listed);
  // The order counts in this comparison: entries are expected sorted by name, not in the order
  // they were created above. Links are reported as links whatever they point to, so the dangling
  // one is listed like the rest.
  const std::vector<FolderEntry> expected = {
      {"dangling-link", EntryKind::symbolic_link},
      {"file", EntryKind::file},
      {"folder", EntryKind::folder},
      {"link-to-file", EntryKind::symbolic_link},
      {"link-to-folder", EntryKind::symbolic_link},
      {"pipe", EntryKind::other},
  };
  EXPECT_EQ(*listed, expected);
}

TEST(Files, listing_refuses_what_is_not_a_folder) {
  TempFolder folder;
  write_text(folder.path() / "file", "x");
  struct Case {
    std::string name;
    std::filesystem::path path;
    FileErrorKind expected;
  };
  const std::vector<Case> cases = {
      {"a missing folder", folder.path() / "missing", FileErrorKind::not_found},
      {"a file", folder.path() / "file", FileErrorKind::not_a_folder},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto listed = list_folder(c.path);
    ASSERT_FALSE(listed);
    EXPECT_EQ(listed.error().kind, c.expected);
  }
}

TEST(Files, metadata_keeps_the_size_and_the_modification_time_to_the_nanosecond) {
  TempFolder folder;
  const auto file = folder.path() / "file";
  write_text(file, "twelve bytes");
  // The first entry is the access time and the second the modification time. They differ, so
  // reading the wrong one would be noticed.
  const timespec times[2] = {{1'700'000'000, 0}, {1'700'000'123, 456'789'012}};
  ASSERT_EQ(::utimensat(AT_FDCWD, file.c_str(), times, 0), 0);

  const auto metadata = file_metadata(file);
  ASSERT_TRUE(metadata);
  EXPECT_EQ(metadata->kind, EntryKind::file);
  EXPECT_EQ(metadata->size, 12u);
  // 1,700,000,123 seconds and 456,789,012 nanoseconds make this one number. The clock behind
  // modified must therefore count from the Unix epoch, which the standard file clock doesn't
  // promise.
  EXPECT_EQ(metadata->modified.time_since_epoch(), std::chrono::nanoseconds(1'700'000'123'456'789'012));

  std::filesystem::create_symlink("file", folder.path() / "link");
  // file_metadata describes the link itself; followed_file_metadata, tested further down,
  // describes what the link points to.
  const auto link = file_metadata(folder.path() / "link");
  ASSERT_TRUE(link);
  EXPECT_EQ(link->kind, EntryKind::symbolic_link);
}

TEST(Files, rename_and_copy_replace_an_existing_target) {
  enum class Move { rename, copy };
  struct Case {
    std::string name;
    Move move;
    bool source_stays;
  };
  const std::vector<Case> cases = {
      {"rename", Move::rename, false},
      {"copy", Move::copy, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempFolder folder;
    const auto source = folder.path() / "new";
    const auto target = folder.path() / "old";
    const std::string bytes = awkward_bytes();
    write_text(source, bytes);
    // Set with chmod because the mode of a newly created file is subject to the umask. Both
    // operations must hand this mode to the target along with the bytes.
    ASSERT_EQ(::chmod(source.c_str(), 0750), 0);
    write_text(target, "old contents");
    ASSERT_TRUE(c.move == Move::rename ? rename_replacing(source, target) : copy_file_replacing(source, target));
    EXPECT_EQ(read_text(target), bytes);
    EXPECT_EQ(permissions_of(target), 0750u);
    EXPECT_EQ(std::filesystem::exists(source), c.source_stays);
    EXPECT_EQ(list_folder(folder.path())->size(), c.source_stays ? 2u : 1u) << "no temporary is left";
  }
}

TEST(Files, a_copy_from_a_missing_source_leaves_the_target) {
  TempFolder folder;
  write_text(folder.path() / "target", "kept");
  const auto copied = copy_file_replacing(folder.path() / "missing", folder.path() / "target");
  ASSERT_FALSE(copied);
  EXPECT_EQ(copied.error().kind, FileErrorKind::not_found);
  EXPECT_EQ(read_text(folder.path() / "target"), "kept");
}

TEST(Files, a_copy_writes_through_no_link_and_keeps_a_file_named_like_its_temporary) {
  TempFolder folder;
  const auto outside = folder.path() / "outside";
  write_text(outside, "outside");
  write_text(folder.path() / "source", "new");
  write_text(folder.path() / "a.copying", "a neighbour");
  // A copy that opened the target's name plus ".copying" for writing would follow this link and
  // overwrite the file outside.
  std::filesystem::create_symlink(outside, folder.path() / "b.copying");
  ASSERT_TRUE(copy_file_replacing(folder.path() / "source", folder.path() / "a"));
  ASSERT_TRUE(copy_file_replacing(folder.path() / "source", folder.path() / "b"));
  EXPECT_EQ(read_text(folder.path() / "a"), "new");
  EXPECT_EQ(read_text(folder.path() / "b"), "new");
  EXPECT_EQ(read_text(folder.path() / "a.copying"), "a neighbour");
  EXPECT_EQ(read_text(outside), "outside");
  // The six are outside, source, a, b and the two planted ".copying" entries.
  EXPECT_EQ(list_folder(folder.path())->size(), 6u) << "no temporary is left";
}

TEST(Files, links_are_removed_and_moded_as_themselves_or_not_at_all) {
  TempFolder folder;
  const auto file = folder.path() / "file";
  write_text(file, "x");
  ASSERT_EQ(::chmod(file.c_str(), 0600), 0);
  const timespec times[2] = {{1'000, 0}, {1'000'000'000, 7}};
  ASSERT_EQ(::utimensat(AT_FDCWD, file.c_str(), times, 0), 0);
  std::filesystem::create_symlink("file", folder.path() / "link");

  // A plain chmod would follow the link and change the file. The call must fail instead and leave
  // the file at 0600.
  const auto moded_link = set_file_mode(folder.path() / "link", 0755);
  ASSERT_FALSE(moded_link);
  EXPECT_EQ(permissions_of(file), 0600u);
  ASSERT_TRUE(set_file_mode(file, 0755));
  EXPECT_EQ(permissions_of(file), 0755u);

  const auto followed = followed_file_metadata(folder.path() / "link");
  ASSERT_TRUE(followed);
  EXPECT_EQ(followed->kind, EntryKind::file);
  // The file holds one byte, while the link's own size would be 4, the length of the path "file"
  // stored in it.
  EXPECT_EQ(followed->size, 1u);
  EXPECT_EQ(followed->modified.time_since_epoch(), std::chrono::nanoseconds(1'000'000'000'000'000'007));

  ASSERT_TRUE(remove_file(folder.path() / "link"));
  EXPECT_EQ(read_text(file), "x");
  EXPECT_EQ(remove_file(folder.path() / "link").error().kind, FileErrorKind::not_found);
  ASSERT_TRUE(create_folder(folder.path() / "made"));
  // An existing folder is an error here, unlike with std::filesystem::create_directory, which
  // merely returns false for it.
  EXPECT_EQ(create_folder(folder.path() / "made").error().kind, FileErrorKind::already_exists);
}

TEST(Files, only_an_empty_folder_is_removed) {
  struct Case {
    std::string name;
    bool with_a_file;
    // No value means that the removal must succeed.
    std::optional<FileErrorKind> expected;
  };
  const std::vector<Case> cases = {
      {"empty", false, std::nullopt},
      {"holding a file", true, FileErrorKind::not_empty},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempFolder folder;
    const auto target = folder.path() / "folder";
    std::filesystem::create_directory(target);
    if (c.with_a_file) write_text(target / "file", "x");
    const auto removed = remove_empty_folder(target);
    EXPECT_EQ(removed.has_value(), !c.expected);
    if (c.expected) {
      EXPECT_EQ(removed.error().kind, *c.expected);
    }
    EXPECT_EQ(std::filesystem::exists(target), c.with_a_file);
  }
}

TEST(Files, an_own_file_for_writing_is_a_fresh_regular_file_whatever_held_its_name) {
  TempFolder folder;
  const auto root = folder.path();
  const auto outside = root / "outside";
  struct Case {
    std::string name;
    // Puts the case's obstacle at the path that is about to be opened.
    std::function<void(const std::filesystem::path&)> plant;
    std::optional<FileErrorKind> expected;
  };
  // Opening and truncating in place would go wrong in several of these: it writes through the
  // link, creates the missing file behind the dangling link, or empties the outside file through
  // its second name. The old name has to give way to a new file, and only a folder is refused.
  const std::vector<Case> cases = {
      {"nothing there", [](const auto&) {}, std::nullopt},
      {"an earlier file", [](const auto& path) { write_text(path, "earlier"); }, std::nullopt},
      {"a link to a file outside", [&](const auto& path) { std::filesystem::create_symlink(outside, path); },
       std::nullopt},
      {"a link to nothing", [&](const auto& path) { std::filesystem::create_symlink(root / "gone", path); },
       std::nullopt},
      {"a second name of a file outside", [&](const auto& path) { std::filesystem::create_hard_link(outside, path); },
       std::nullopt},
      {"a pipe with no reader, which would block a plain open",
       [](const auto& path) { ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0); }, std::nullopt},
      {"a folder", [](const auto& path) { std::filesystem::create_directory(path); }, FileErrorKind::is_a_folder},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Written anew for each case, so damage done in one can't carry over into the next.
    write_text(outside, "outside");
    const auto path = root / "d.part";
    c.plant(path);
    auto opened = open_own_file_for_writing(path);
    ASSERT_EQ(opened.has_value(), !c.expected);
    if (c.expected) {
      EXPECT_EQ(opened.error().kind, *c.expected);
      // The same path serves all cases, so each must clear it before the next one plants there.
      std::filesystem::remove_all(path);
      continue;
    }
    ASSERT_TRUE(write_all(*opened, "new"));
    // The result of closing is checked too, because some file systems report a failed write only
    // then.
    ASSERT_TRUE(opened->close());
    const auto metadata = file_metadata(path);
    ASSERT_TRUE(metadata);
    // file_metadata doesn't follow links, so this kind proves that the name itself is now a
    // regular file.
    EXPECT_EQ(metadata->kind, EntryKind::file);
    EXPECT_EQ(read_text(path), "new");
    EXPECT_EQ(read_text(outside), "outside");
    EXPECT_FALSE(std::filesystem::exists(root / "gone"));
    std::filesystem::remove(path);
  }
}

TEST(Files, a_regular_file_for_reading_is_opened_only_when_it_is_one) {
  TempFolder folder;
  const auto root = folder.path();
  write_text(root / "file", "bytes");
  std::filesystem::create_symlink("file", root / "link");
  ASSERT_EQ(::mkfifo((root / "pipe").c_str(), 0600), 0);
  std::filesystem::create_directory(root / "folder");
  struct Case {
    std::string name;
    std::string entry;
    std::optional<FileErrorKind> expected;
  };
  // A link is refused here even though it leads to a regular file, whereas read_regular_file above
  // accepts one.
  const std::vector<Case> cases = {
      {"a file", "file", std::nullopt},
      {"a link to it", "link", FileErrorKind::not_a_regular_file},
      {"a pipe with no writer", "pipe", FileErrorKind::not_a_regular_file},
      {"a folder", "folder", FileErrorKind::not_a_regular_file},
      {"nothing there", "missing", FileErrorKind::not_found},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto opened = open_regular_file_for_reading(root / c.entry);
    ASSERT_EQ(opened.has_value(), !c.expected);
    if (c.expected) {
      EXPECT_EQ(opened.error().kind, *c.expected);
      EXPECT_EQ(opened.error().path, root / c.entry);
    }
  }
}

TEST(Files, the_file_system_under_a_folder_is_synced) {
  TempFolder folder;
  // The path only selects the file system to sync; a missing path selects none and gives an error.
  EXPECT_TRUE(sync_file_system(folder.path()));
  EXPECT_EQ(sync_file_system(folder.path() / "missing").error().kind, FileErrorKind::not_found);
}

}  // namespace
}  // namespace tarrow
