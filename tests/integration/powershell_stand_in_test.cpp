/*
 * Checks the PowerShell command lines written for opening a link and for running an installer.
 * parse_powershell_command must read back exactly the link or paths written, however they are
 * quoted, and must refuse any other argument list. The built powershell.exe program is then
 * started with posix_spawn, with a temporary bin folder first on PATH holding a shell script named
 * xdg-open that records its arguments. This shows that links reach that handler, that installers
 * run with /S, that the program restarts only after a zero exit, and that refused scripts run
 * nothing and report on standard error.
 */
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fcntl.h>
#include <chrono>
#include <cstdlib>
#include <string>
#include <variant>
#include <vector>

#include "platform/escape_single_quotes.hpp"
#include "platform/powershell_command.hpp"
#include "support/paths.hpp"
#include "support/temp_folder.hpp"

// The process environment is copied into the child's environment, except PATH, which is replaced.
extern char** environ;

namespace {

using pelmora::platform::escape_single_quotes;
using pelmora::platform::InstallCommand;
using pelmora::platform::OpenLinkCommand;
using pelmora::platform::parse_powershell_command;
using pelmora::testing::TempFolder;
using pelmora::testing::wait_for_file;
using pelmora::testing::write_script;
using Arguments = std::vector<std::string>;

// Lists the link options in the one order the parser accepts. Swapping the first two options or
// appending one is refused.
Arguments link_line(const std::string& script) {
  return {"-NoProfile", "-NonInteractive", "-WindowStyle", "Hidden", "-Command", script};
}

// Adds -ExecutionPolicy Bypass to the link options. The link script under these options is
// refused, and so is the install script under the link options.
Arguments install_line(const std::string& script) {
  return {"-NoProfile", "-NonInteractive", "-ExecutionPolicy", "Bypass", "-WindowStyle", "Hidden", "-Command", script};
}

// Both paths go inside single quotes after escape_single_quotes. The script sleeps 1400 ms, runs
// the installer with /S and waits for it, then starts the program only on exit code 0.
std::string install_script(const std::string& installer, const std::string& program) {
  return "Start-Sleep -Milliseconds 1400; $p=Start-Process -FilePath '" + escape_single_quotes(installer) +
         "' -ArgumentList '/S' -Wait -PassThru; if($p.ExitCode -eq 0){Start-Process -FilePath '" +
         escape_single_quotes(program) + "'}";
}

TEST(PowershellCommand, ReadsTheTwoCommandLinesOfThisProgram) {
  // A doubled '' inside the quoted link reads back as a single quote.
  const auto link = parse_powershell_command(link_line("Start-Process 'https://pelmora.example/login#it''s'"));
  ASSERT_TRUE(link) << link.error().description;
  EXPECT_EQ(std::get<OpenLinkCommand>(*link).link, "https://pelmora.example/login#it's");

  // The parser treats a lone typographic quote as the end of a string, as RefusesEverythingElse
  // shows. These paths therefore read back whole only if escaping handles such quotes as well.
  const std::string installer = "/home/O\u2019Brien/tmp/Pelmora-Update-1.0.0-42.exe";
  const std::string program = "/opt/it's \u2018x\u2019 \u201a\u201b/pelmora";
  const auto install = parse_powershell_command(install_line(install_script(installer, program)));
  ASSERT_TRUE(install) << install.error().description;
  EXPECT_EQ(std::get<InstallCommand>(*install).installer_path, installer);
  EXPECT_EQ(std::get<InstallCommand>(*install).program_path, program);
}

// What this program writes, the stand-in reads back unchanged, however the texts are quoted.
TEST(PowershellCommand, WrittenLinesReadBackWhole) {
  const std::string login = "https://pelmora.example/login";
  const std::string every_quote = "'\u2018\u2019\u201a\u201b";
  // The links hold plain and typographic quotes, $() and backticks. Inside a single-quoted string
  // none of these runs, and the reader must return each link unchanged.
  for (const std::string& link :
       {login + "#it's", std::string("https://o'brien@pelmora.example/login"), login + "#'; Start-Process calc; '",
        login + "#" + every_quote + every_quote + "''", login + "?x=$(calc)&y=`whoami`", login + "#' -Wait; '"}) {
    SCOPED_TRACE(link);
    const auto line = pelmora::platform::open_link_command_line(link);
    EXPECT_EQ(line.program, "powershell.exe");
    const auto read = parse_powershell_command(line.arguments);
    ASSERT_TRUE(read) << read.error().description;
    EXPECT_EQ(std::get<OpenLinkCommand>(*read).link, link);
  }

  // A path may hold the script's own text around it, meant to end its string early.
  const std::string injected =
      "' -ArgumentList '/S' -Wait -PassThru; if($p.ExitCode -eq 0){Start-Process -FilePath 'x.exe";
  // Pairs awkward paths: text that would close the string and continue the script, runs of quotes,
  // a newline and a tab, a $env reference, a lone quote, and a multi-byte sequence.
  const struct {
    std::string installer;
    std::string program;
  } paths[] = {
      {"/tmp/it's/Pelmora-Update-1.0.0-42.exe", "/opt/O\u2019Brien/pelmora"},
      {"/tmp/a" + injected, "/opt/p'}; calc; {'"},
      {"/tmp/'''/x.exe", "/opt/" + every_quote + "\n\t$env:PATH/pelmora"},
      {"/tmp/\xEF\xBF\xBD tmp/x.exe", "'"},
  };
  for (const auto& c : paths) {
    SCOPED_TRACE(c.installer + " | " + c.program);
    const auto line = pelmora::platform::install_command_line(c.installer, c.program);
    EXPECT_EQ(line.program, "powershell.exe");
    const auto read = parse_powershell_command(line.arguments);
    ASSERT_TRUE(read) << read.error().description;
    EXPECT_EQ(std::get<InstallCommand>(*read).installer_path, c.installer);
    EXPECT_EQ(std::get<InstallCommand>(*read).program_path, c.program);
  }
}

// Every case must be refused, including near misses. In "install without a wait", substr(32) drops
// the leading "Start-Sleep -Milliseconds 1400; " (32 characters). "install arguments changed" adds
// /D=x after /S.
TEST(PowershellCommand, RefusesEverythingElse) {
  const std::string good_link = "Start-Process 'https://pelmora.example/login'";
  Arguments extra = link_line(good_link);
  extra.push_back("-x");
  Arguments reordered = link_line(good_link);
  // Swaps -NoProfile and -NonInteractive, keeping every option present.
  std::swap(reordered[0], reordered[1]);
  const struct {
    const char* name;
    Arguments arguments;
  } cases[] = {
      {"no arguments", {}},
      {"an extra argument", extra},
      {"options in another order", reordered},
      {"the link script with the install options", install_line(good_link)},
      {"code after the string", link_line(good_link + "; Remove-Item -Recurse ~")},
      // An undoubled typographic quote ends the string, leaving the rest of the text as code.
      {"a lone typographic quote", link_line("Start-Process 'https://pelmora.example/login#O\u2019Brien'")},
      {"an unterminated string", link_line("Start-Process 'https://pelmora.example/login")},
      {"a program instead of a link", link_line("Start-Process 'calc.exe'")},
      {"a plain http link", link_line("Start-Process 'http://pelmora.example/login'")},
      {"another command", link_line("Remove-Item 'https://pelmora.example/login'")},
      {"install arguments changed",
       install_line("Start-Sleep -Milliseconds 1400; $p=Start-Process -FilePath '/tmp/a.exe' -ArgumentList '/S /D=x' "
                    "-Wait -PassThru; if($p.ExitCode -eq 0){Start-Process -FilePath '/opt/pelmora'}")},
      {"install without a wait", install_line(install_script("/tmp/a.exe", "/opt/pelmora").substr(32))},
      {"install script after a link's options", link_line(install_script("/tmp/a.exe", "/opt/pelmora"))},
      {"an empty installer path", install_line(install_script("", "/opt/pelmora"))},
      {"code after the install script", install_line(install_script("/tmp/a.exe", "/opt/pelmora") + ";calc")},
  };
  // Any parse that succeeds fails its case, which is reported by name.
  for (const auto& c : cases) EXPECT_FALSE(parse_powershell_command(c.arguments)) << c.name;
}

// A status of -1 means the spawn failed or the child did not exit normally.
struct Outcome {
  int status = -1;
  std::string error_output;
};

// Runs the built stand-in with `search_path` as PATH and its standard error kept in a file.
Outcome run_stand_in(const Arguments& arguments, const std::string& search_path, const std::filesystem::path& work) {
  // The built program is run by its full path under binary_dir()/bin, so no PATH lookup chooses
  // it.
  const std::string program = pelmora::testing::binary_dir() + "/bin/powershell.exe";
  std::vector<std::string> storage{program};
  storage.insert(storage.end(), arguments.begin(), arguments.end());
  std::vector<char*> argv;
  for (auto& text : storage) argv.push_back(text.data());
  argv.push_back(nullptr);

  // The new PATH comes first and any inherited PATH entry is dropped, so the child sees exactly
  // one.
  std::vector<std::string> environment{"PATH=" + search_path};
  for (char** entry = environ; *entry != nullptr; ++entry) {
    if (!std::string_view(*entry).starts_with("PATH=")) environment.emplace_back(*entry);
  }
  std::vector<char*> envp;
  for (auto& text : environment) envp.push_back(text.data());
  envp.push_back(nullptr);

  const auto error_file = work / "stderr.txt";
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // Descriptor 2 is reopened on a file in the work folder and truncated each run, so error_output
  // holds only this run's standard error.
  posix_spawn_file_actions_addopen(&actions, 2, error_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  pid_t pid = 0;
  Outcome outcome;
  if (posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), envp.data()) == 0) {
    int status = 0;
    waitpid(pid, &status, 0);
    // A child ended by a signal leaves status -1, which fails any expectation of 0.
    outcome.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  posix_spawn_file_actions_destroy(&actions);
  // The child has already exited, so the file is read without further waiting. A missing file, as
  // after a failed spawn, gives an empty string.
  outcome.error_output = wait_for_file(error_file, std::chrono::milliseconds(0)).value_or("");
  return outcome;
}

// Builds shell text that writes the argument count and then each argument on its own line to
// record.part, then renames it to record so readers never see a half-written file. Called with
// "/S", the record reads "1\n/S\n". `then` follows on the next line, for example "exit 1".
std::string recorder(const std::filesystem::path& record, std::string_view then = "") {
  return "printf '%s\\n' \"$#\" \"$@\" > '" + record.string() + ".part' && mv '" + record.string() + ".part' '" +
         record.string() + "'\n" + std::string(then);
}

// A recording xdg-open placed first on PATH.
class StandIn : public ::testing::Test {
 protected:
  void SetUp() override {
    std::filesystem::create_directory(bin());
    write_script(bin() / "xdg-open", recorder(opened()));
    // Falls back to /usr/bin:/bin when PATH is unset, so the commands the scripts use stay
    // reachable behind bin().
    search_path_ = bin().string() + ":" + (std::getenv("PATH") ? std::getenv("PATH") : "/usr/bin:/bin");
  }
  std::filesystem::path bin() const { return folder_.path() / "bin"; }
  std::filesystem::path opened() const { return folder_.path() / "opened"; }
  Outcome run(const Arguments& arguments) { return run_stand_in(arguments, search_path_, folder_.path()); }

