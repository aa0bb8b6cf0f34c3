/*
 * Runs the start-up sequence through run_with, using seams that build a MemoryBackend, and checks
 * each way it can end. A normal run reaches the event loop and ends with the exit code asked for.
 * Exit code 101 with a fixed message follows when the configuration thread, the shell, the window
 * or the tray fails. Failures are injected through StartupSeams fields and
 * MemoryBackend::Failures, and the death tests run the sequence in a child process. The remaining
 * tests pin the start-up constants, the thread's stack size and the Builder's rules for managed
 * values and plugins.
 */
#include <gtest/gtest.h>

#include <string>

#include "config/build_app_context.hpp"
#include "config/program_assets.hpp"
#include "host/startup.hpp"
#include "platform/fatal.hpp"
#include "services/background_state.hpp"
#include "shell/app.hpp"
#include "shell/memory/memory_backend.hpp"
#include "shell/notification_plugin.hpp"

namespace pelmora::host {
namespace {

using shell::MemoryBackend;

// Each backend built gets the same failures and, when a script is given, runs it once the event
// loop is ready.
StartupSeams memory_seams(MemoryBackend::Failures failures = {}, std::function<void(MemoryBackend&)> script = {}) {
  StartupSeams seams;
  seams.make_backend = [failures, script] {
    auto backend = std::make_unique<MemoryBackend>(failures);
    if (script) backend->after_ready(script);
    return backend;
  };
  return seams;
}

// Takes a pointer to one optional string field of Failures, so a test can make one named step fail
// with the given reason.
MemoryBackend::Failures failing(std::optional<std::string> MemoryBackend::Failures::*step, std::string why) {
  MemoryBackend::Failures failures;
  failures.*step = std::move(why);
  return failures;
}

class StartupDeathTest : public ::testing::Test {
 protected:
  // The threadsafe style re-runs the test binary for the death test's child rather than forking
  // the current process with its threads.
  void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
};

TEST_F(StartupDeathTest, RunsToTheEventLoopAndEndsWithTheRequestedCode) {
  // The script runs once the loop is ready: the window exists, setup has built the tray.
  EXPECT_EXIT(
      run_with(memory_seams({},
                            [](MemoryBackend& backend) {
                              const auto journal = backend.journal();
                              const std::vector<std::string> expected = {"initialise", "window main", "tray", "ready"};
                              // A mismatch ends the process with 3 or 4, so it shows as an exit
                              // code other than the 7 the script asks for.
                              if (journal != expected) platform::end_process(3);
                              if (backend.tray_icons().size() != 1) platform::end_process(4);
                              backend.request_exit(7);
                            })),
      ::testing::ExitedWithCode(7), "");
}

TEST_F(StartupDeathTest, ThreadThatCannotStartStopsWith101) {
  StartupSeams seams = memory_seams();
  seams.start_thread = [](std::string, std::size_t,
                          std::function<void()>) -> std::expected<platform::StartedThread, std::string> {
    return std::unexpected("Resource temporarily unavailable");
  };
  // The failing seam's text follows the stack-size message, which names the 8 MiB stack.
  EXPECT_EXIT(run_with(seams), ::testing::ExitedWithCode(101),
              "unable to create thread with 8MiB stack: Resource temporarily unavailable");
}

TEST_F(StartupDeathTest, FatalStopWhileBuildingTheConfigurationReportsThenWritesTheFixedLine) {
  StartupSeams seams = memory_seams();
  seams.build_context = [](shell::AssetTable) -> shell::AppContext { platform::fatal_stop("bad compiled-in text"); };
  // The $ makes the fixed line the last output, after the line reporting the thread name and the
  // fatal text.
  EXPECT_EXIT(run_with(seams), ::testing::ExitedWithCode(101),
              "thread 'generating the shell app context' stopped: bad compiled-in text\n"
              "the shell's configuration context failed to be created\n$");
}

TEST_F(StartupDeathTest, ShellThatCannotBuildStopsWith101) {
  EXPECT_EXIT(run_with(memory_seams(failing(&MemoryBackend::Failures::initialise, "no display"))),
              ::testing::ExitedWithCode(101), "error while running Pelmora: no display");
}

TEST_F(StartupDeathTest, FailingWindowOrSetupStopsWith101) {
  EXPECT_EXIT(run_with(memory_seams(failing(&MemoryBackend::Failures::create_window, "window refused"))),
              ::testing::ExitedWithCode(101), "Failed to setup app: window refused");
  EXPECT_EXIT(run_with(memory_seams(failing(&MemoryBackend::Failures::create_tray_icon, "no tray"))),
              ::testing::ExitedWithCode(101), "Failed to setup app: no tray");
}

TEST(StartupConstants, ThreadNameAndFixedLineHaveTheirLengths) {
  EXPECT_EQ(std::string(kConfigurationThreadName).size(), 32u);
  EXPECT_EQ(std::string(kConfigurationFailedLine).size(), 55u);
  // 8388608 is 8 × 1024 × 1024, the 8 MiB that the thread failure message names.
  EXPECT_EQ(kConfigurationStackSize, 8388608u);
}

TEST(StartupThread, RunsOnItsOwnStackOfTheAskedSize) {
  std::size_t stack_size = 0;
  auto thread = platform::start_thread("probe", kConfigurationStackSize, [&] {
    pthread_attr_t attributes;
    // pthread_getattr_np reads the attributes of the running thread, so the size is measured from
    // inside the started thread.
    pthread_getattr_np(pthread_self(), &attributes);
    pthread_attr_getstacksize(&attributes, &stack_size);
    pthread_attr_destroy(&attributes);
  });
  ASSERT_TRUE(thread.has_value());
  EXPECT_TRUE(thread->join());
  // The check is at least, not equal, because the stack read back may be larger than the size
  // asked for.
  EXPECT_GE(stack_size, kConfigurationStackSize);
}

class BuilderDeathTest : public StartupDeathTest {};

TEST_F(BuilderDeathTest, ASecondValueOfOneTypeIsRefused) {
  shell::Builder builder;
  builder.manage(std::make_shared<services::BackgroundState>());
  // A second shared value of the same type stops the process with 101 and an "already managed"
  // message rather than replacing the first.
  EXPECT_EXIT(builder.manage(std::make_shared<services::BackgroundState>()), ::testing::ExitedWithCode(101),
              "already managed");
}

TEST(Builder, PluginsAreInitialisedBeforeTheLoopAndALaterOneReplacesAnEarlierOne) {
  std::vector<std::string> initialised;
  shell::Builder builder;
  builder.plugin({"notification", [&](const shell::AppHandle&) -> std::expected<void, shell::Error> {
                    initialised.push_back("first");
                    return {};
                  }});
  builder.plugin({"other", [&](const shell::AppHandle&) -> std::expected<void, shell::Error> {
                    initialised.push_back("other");
                    return {};
                  }});
  // The earlier plugin named "notification" is replaced, so "first" never runs while "other" does.
  builder.plugin(shell::notification_plugin());
  bool notifier_in_setup = false;
  builder.setup([&](const shell::AppHandle& app) -> std::expected<void, shell::Error> {
    notifier_in_setup = app.notifier() != nullptr;
    // Asking to exit from setup lets run_until_exit return 0 at once.
    app.exit(0);
    return {};
  });
  auto app = builder.build(config::build_app_context(config::program_assets()), std::make_unique<MemoryBackend>());
  ASSERT_TRUE(app.has_value());
  // Plugin initialisers have already run by the time build returns, before the loop starts.
  EXPECT_EQ(initialised, std::vector<std::string>{"other"});
  EXPECT_EQ(app->run_until_exit(), 0);
  EXPECT_TRUE(notifier_in_setup);
}

TEST(Builder, APluginThatFailsMakesTheBuildFail) {
  shell::Builder builder;
  builder.plugin(shell::notification_plugin());
  MemoryBackend::Failures failures;
  // The memory backend reports no notification service, so the notification plugin's initialiser
  // fails and build returns the error instead of an app.
  failures.notification_service_missing = true;
  auto app =
      builder.build(config::build_app_context(config::program_assets()), std::make_unique<MemoryBackend>(failures));
  ASSERT_FALSE(app.has_value());
  EXPECT_NE(app.error().description.find("notification"), std::string::npos);
}

}  // namespace
}  // namespace pelmora::host
