// The families of figures the daemon offers, and the endpoint around them.
#include "daemon/service_metrics.h"

#include <fmt/format.h>

#include "base/version.h"
#include "daemon/daemon.h"
#include "db/catalogue.h"

namespace korvex {
namespace {

// How long a scrape waits for the main thread's table figures.
constexpr auto kGaugeWait = std::chrono::milliseconds(250);
// A request the main thread has not answered in this time is asked again.
constexpr auto kAskAgain = std::chrono::seconds(5);

double Count(const std::atomic<uint64_t>& counter) {
  return static_cast<double>(counter.load(std::memory_order_relaxed));
}

MetricFamily Family(std::string name, std::string help, MetricType type) {
  MetricFamily f;
  f.name = std::move(name);
  f.help = std::move(help);
  f.type = type;
  return f;
}

void AddCounters(std::vector<MetricFamily>& out, const ServiceStats& s) {
  MetricFamily logins =
      Family("korvex_logins_total", "Login requests by outcome of the account check", MetricType::Counter);
  for (size_t code = 0; code < kLoginOutcomeCount; ++code) {
    logins.samples.push_back({Label("outcome", LoginOutcomeLabel(code)), Count(s.logins[code])});
  }
  out.push_back(std::move(logins));

  MetricFamily grants = Family("korvex_play_grants_total", "Play keys handed to clients", MetricType::Counter);
  grants.samples.push_back({"", Count(s.playGrants)});
  out.push_back(std::move(grants));
  MetricFamily playRefused = Family("korvex_play_refusals_total",
                                    "Play requests refused (world unknown, down or refusing)", MetricType::Counter);
  playRefused.samples.push_back({"", Count(s.playRefusals)});
  out.push_back(std::move(playRefused));

  MetricFamily busy = Family("korvex_logins_refused_busy_total",
                             "Logins refused at once: the database workers' queue or the writer's backlog was full",
                             MetricType::Counter);
  busy.samples.push_back({"", Count(s.loginsRefusedBusy)});
  out.push_back(std::move(busy));
  MetricFamily overdue = Family("korvex_replies_overdue_total",
                                "Answers owed to clients that waited past [adv] ReplyWait and were refused",
                                MetricType::Counter);
  overdue.samples.push_back({"", Count(s.repliesOverdue)});
  out.push_back(std::move(overdue));

  MetricFamily served =
      Family("korvex_client_connections_total", "Client connections accepted into a session", MetricType::Counter);
  served.samples.push_back({"", Count(s.connectionsServed)});
  out.push_back(std::move(served));

  MetricFamily refused = Family("korvex_refused_connections_total", "Client connections refused on arrival, by cause",
                                MetricType::Counter);
  for (size_t c = 0; c < static_cast<size_t>(RefusalCause::kCount); ++c) {
    refused.samples.push_back({Label("cause", RefusalCauseLabel(static_cast<RefusalCause>(c))), Count(s.refusals[c])});
  }
  out.push_back(std::move(refused));

  MetricFamily guard =
      Family("korvex_guard_reports_total", "Guard reports by result of their verification", MetricType::Counter);
  for (size_t r = 0; r < static_cast<size_t>(GuardReportResult::kCount); ++r) {
    guard.samples.push_back(
        {Label("result", GuardReportResultLabel(static_cast<GuardReportResult>(r))), Count(s.guardReports[r])});
  }
  out.push_back(std::move(guard));
}

void AddHistograms(std::vector<MetricFamily>& out, const ServiceStats& s) {
  MetricFamily dialogue =
      Family("korvex_login_dialogue_seconds", "Client connection to LoginOk or LoginFail", MetricType::Histogram);
  dialogue.histograms.push_back({"", s.loginDialogue.Read()});
  out.push_back(std::move(dialogue));
  MetricFamily check =
      Family("korvex_account_check_seconds", "The account check of a login request", MetricType::Histogram);
  check.histograms.push_back({"", s.accountCheck.Read()});
  out.push_back(std::move(check));

  // Statements appear once they have run; their ids are the catalogue's.
  MetricFamily statements =
      Family("korvex_db_statement_seconds", "Database statements that ran, by statement", MetricType::Histogram);
  MetricFamily failures = Family("korvex_db_statement_failures_total", "Database statements that failed, by statement",
                                 MetricType::Counter);
  for (size_t id = 0; id < static_cast<size_t>(StatementId::kCount) && id < kMaxStatementIds; ++id) {
    const std::string label = Label("statement", Statement(static_cast<StatementId>(id)).name);
    const Histogram::Reading reading = s.statements[id].Read();
    if (reading.count > 0) statements.histograms.push_back({label, reading});
    const double failed = Count(s.statementFailures[id]);
    if (failed > 0) failures.samples.push_back({label, failed});
  }
  out.push_back(std::move(statements));
  out.push_back(std::move(failures));
}

void AddGauge(std::vector<MetricFamily>& out, std::string name, std::string help, double value) {
  MetricFamily f = Family(std::move(name), std::move(help), MetricType::Gauge);
  f.samples.push_back({"", value});
  out.push_back(std::move(f));
}

void AddGauges(std::vector<MetricFamily>& out, const ServiceStats& s, const StateGauges& g) {
  AddGauge(out, "korvex_client_entries", "Client connection entries in use (of 55)",
           static_cast<double>(s.clientEntries.load(std::memory_order_relaxed)));
  AddGauge(out, "korvex_world_entries", "World-server connection entries in use (of 7)",
           static_cast<double>(s.worldEntries.load(std::memory_order_relaxed)));
  AddGauge(out, "korvex_anti_dos_mode", "1 while the anti-DOS mode is on", s.antiDosMode.load() ? 1 : 0);
  AddGauge(out, "korvex_service_enabled", "1 while the service accepts new clients", g.serviceEnabled ? 1 : 0);
  AddGauge(out, "korvex_database_up", "1 when the last database statement ran, 0 when it failed",
           s.databaseUp.load() > 0 ? 1 : 0);
  AddGauge(out, "korvex_online_accounts", "Accounts the world servers report in game", g.onlineAccounts);
  AddGauge(out, "korvex_db_jobs_waiting", "Account checks and reads waiting for a database worker",
           static_cast<double>(g.jobsWaiting));
  AddGauge(out, "korvex_db_writes_pending", "Writes handed to the database writer and not yet done",
           static_cast<double>(g.writesPending));

  int connected = 0;
  MetricFamily up = Family("korvex_world_up", "1 while a world server serves the world", MetricType::Gauge);
  MetricFamily players = Family("korvex_world_players", "Players the world reports", MetricType::Gauge);
  MetricFamily limit = Family("korvex_world_player_limit", "Player limit the world reports", MetricType::Gauge);
  for (const WorldGauge& w : g.worlds) {
    const std::string label = Label("world", std::to_string(w.id));
    if (w.up) ++connected;
    up.samples.push_back({label, w.up ? 1.0 : 0.0});
    players.samples.push_back({label, static_cast<double>(w.players)});
    limit.samples.push_back({label, static_cast<double>(w.limit)});
  }
  AddGauge(out, "korvex_worlds_connected", "Registry entries served by a connected world server", connected);
  out.push_back(std::move(up));
  out.push_back(std::move(players));
  out.push_back(std::move(limit));

  if (s.passwordFormsCounted.load(std::memory_order_relaxed)) {
    MetricFamily forms =
        Family("korvex_password_forms",
               "Accounts by stored password form at the last count (with [password] Argon2id on)", MetricType::Gauge);
    for (size_t f = 0; f < kPasswordFormCount; ++f) {
      forms.samples.push_back({Label("form", PasswordFormLabel(static_cast<PasswordForm>(f))),
                               static_cast<double>(s.passwordForms[f].load(std::memory_order_relaxed))});
    }
    out.push_back(std::move(forms));
  }

  MetricFamily limiter = Family("korvex_limiter_entries", "Entries of the failed-login limiters", MetricType::Gauge);
  const char* kLimiters[] = {"account", "address"};
  for (size_t i = 0; i < 2; ++i) {
    limiter.samples.push_back(
        {Label("limiter", kLimiters[i]) + "," + Label("state", "locked"), static_cast<double>(g.limiterLocked[i])});
    limiter.samples.push_back(
        {Label("limiter", kLimiters[i]) + "," + Label("state", "counting"), static_cast<double>(g.limiterCounting[i])});
  }
  out.push_back(std::move(limiter));
}

void AddProcess(std::vector<MetricFamily>& out, const std::optional<ProcessFigures>& p) {
  MetricFamily info = Family("korvex_build_info", "The daemon's version", MetricType::Gauge);
  info.samples.push_back({Label("version", VersionText()), 1});
  out.push_back(std::move(info));
  if (!p) return;
  AddGauge(out, "process_start_time_seconds", "Start time of the process since the Unix epoch in seconds",
           p->startTimeSeconds);
  MetricFamily cpu =
      Family("process_cpu_seconds_total", "User and system CPU time spent in seconds", MetricType::Counter);
  cpu.samples.push_back({"", p->cpuSeconds});
  out.push_back(std::move(cpu));
  AddGauge(out, "process_resident_memory_bytes", "Resident memory size in bytes",
           static_cast<double>(p->residentBytes));
  AddGauge(out, "process_virtual_memory_bytes", "Virtual memory size in bytes", static_cast<double>(p->virtualBytes));
  AddGauge(out, "process_open_fds", "Number of open file descriptors", static_cast<double>(p->openFds));
  AddGauge(out, "process_max_fds", "Maximum number of open file descriptors", static_cast<double>(p->maxFds));
}

}  // namespace

StateGauges CollectStateGauges(const Daemon& d) {
  StateGauges g;
  g.worlds.reserve(d.worlds.GameServers.size());
  for (const TGameServer& e : d.worlds.GameServers) {
    g.worlds.push_back({e.Id, e.Slot != -1, e.Users, e.MaxUsers});
  }
  g.onlineAccounts = d.authUsers.Count(-1);
  g.limiterLocked = {d.antiBrute.LockedCount(), d.antiBruteIp.LockedCount()};
  g.limiterCounting = {d.antiBrute.CountingCount(), d.antiBruteIp.CountingCount()};
  g.serviceEnabled = d.settings.ServerEnabled.load();
  g.jobsWaiting = d.db.WorkersWaiting();
  g.writesPending = d.db.PendingWriteCount();
  return g;
}

std::vector<MetricFamily> MetricFamilies(const ServiceStats& stats, const StateGauges& state,
                                         const std::optional<ProcessFigures>& process) {
  std::vector<MetricFamily> families;
  AddCounters(families, stats);
  AddHistograms(families, stats);
  AddGauges(families, stats, state);
  AddProcess(families, process);
  return families;
}

StateGauges StateGaugeBoard::Fresh(std::chrono::milliseconds wait) {
  std::unique_lock lock(mutex_);
  const uint64_t wanted = generation_ + 1;
  const auto now = std::chrono::steady_clock::now();
  // One request at a time: scrapes while one is open wait for the same answer.
  if (askedAt_ == std::chrono::steady_clock::time_point{} || now - askedAt_ > kAskAgain) {
    askedAt_ = now;
    lock.unlock();
    post_([this] { Publish(collect_()); });
    lock.lock();
  }
  published_.wait_for(lock, wait, [&] { return generation_ >= wanted; });
  return latest_;
}

void StateGaugeBoard::Publish(StateGauges gauges) {
  {
    std::lock_guard lock(mutex_);
    latest_ = std::move(gauges);
    ++generation_;
    askedAt_ = {};
  }
  published_.notify_all();
}

MetricsService::MetricsService(Daemon& d)
    : d_(d),
      board_([&d](std::function<void()> task) { d.loop.Post(std::move(task)); },
             [&d] { return CollectStateGauges(d); }) {}

MetricsService::~MetricsService() { Stop(); }

void MetricsService::Start() {
  const TSettings& s = d_.settings;
  if (s.MetricsPort == 0 || endpoint_) return;
  auto endpoint = std::make_unique<MetricsEndpoint>([this] { return ScrapeText(); });
  std::string error;
  if (!endpoint->Start(s.MetricsAddress, s.MetricsPort, error)) {
    d_.log.WriteLog(fmt::format("Metrics: {} ({}:{})", error, s.MetricsAddress, s.MetricsPort), kLogError);
    return;
  }
  endpoint_ = std::move(endpoint);
  d_.log.WriteLog(fmt::format("Metrics ready on http://{}:{}/metrics", s.MetricsAddress, endpoint_->Port()),
                  kLogNotice);
}

void MetricsService::Stop() {
  if (endpoint_) endpoint_->Stop();
}

std::string MetricsService::ScrapeText() {
  return ExpositionText(MetricFamilies(d_.stats, board_.Fresh(kGaugeWait), ReadProcessFigures()));
}

std::string MetricsService::OperatorStats() const {
  return OperatorText(MetricFamilies(d_.stats, CollectStateGauges(d_), ReadProcessFigures()));
}

}  // namespace korvex
