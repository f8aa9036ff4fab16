// The operators' figures of a running korvexd: logins of a few clients (one
// refused) against an emulator world, then /metrics scraped over HTTP must
// count exactly those and pass `promtool check metrics`, and `korvexctl ctl
// stats` must show the same counts.
#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>
#include <thread>

#include "base/settings.h"
#include "daemon_dir.h"
#include "support/http_client.h"
#include "zarn_world.h"

namespace korvex {
namespace {

using namespace std::chrono_literals;

class MetricsE2E : public ::testing::Test {
 protected:
  void SetUp() override {
    metricsPort = test::FreeLoopbackPort();
    ASSERT_TRUE(program.Ctl({"init-db"})) << program.CtlOutput();
    ASSERT_TRUE(program.Ctl({"world", "add", "1", "Sim", "127.0.0.1"})) << program.CtlOutput();
    ASSERT_TRUE(program.AddAccount("alice", "Wonder1")) << program.CtlOutput();
    ASSERT_TRUE(program.AddAccount("bob", "Builder2")) << program.CtlOutput();
    ASSERT_TRUE(program.Start("[ZarnJ]\nIP=127.0.0.1\n[metrics]\nPort=" + std::to_string(metricsPort) + "\n"))
        << program.Failure();
    ASSERT_TRUE(program.Daemon().WaitForOutput(
        "Metrics ready on http://127.0.0.1:" + std::to_string(metricsPort) + "/metrics", 5s))
        << program.Daemon().Output();
    world = std::make_unique<test::ZarnWorld>(program.WorldPort(), kDefaultZarnInitialKey);
    ASSERT_TRUE(world->Authorise(1)) << program.Daemon().Output();
  }

  // Logs in; with `playWorld` set also asks to play there.
  void LogIn(const std::string& account, const std::string& password, bool ok, int playWorld = 0,
             std::optional<uint32_t> guardMagic = std::nullopt) {
    client::LoginOptions options = program.ClientOptions();
    if (guardMagic) {
      options.guard = client::GuardReport{};
      options.guardCipherKey = client::GuardCipherKey(TSettings{}.GuardKey);
      options.guardMagic = *guardMagic;
    }
    client::LoginClient c("127.0.0.1", program.ClientPort(), options);
    c.Handshake();
    const client::LoginAnswer login = c.Login(account, password);
    ASSERT_EQ(login.ok.has_value(), ok) << program.Daemon().Output();
    if (!ok || playWorld == 0) return;
    c.RequestServerList(login.ok->uid, login.ok->sessionId);
    c.RequestPlay(login.ok->uid, login.ok->sessionId, static_cast<uint32_t>(playWorld));
  }

  std::string Scrape() {
    const test::HttpReply reply = test::HttpGet(metricsPort, "/metrics");
    EXPECT_EQ(reply.status, 200) << reply.head;
    return reply.body;
  }

