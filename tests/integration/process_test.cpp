/*
 * Checks the process helpers on Linux. start_detached_process must pass arguments unchanged,
 * report start failures by errno, and leave no child behind. find_program must search the
 * program's own folder and then PATH, passing over non-executables, folders and the current
 * folder. run_process must return exit statuses, giving 128 plus the signal number for a killed
 * child. The running program's path and id must be readable. Children are counted from
 * /proc/<pid>/stat, matching each process whose parent id is this test's.
 */
#include "platform/process.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "support/temp_folder.hpp"

namespace {

using pelmora::platform::find_program;
using pelmora::testing::TempFolder;
using pelmora::testing::wait_for_file;
using pelmora::testing::write_script;

// Processes whose parent is this one, from /proc.
std::vector<std::string> children_of_this_process() {
  // Lists each child as "pid state", so a zombie would appear with state Z and fail an empty
  // comparison.
  std::vector<std::string> children;
  const std::string self = std::to_string(::getpid());
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    const std::string name = entry.path().filename().string();
    // Only numeric entries under /proc are processes.
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream in(entry.path() / "stat");
    std::string stat;
    std::getline(in, stat);
    // "pid (comm) state ppid ...": comm may hold spaces, so read after its last ')'.
    const std::size_t close = stat.rfind(')');
    // A process that ends between listing and reading leaves no readable line, which is then
    // skipped.
    if (close == std::string::npos) continue;
    std::istringstream rest(stat.substr(close + 1));
    std::string state;
    std::string ppid;
    // After ')' come the state and then the parent id. For example, " S 1234 ..." gives state S
    // and ppid 1234.
    rest >> state >> ppid;
    if (ppid == self) children.push_back(name + " " + state);
  }
  return children;
}

// Writes the argument count and each argument on its own line to record.part, then renames it to
// record once complete.
std::string recorder(const std::filesystem::path& record) {
  return "printf '%s\\n' \"$#\" \"$@\" > '" + record.string() + ".part' && mv '" + record.string() + ".part' '" +
         record.string() + "'";
}

TEST(StartDetachedProcess, PassesArgumentsUnchangedAndLeavesNoChildBehind) {
  TempFolder folder;
  const auto program = folder.path() / "recorder";
  const auto record = folder.path() / "record";
  write_script(program, recorder(record));

  // A space, a quote and an empty string each test that no argument is split, unquoted or dropped.
  // The four arguments give a count of 4.
  ASSERT_TRUE(pelmora::platform::start_detached_process(program.string(), {"a b", "it's", "", "-x"}));
  // The program is no child of ours even while it runs, so it can never become our zombie.
  EXPECT_EQ(children_of_this_process(), std::vector<std::string>{});
  // The empty argument shows as its own empty line between "it's" and "-x".
  EXPECT_EQ(wait_for_file(record), "4\na b\nit's\n\n-x\n");
  // There are still no children after the program finished, so it never had to be reaped here.
  EXPECT_EQ(children_of_this_process(), std::vector<std::string>{});
}

TEST(StartDetachedProcess, ReportsProgramsThatCannotStart) {
  TempFolder folder;
  const auto not_executable = folder.path() / "plain";
  pelmora::testing::write_file(not_executable, "#!/bin/sh\n");
  const auto not_a_program = folder.path() / "garbage";
  pelmora::testing::write_file(not_a_program, "no interpreter line");
  // owner_all makes the file executable, so exec fails for lack of an interpreter line rather than
  // for permission, giving ENOEXEC.
  std::filesystem::permissions(not_a_program, std::filesystem::perms::owner_all);

  const struct {
    std::string program;
    int error_number;
  } cases[] = {
      {"pelmora-no-such-program", ENOENT},
      {(folder.path() / "missing").string(), ENOENT},
      {not_executable.string(), EACCES},
      {not_a_program.string(), ENOEXEC},  // reported back by the child after exec failed
  };
  // Every case must fail to start, and its errno must match: ENOENT for a name not on PATH or a
  // missing path, EACCES for a file without execute permission.
  for (const auto& c : cases) {
    const auto started = pelmora::platform::start_detached_process(c.program, {});
    ASSERT_FALSE(started) << c.program;
    EXPECT_EQ(started.error().code.value(), c.error_number) << c.program;
  }
  EXPECT_EQ(children_of_this_process(), std::vector<std::string>{});
}

TEST(FindProgram, LooksInOwnFolderThenPathAndNeverInCurrentFolder) {
  TempFolder folder;
  const auto own = folder.path() / "own";
  const auto first = folder.path() / "first";
  const auto second = folder.path() / "second";
  for (const auto& dir : {own, first, second}) std::filesystem::create_directory(dir);
  write_script(own / "both", "");
  write_script(second / "both", "");
  write_script(second / "later", "");
  pelmora::testing::write_file(first / "later", "not executable");
  std::filesystem::create_directory(first / "folder");
  write_script(folder.path() / "here", "");

  // The '::' leaves an empty entry between first and second, which must not be read as the current
  // folder.
  const std::string path = first.string() + "::" + second.string();
  const auto previous = std::filesystem::current_path();
  // Moves into the folder holding "here", so a lookup that consulted the current folder would find
  // it. The previous folder is restored at the end.
  std::filesystem::current_path(folder.path());
  const struct {
    std::string program;
    std::filesystem::path expected;  // empty: not found
  } cases[] = {
      {"both", own / "both"},
      {"later", second / "later"},  // a non-executable match earlier on PATH is passed over
      {"folder", {}},               // a folder is no program
      {"here", {}},                 // the empty PATH entry does not mean the current folder
      {"./here", "./here"},         // a name with a slash is taken as it is
      {"", {}},
  };
  for (const auto& c : cases) {
    // own is searched before path, so "both" resolves to own even though second holds one too.
    const auto found = find_program(c.program, own, path);
    if (c.expected.empty()) {
      EXPECT_FALSE(found) << c.program;
    } else {
      EXPECT_EQ(found.value_or("<none>"), c.expected) << c.program;
    }
  }
  // When the only match is not executable, the error is EACCES rather than ENOENT.
  EXPECT_EQ(find_program("later", own, first.string()).error().code.value(), EACCES);
  EXPECT_EQ(find_program("none", own, path).error().code.value(), ENOENT);
  std::filesystem::current_path(previous);
}

TEST(RunProcess, GivesTheExitStatus) {
  EXPECT_EQ(pelmora::platform::run_process("sh", {"-c", "exit 0"}), 0);
  EXPECT_EQ(pelmora::platform::run_process("sh", {"-c", "exit 3"}), 3);
  // A shell killed by signal 9 is reported as 128 + 9 = 137.
  EXPECT_EQ(pelmora::platform::run_process("sh", {"-c", "kill -9 $$"}), 128 + 9);
  // A program that cannot start yields an error, not a status.
  EXPECT_FALSE(pelmora::platform::run_process("pelmora-no-such-program", {}));
  EXPECT_EQ(children_of_this_process(), std::vector<std::string>{});
}

TEST(RunningProgram, KnowsItsPathAndId) {
  const auto path = pelmora::platform::current_executable_path();
  ASSERT_TRUE(path);
  EXPECT_TRUE(path->is_absolute());
  // Compares the test binary's own file name, so the path names the executable and not its folder.
  EXPECT_EQ(path->filename(), "process_test");
  EXPECT_EQ(pelmora::platform::current_process_id(), static_cast<std::uint32_t>(::getpid()));
}

}  // namespace
