// A page's call through the shell: admission, the shell's own answers, and hand-over to the router.
#include <gtest/gtest.h>

#include <memory>
#include <optional>

#include "config/build_app_context.hpp"
#include "config/build_hosts.hpp"
#include "config/program_assets.hpp"
#include "host/command_router.hpp"
#include "shell/app.hpp"
#include "shell/memory/memory_backend.hpp"
#include "shell/version.hpp"

namespace pelmora::shell {
namespace {

// Pairs the success flag with the JSON text given to the answer callback; defaulted equality lets
// whole answers be compared.
struct Settled {
  bool ok;
  std::string json;
  friend bool operator==(const Settled&, const Settled&) = default;
};

class ShellInvokeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto backend = std::make_unique<MemoryBackend>();
    // The raw pointer is taken before the unique_ptr is moved into build, after which the
    // unique_ptr is empty.
    backend_ = backend.get();
    Builder builder;
    builder.invoke_handler(&host::handle_command);
    auto built = builder.build(config::build_app_context(config::program_assets()), std::move(backend));
    ASSERT_TRUE(built.has_value());
    app_.emplace(std::move(*built));
  }

  // Sends one invocation through the backend, with the window name in both of its first two
  // fields, and expects the callback to run exactly once; with no answer it returns false with
  // "<no answer>" so the comparison shows it.
  Settled call(std::string command, std::string page_url, std::string window = "main", std::string payload = "{}") {
    std::optional<Settled> settled;
    int answers = 0;
    backend_->invoke({window, window, std::move(page_url), std::move(command), std::move(payload)},
                     [&](bool ok, std::string json) {
                       ++answers;
                       settled = Settled{ok, std::move(json)};
                     });
    EXPECT_EQ(answers, 1);
    return settled.value_or(Settled{false, "<no answer>"});
  }

  static std::string remote(std::string_view path = "/community-games") {
    return std::string("https://") + config::kAllowedWebHost + std::string(path);
  }

  static Settled refused(std::string_view key) {
    // The refusal text is a JSON string, hence the escaped quotes around the message.
    return {false, "\"Command " + std::string(key) + " not allowed by ACL\""};
  }

  MemoryBackend* backend_ = nullptr;
  std::optional<App> app_;
};

TEST_F(ShellInvokeTest, AnswersTheAppGroupsIdentityQueriesFromTheProgramIdentity) {
  const std::string local = "pelmora://localhost/index.html";
  EXPECT_EQ(call("plugin:app|name", local), (Settled{true, "\"\xD8\xA8\xD9\x84\xD9\x85\xD9\x88\xD8\xB1\xD8\xA7\""}));
  // Both the local page and an allowed remote page may ask these queries.
  EXPECT_EQ(call("plugin:app|version", remote()), (Settled{true, "\"1.0.3\""}));
  EXPECT_EQ(call("plugin:app|identifier", remote()), (Settled{true, "\"com.lumtaro84.pelmora\""}));
  EXPECT_EQ(call("plugin:app|toolkit_version", local), (Settled{true, "\"" + std::string(kShellVersion) + "\""}));
}

TEST_F(ShellInvokeTest, OtherAdmittedShellCommandsAreNotSupported) {
  // plugin:window|title passes admission, but the shell has no answer for it, so it fails with
  // "not supported" rather than the ACL refusal.
  const Settled answer = call("plugin:window|title", remote());
  EXPECT_FALSE(answer.ok);
  EXPECT_NE(answer.json.find("not supported"), std::string::npos) << answer.json;
}

TEST_F(ShellInvokeTest, RefusedCallsNeverReachTheProgram) {
  struct Case {
    const char* key;
    std::string page;
    const char* window;
  };
  // Each case breaks one admission rule: a shell command refused for the remote page, notify from
  // the local page, another host, plain http on the allowed host, a window name differing only in
  // case, and a misspelled command.
  const Case cases[] = {
      {"plugin:window|close", remote(), "main"},
      {"plugin:notification|notify", "pelmora://localhost/index.html", "main"},
      {"pelmora_app_version", "https://other.example/community-games", "main"},
      {"pelmora_app_version", std::string("http://") + config::kAllowedWebHost + "/", "main"},
      {"pelmora_app_version", remote(), "Main"},
      {"pelmora_app_versiom", remote(), "main"},
  };
  for (const Case& c : cases) EXPECT_EQ(call(c.key, c.page, c.window), refused(c.key)) << c.key << " " << c.page;
}

TEST_F(ShellInvokeTest, AdmittedProgramCommandsReachTheRouter) {
  EXPECT_EQ(call("pelmora_app_version", "pelmora://localhost/index.html"), (Settled{true, "\"1.0.0\""}));
  // The router answers the version query whatever the query string, fragment or payload; an
  // argument the command cannot read gives an invalid argument error instead.
  EXPECT_EQ(call("pelmora_app_version", remote("/any/path?q=1#f"), "main", "not json"), (Settled{true, "\"1.0.0\""}));
  const Settled argument_error = call("pelmora_open_external", remote(), "main", "[1]");
  EXPECT_FALSE(argument_error.ok);
  EXPECT_NE(argument_error.json.find("invalid argument"), std::string::npos) << argument_error.json;
}

}  // namespace
}  // namespace pelmora::shell