  test::DaemonDir program;
  int metricsPort = 0;
  std::unique_ptr<test::ZarnWorld> world;
};

TEST_F(MetricsE2E, ScrapeCountsWhatTheClientsDidAndPassesPromtool) {
  LogIn("alice", "Wonder1", true, 1);  // granted
  LogIn("bob", "Builder2", true, 9);   // no world 9: refused
  LogIn("bob", "wrong", false);        // password
  LogIn("carol", "Whoever3", false);   // unknown account: password as well
  LogIn("alice", "Wonder1", true);     // stops at the login
  // Guard reports pass through even with the guard policy off: one sealed right, one not.
  LogIn("alice", "Wonder1", true, 0, TSettings{}.ReportMagic);
  LogIn("alice", "Wonder1", true, 0, 0x12345678u);

  std::string text = Scrape();
  // The last client's connection may still be open: wait until every entry is given back.
  for (int i = 0; i < 100 && test::SampleValue(text, "korvex_client_entries") != 0; ++i) {
    std::this_thread::sleep_for(100ms);
    text = Scrape();
  }
  const struct {
    const char* series;
    double value;
  } expected[] = {
      {R"(korvex_logins_total{outcome="success"})", 5},
      {R"(korvex_logins_total{outcome="password"})", 2},
      {R"(korvex_logins_total{outcome="banned"})", 0},
      {"korvex_play_grants_total", 1},
      {"korvex_play_refusals_total", 1},
      {"korvex_client_connections_total", 7},
      {R"(korvex_guard_reports_total{result="verified"})", 1},
      {R"(korvex_guard_reports_total{result="rejected"})", 1},
      {R"(korvex_refused_connections_total{cause="block_list"})", 0},
      {"korvex_login_dialogue_seconds_count", 7},
      {"korvex_account_check_seconds_count", 7},
      {R"(korvex_db_statement_seconds_count{statement="SEL_Account"})", 7},
      {R"(korvex_db_statement_seconds_count{statement="UPD_Login"})", 1},
      {"korvex_client_entries", 0},
      {"korvex_client_capacity", 4096},
      {"korvex_world_entries", 1},
      {"korvex_world_capacity", 32},
      {"korvex_worlds_connected", 1},
      {R"(korvex_world_up{world="1"})", 1},
      {"korvex_anti_dos_mode", 0},
      {"korvex_service_enabled", 1},
      {"korvex_database_up", 1},
      {R"(korvex_client_closes_total{reason="idle"})", 0},
      {R"(korvex_db_reconnects_total{trigger="probe"})", 0},
      {R"(korvex_db_statement_failures_total{statement="SEL_Account"})", 0},
      {R"(korvex_limiter_entries{limiter="account",state="locked"})", 0},
  };
  for (const auto& e : expected) EXPECT_EQ(test::SampleValue(text, e.series), e.value) << e.series << '\n' << text;
  EXPECT_GT(test::SampleValue(text, "process_open_fds"), 5);
  EXPECT_GT(test::SampleValue(text, "process_resident_memory_bytes"), 1e6);
  EXPECT_GT(test::SampleValue(text, "process_start_time_seconds"), 1.7e9);

  // The text as a scraper's own linter reads it.
  program.Dir().Write("scrape.txt", text);
  std::string lint;
  const int status = test::RunProgram(
      "/bin/sh", {"-c", "promtool check metrics < \"$0\" 2>&1", program.Dir().File("scrape.txt")}, 30s, &lint);
  EXPECT_EQ(status, 0) << lint << '\n' << text;

  // The operator's listing gives the same counts.
  std::string stats;
  ASSERT_EQ(test::RunProgram(KORVEXCTL_PATH, {"--dir", program.Dir().path(), "ctl", "stats"}, 30s, &stats), 0) << stats;
  // It starts with the version and how long the figures were counted.
  EXPECT_EQ(stats.rfind("Korvex", 0), 0u) << stats;
  EXPECT_NE(stats.find("\nStarted "), std::string::npos) << stats;
  EXPECT_NE(stats.find(". Uptime: 0 d 00 h 00 m. Counts since the start; rates per minute of that time.\n"),
            std::string::npos)
      << stats;
  // Each outcome with what it means; a rate follows the count after the first second.
  EXPECT_NE(stats.find("Login requests by outcome of the account check (korvex_logins_total)\n"
                       "  outcome=\"success\"                        5"),
            std::string::npos)
      << stats;
  const size_t password = stats.find("  outcome=\"password\"                       2");
  ASSERT_NE(password, std::string::npos) << stats;
  EXPECT_NE(stats.find("wrong password, or no such account\n", password), std::string::npos) << stats;
  EXPECT_NE(stats.find("Play keys handed to clients (korvex_play_grants_total)\n  -"), std::string::npos) << stats;
  EXPECT_NE(stats.find("korvex_account_check_seconds)\n  -                                        count 7"),
            std::string::npos)
      << stats;
  EXPECT_EQ(stats.find("process_start_time_seconds"), std::string::npos) << "the heading gives the start";
}

TEST_F(MetricsE2E, EndpointAnswersOnlyMetricsAndTheSettingsShowIt) {
  EXPECT_EQ(test::HttpGet(metricsPort, "/").status, 404);
  EXPECT_EQ(test::HttpExchange(metricsPort, "POST /metrics HTTP/1.1\r\nHost: x\r\nContent-Length: 0\r\n\r\n").status,
            405);
  std::string printed;
  ASSERT_EQ(test::RunProgram(KORVEXD_PATH, {"--dir", program.Dir().path(), "--print-settings"}, 30s, &printed), 0);
  EXPECT_NE(printed.find("Port = " + std::to_string(metricsPort)), std::string::npos) << printed;
}

}  // namespace
}  // namespace korvex
