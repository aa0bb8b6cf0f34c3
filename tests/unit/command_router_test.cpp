/*
 * Exercises the host command router against a real shell app built from the program's context and
 * assets over the in-memory backend. Each test builds requests through call(), which attaches a
 * reply channel that records how often it was answered, whether the answer was a success, and its
 * JSON text. The tests cover the fixed version answer, names the router declines so the shell can
 * handle them, argument and rule errors of the external-open command, a registration refused for
 * missing state, and long commands whose worker cannot start.
 */
#include <gtest/gtest.h>

#include <memory>
#include <optional>

#include "config/build_app_context.hpp"
#include "config/program_assets.hpp"
#include "host/command_router.hpp"
#include "platform/tasks.hpp"
#include "shell/app.hpp"
#include "shell/command.hpp"
#include "shell/memory/memory_backend.hpp"

namespace pelmora::host {
namespace {

// count shows whether a request was answered exactly once or not at all; ok and json hold the last
// answer.
struct Answer {
  int count = 0;
  bool ok = false;
  std::string json;
};

class CommandRouterTest : public ::testing::Test {
 protected:
  // ASSERT stops the test when the build fails, leaving app_ empty, so call() is never reached
  // without an app.
  void SetUp() override {
    auto built = shell::Builder().build(config::build_app_context(config::program_assets()),
                                        std::make_unique<shell::MemoryBackend>());
    ASSERT_TRUE(built.has_value());
    app_.emplace(built->handle());
  }

  // Each call replaces answer_ with a fresh record, so checks only see the reply to the latest
  // request. The lambda holds its own shared_ptr, so the record stays valid for as long as the
  // channel exists.
  shell::CommandRequest call(std::string command, nlohmann::json payload) {
    answer_ = std::make_shared<Answer>();
    return shell::CommandRequest(std::move(command), std::move(payload), *app_, "main",
                                 shell::ReplyChannel([answer = answer_](bool ok, std::string json) {
                                   ++answer->count;
                                   answer->ok = ok;
                                   answer->json = std::move(json);
                                 }));
  }