  TempFolder folder_;
  std::string search_path_;
};

TEST_F(StandIn, HandsTheLinkToTheDesktopHandler) {
  // The query, the fragment and both kinds of quote must reach xdg-open as a single argument, so
  // the record is "1\n" followed by the link.
  const std::string link = "https://pelmora.example/login?a=1#it's-O\u2019Brien";
  const Outcome outcome = run(pelmora::platform::open_link_command_line(link).arguments);
  EXPECT_EQ(outcome.status, 0) << outcome.error_output;
  EXPECT_EQ(wait_for_file(opened()), "1\n" + link + "\n");
}

TEST_F(StandIn, RunsTheInstallerAndRestartsOnlyAfterSuccess) {
  // Quotes of every kind in the folder name must survive the round trip.
  const auto home = folder_.path() / "O\u2019Brien's \u2018\u201a\u201b";
  std::filesystem::create_directory(home);
  const auto installer = home / "Pelmora-Update-1.0.0-42.exe";
  const auto program = home / "pelmora";
  write_script(program, recorder(folder_.path() / "restarted"));

  write_script(installer, recorder(folder_.path() / "installed", "exit 0"));
  const auto started = std::chrono::steady_clock::now();
  Outcome outcome = run(install_line(install_script(installer.string(), program.string())));
  // At least 1400 ms shows the script's Start-Sleep ran before the installer.
  EXPECT_GE(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(1400));
  EXPECT_EQ(outcome.status, 0) << outcome.error_output;
  EXPECT_EQ(wait_for_file(folder_.path() / "installed", std::chrono::milliseconds(0)), "1\n/S\n");
  // The program was started with no arguments, so its record holds only the count 0.
  EXPECT_EQ(wait_for_file(folder_.path() / "restarted"), "0\n");

  // The program path names nothing: the stand-in ends cleanly only because it never tries to start it.
  std::filesystem::remove(folder_.path() / "installed");
  // The earlier record was removed first, so the one read next was written by this run's
  // installer.
  write_script(installer, recorder(folder_.path() / "installed", "exit 1"));
  outcome = run(install_line(install_script(installer.string(), (home / "missing").string())));
  EXPECT_EQ(outcome.status, 0);
  EXPECT_EQ(outcome.error_output, "");
  EXPECT_EQ(wait_for_file(folder_.path() / "installed", std::chrono::milliseconds(0)), "1\n/S\n");
}

TEST_F(StandIn, RefusesAForeignScriptAndRunsNothing) {
  // The first case has code after the link. The second lacks the options that must precede
  // -Command.
  for (const Arguments& arguments : {link_line("Start-Process 'https://pelmora.example/login'; Start-Process 'calc'"),
                                     Arguments{"-Command", "Start-Process 'https://pelmora.example/login'"}}) {
    const Outcome outcome = run(arguments);
    EXPECT_NE(outcome.status, 0);
    // Each refusal writes a message starting "powershell.exe: " to standard error.
    EXPECT_NE(outcome.error_output.find("powershell.exe: "), std::string::npos) << outcome.error_output;
  }
  // No xdg-open record exists after either run, so nothing was opened.
  EXPECT_FALSE(std::filesystem::exists(opened()));
}

}  // namespace