  std::shared_ptr<Answer> answer_;
  // Kept in an optional because the handle is only obtained in SetUp, after the fixture has been
  // constructed.
  std::optional<shell::AppHandle> app_;
};

// The payload ranges over null, an empty object, a bare string and an object with unrelated keys.
// Each gets exactly one successful answer carrying the version as a JSON string.
TEST_F(CommandRouterTest, AppVersionAnswersTheFixedTextWhateverThePayload) {
  for (const nlohmann::json& payload : {nlohmann::json(), nlohmann::json::object(), nlohmann::json("x"),
                                        nlohmann::json{{"unexpected", 1}, {"url", "https://x/"}}}) {
    EXPECT_TRUE(handle_command(call("pelmora_app_version", payload)));
    EXPECT_EQ(answer_->count, 1);
    EXPECT_TRUE(answer_->ok);
    EXPECT_EQ(answer_->json, "\"1.0.0\"");
  }
}

// The near misses differ by letter case, a trailing space, a missing or extra character, or a
// digit in place of a letter. An empty name and a plugin: command are declined as well:
// handle_command returns false and leaves the reply unanswered.
TEST_F(CommandRouterTest, NamesThatAreNoneOfTheFourAreLeftForTheShell) {
  for (const char* name : {"Pelmora_app_version", "pelmora_app_version ", "pelmora_app_versio", "PELMORA_OPEN_EXTERNAL",
                           "pelmora_install_windows_updates", "pelmora_register_backgrounD", "", "plugin:app|version",
                           "pelmora_open_externa1"}) {
    auto request = call(name, nlohmann::json::object());
    EXPECT_FALSE(handle_command(std::move(request))) << name;
    // Untouched: the shell can still answer it.
    EXPECT_EQ(answer_->count, 0) << name;
    EXPECT_FALSE(request.reply().answered()) << name;
  }
}

// A missing url, a number, null and an array payload all fail while the arguments are read, so the
// message is the shell's invalid-argument text rather than a service code. handle_command still
// returns true because it did answer.
TEST_F(CommandRouterTest, OpenExternalArgumentErrorsAreTheShellsOwn) {
  const nlohmann::json payloads[] = {nlohmann::json::object(), nlohmann::json{{"url", 5}},
                                     nlohmann::json{{"url", nullptr}}, nlohmann::json::array({"https://x/login"})};
  for (const auto& payload : payloads) {
    EXPECT_TRUE(handle_command(call("pelmora_open_external", payload)));
    EXPECT_EQ(answer_->count, 1) << payload;
    EXPECT_FALSE(answer_->ok) << payload;
    EXPECT_NE(answer_->json.find("invalid argument \\\"url\\\" of command pelmora_open_external"), std::string::npos)
        << answer_->json;
  }
}

// A string that does not parse gives INVALID_EXTERNAL_URL. An address that parses but uses plain
// http fails the allow rule instead. Codes travel as JSON strings, hence the quotes.
TEST_F(CommandRouterTest, OpenExternalFailuresAnswerTheBareCodeAsAJsonString) {
  EXPECT_TRUE(handle_command(call("pelmora_open_external", {{"url", "not an address"}})));
  EXPECT_EQ(answer_->json, "\"INVALID_EXTERNAL_URL\"");
  EXPECT_FALSE(answer_->ok);
  EXPECT_TRUE(handle_command(call("pelmora_open_external", {{"url", "http://pelmora.example/login"}})));
  EXPECT_EQ(answer_->json, "\"EXTERNAL_URL_NOT_ALLOWED\"");
}

// The shared state is the registration's first parameter: without it no argument is read.
TEST_F(CommandRouterTest, RegistrationWithoutTheSharedStateIsRefusedBeforeItsArguments) {
  // register_background_task is called directly, without the router. The app from SetUp manages no
  // BackgroundState, so the request is refused with the state error, even though the numeric token
  // would otherwise be an argument error.
  register_background_task(call("pelmora_register_background", nlohmann::json{{"token", 5}}));
  EXPECT_EQ(answer_->count, 1);
  EXPECT_FALSE(answer_->ok);
  EXPECT_EQ(answer_->json, "\"state not managed: BackgroundState\"");
}

// The shell's generic "ended without an answer" would tell the page nothing about the command.
TEST_F(CommandRouterTest, ALongCommandNoThreadCanTakeIsAnsweredAtOnceWithItsOwnCode) {
  // starts counts attempts to get a worker; returning nullopt makes every attempt fail.
  int starts = 0;
  CommandSeams seams;
  seams.start_worker = [&starts]() -> std::optional<platform::Worker> {
    ++starts;
    return std::nullopt;
  };
  // The handler is built from these seams, so both cases below go through the failing
  // start_worker.
  const shell::CommandHandler handler = command_handler(std::move(seams));
  struct Case {
    const char* command;
    nlohmann::json payload;
    const char* answer;
  };
  // Both payloads are well formed, including a 64-character sha256, so validation passes and each
  // request gets as far as starting a worker. The answer is then the command's own failure code.
  const Case cases[] = {
      {"pelmora_register_background", {{"token", "t"}, {"installationId", "i"}}, "\"NATIVE_REGISTER_FAILED\""},
      {"pelmora_install_windows_update",
       {{"url", "https://pelmora.example/downloads/a.exe"}, {"sha256", std::string(64, 'a')}},
       "\"UPDATE_DOWNLOAD_FAILED\""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.command);
    EXPECT_TRUE(handler(call(c.command, c.payload)));
    EXPECT_EQ(answer_->count, 1);
    EXPECT_FALSE(answer_->ok);
    EXPECT_EQ(answer_->json, c.answer);
  }
  // Each command tried exactly once to start a worker, which shows its code came from the failed
  // start and not from an earlier check.
  EXPECT_EQ(starts, 2);
}

}  // namespace
}  // namespace pelmora::host
