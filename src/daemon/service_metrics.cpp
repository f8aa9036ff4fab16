// The families of figures the daemon offers, and the endpoint around them.
#include "daemon/service_metrics.h"

#include <fmt/format.h>

#include "base/date_time.h"
#include "base/version.h"
#include "daemon/daemon.h"
#include "db/catalogue.h"
#include "session/slots.h"

namespace korvex {
namespace {

// The holder's name comes from the database; this daemon's own is shorter.
constexpr size_t kHolderLabelMax = 64;

// How long a scrape waits for the main thread's table figures.
constexpr auto kGaugeWait = std::chrono::milliseconds(250);
// A request the main thread has not answered in this time is asked again.
constexpr auto kAskAgain = std::chrono::seconds(5);

// Each counter is read on its own with a relaxed load, so counters read in one scrape are not
// ordered against one another and need not add up to a single instant.
double Count(const std::atomic<uint64_t>& counter) {
  return static_cast<double>(counter.load(std::memory_order_relaxed));
}

// Gives back a family with no series; each caller then fills either `samples` or `histograms`,
// according to the type it passes.
MetricFamily Family(std::string name, std::string help, MetricType type) {
  MetricFamily f;
  f.name = std::move(name);
  f.help = std::move(help);
  f.type = type;
  return f;
}

// The single sample has an empty label string, so the family has one series with no labels.
void AddCounter(std::vector<MetricFamily>& out, std::string name, std::string help, double value) {
  MetricFamily f = Family(std::move(name), std::move(help), MetricType::Counter);
  f.samples.push_back({"", value});
  out.push_back(std::move(f));
}

// One counter per value of a fixed label set, each with what it stands for
// (for the operator's listing; null: nothing to add to the value itself).
template <typename Key, size_t N>
void AddLabelledCounter(std::vector<MetricFamily>& out, std::string name, std::string help, std::string_view label,
                        std::string_view (*valueOf)(Key), const ServiceStats::Counters<N>& counters,
                        const std::array<const char*, N>& notes = {}) {
  // Key and N are deduced from `valueOf` and `counters`; a notes list shorter than N leaves its
  // tail null, which becomes an empty note, and a longer one does not compile.
  MetricFamily f = Family(std::move(name), std::move(help), MetricType::Counter);
  // Index i is read as the i-th value of Key, so both the counter array and the notes list must
  // follow the enum's order. For example, refusal index 2 gets RefusalCauseLabel of cause 2 and
  // the note "[adv] MaxConnectionsPerIP reached".
  for (size_t i = 0; i < N; ++i) {
    f.samples.push_back({Label(label, valueOf(static_cast<Key>(i))), Count(counters[i]), notes[i] ? notes[i] : ""});
  }
  out.push_back(std::move(f));
}

void AddCounters(std::vector<MetricFamily>& out, const ServiceStats& s) {
  // The eleven notes are matched to login outcomes by position only, so adding or reordering an
  // outcome means editing this list in the same order.
  AddLabelledCounter(
      out, "korvex_logins_total", "Login requests by outcome of the account check", "outcome", LoginOutcomeLabel,
      s.logins,
      {"logged in", "wrong password, or no such account", "account blocked", "online already",
       "the check could not be made (database, error)", "locked by the failed-login limiter",
       "address outside the account's mask", "test mode, and not a tester", "refused by the guard policy",
       "hardware key not the account's", "refused by the login procedure"});
  AddCounter(out, "korvex_play_grants_total", "Play keys handed to clients", Count(s.playGrants));
  AddCounter(out, "korvex_play_refusals_total", "Play requests refused (world unknown, down or refusing)",
             Count(s.playRefusals));
  AddCounter(out, "korvex_client_connections_total", "Client connections accepted into a session",
             Count(s.connectionsServed));
  AddLabelledCounter(
      out, "korvex_refused_connections_total", "Client connections refused on arrival, by cause", "cause",
      RefusalCauseLabel, s.refusals,
      {"the service is disabled", "address on Black_IPs.txt", "[adv] MaxConnectionsPerIP reached", "anti-DOS mode"});
  AddCounter(out, "korvex_password_hashes_total", "argon2id hashes the account checks computed, dummies included",
             Count(s.passwordHashes));
  AddCounter(out, "korvex_password_checks_over_cost_total",
             "Logins refused without a hash: the stored argon2id string asked for more than [password] "
             "Argon2CheckLimit allows",
             Count(s.passwordsOverCost));
  AddLabelledCounter(out, "korvex_guard_reports_total", "Guard reports by result of their verification", "result",
                     GuardReportResultLabel, s.guardReports);
}

// What the transport and the database connection gave up on or went through.
void AddTransportCounters(std::vector<MetricFamily>& out, const ServiceStats& s) {
  AddLabelledCounter(out, "korvex_client_closes_total", "Client connections the daemon closed, by reason", "reason",
                     CloseReasonLabel, s.clientCloses,
                     {"no whole frame within the idle limit", "an answer not taken within 2 s",
                      "too many answers waiting for database writes", "a malformed frame, or input out of turn"});
  AddCounter(out, "korvex_world_link_overflows_total", "World-server links closed because their send buffer was full",
             Count(s.worldOverflows));
  AddLabelledCounter(out, "korvex_accept_failures_total",
                     "Connections the system could not accept for want of descriptors or memory, by port", "port",
                     ListenPortLabel, s.acceptFailures);
  // The table-full time is kept in milliseconds and reported in seconds; for example, 2500 ms
  // becomes 2.5.
  AddCounter(out, "korvex_client_table_full_seconds_total",
             "Time every client connection entry was in use (new clients wait in the backlog)",
             Count(s.clientTableFullMs) / 1000.0);
  AddCounter(out, "korvex_anti_dos_switches_total", "Times the anti-DOS mode was switched on",
             Count(s.antiDosSwitches));
  AddLabelledCounter(out, "korvex_db_reconnects_total", "Database connections opened anew, by trigger", "trigger",
                     ReconnectTriggerLabel, s.dbReconnects,
                     {"a statement found its connection gone", "the reconnect probe after a failed read"});
  AddCounter(out, "korvex_logins_refused_busy_total",
             "Logins refused at once: the database workers' queue or the writer's backlog was full",
             Count(s.loginsRefusedBusy));
  AddCounter(out, "korvex_replies_overdue_total",
             "Answers owed to clients that waited past [adv] ReplyWait and were refused", Count(s.repliesOverdue));
  AddCounter(out, "korvex_standby_takeovers_total", "Times this daemon took the lock and began to serve (standby mode)",
             Count(s.takeovers));
  AddCounter(out, "korvex_standby_lock_question_failures_total",
             "Questions to the standby lock that failed (no connection, a statement refused, no answer in time)",
             Count(s.lockQuestionFailures));
  AddLabelledCounter(out, "korvex_serving_stops_total", "Times this daemon stopped serving in standby mode, by cause",
                     "cause", ServingStopLabel, s.servingStops,
                     {"it could not show within [standby] FenceMs that it holds the lock",
                      "the lock's session ended, or the server says another holds it",
                      "a port could not be opened, or the listener failed", "the operator's step-down"});
}

// One series per role, 1 for the one the daemon is in.
void AddRoleGauge(std::vector<MetricFamily>& out, ServiceRole role) {
  MetricFamily f = Family("korvex_standby_role",
                          "1 for the role the daemon is in: active serves both ports; a daemon without standby "
                          "mode is always active",
                          MetricType::Gauge);
  // Every role gets a series, so a dashboard sees the step from 0 to 1 on a change. Only the
  // series equal to `role` is 1, and all the others are 0.
  for (size_t i = 0; i < static_cast<size_t>(ServiceRole::kCount); ++i) {
    const auto each = static_cast<ServiceRole>(i);
    f.samples.push_back({Label("role", ServiceRoleLabel(each)), each == role ? 1.0 : 0.0});
  }
  out.push_back(std::move(f));
}

void AddHistograms(std::vector<MetricFamily>& out, const ServiceStats& s) {
  // The two unlabelled histograms are copied out through Read at scrape time.
  MetricFamily dialogue =
      Family("korvex_login_dialogue_seconds", "Client connection to LoginOk or LoginFail", MetricType::Histogram);
  dialogue.histograms.push_back({"", s.loginDialogue.Read()});
  out.push_back(std::move(dialogue));
  MetricFamily check =
      Family("korvex_account_check_seconds", "The account check of a login request", MetricType::Histogram);
  check.histograms.push_back({"", s.accountCheck.Read()});
  out.push_back(std::move(check));

  // Every statement of the catalogue from the start, at 0 until it runs, so
  // that a rate over its first failure sees the step from 0.
  MetricFamily statements =
      Family("korvex_db_statement_seconds", "Database statements that ran, by statement", MetricType::Histogram);
  MetricFamily failures = Family("korvex_db_statement_failures_total", "Database statements that failed, by statement",
                                 MetricType::Counter);
  // The loop stops at the smaller of the catalogue's size and kMaxStatementIds, so statements past
  // kMaxStatementIds get no series. The histogram and the failure counter share one label string,
  // so the two families line up statement by statement.
  for (size_t id = 0; id < static_cast<size_t>(StatementId::kCount) && id < kMaxStatementIds; ++id) {
    const std::string label = Label("statement", Statement(static_cast<StatementId>(id)).name);
    statements.histograms.push_back({label, s.statements[id].Read()});
    failures.samples.push_back({label, Count(s.statementFailures[id])});
  }
  out.push_back(std::move(statements));
  out.push_back(std::move(failures));

  MetricFamily commits =
      Family("korvex_db_commit_seconds", "COMMITs of the database writer that succeeded", MetricType::Histogram);
  commits.histograms.push_back({"", s.dbCommit.Read()});
  out.push_back(std::move(commits));
  MetricFamily lock = Family("korvex_standby_lock_question_seconds",
                             "Questions to the standby lock, answered or failed (standby mode)", MetricType::Histogram);
  lock.histograms.push_back({"", s.lockQuestion.Read()});
  out.push_back(std::move(lock));
}

void AddGauge(std::vector<MetricFamily>& out, std::string name, std::string help, double value) {
  MetricFamily f = Family(std::move(name), std::move(help), MetricType::Gauge);
  f.samples.push_back({"", value});
  out.push_back(std::move(f));
}

// The holder as a label value: a scrape must stay one valid UTF-8 text of a
// bounded size whatever the row holds, so it is cut, and any byte outside
// printable ASCII (all a daemon writes there) becomes '?'.
std::string HolderLabelValue(std::string_view holder) {
  // The cut comes first, so a multi-byte character split at byte 64 also turns into '?'. A byte of
  // 0x80 or above is caught by `c < 0x20` when char is signed and by `c > 0x7e` when it is
  // unsigned; a tab (0x09) in "a\tb" gives "a?b".
  std::string out(holder.substr(0, kHolderLabelMax));
  for (char& c : out) {
    if (c < 0x20 || c > 0x7e) c = '?';
  }
  return out;
}

// `ageSeconds`: how old the main thread's figures are; a proof ages with them.
void AddStandbyGauges(std::vector<MetricFamily>& out, const StandbyGauges& g, double ageSeconds) {
  // Without standby mode the fence reads 0; otherwise milliseconds are turned into seconds, so
  // 1500 becomes 1.5.
  AddGauge(out, "korvex_standby_fence_seconds",
           "The fence this daemon keeps in standby mode: [standby] FenceMs, or the pair's larger one stored with "
           "its term; 0 without standby mode",
           g.enabled ? g.fenceMs / 1000.0 : 0);
  // The proof age was measured when the main thread collected, so the figures' own age is added;
  // 800 ms collected 0.2 s ago reads 1.0. A negative value means no proven term and is reported as
  // -1.
  AddGauge(out, "korvex_standby_proof_age_seconds",
           "Standby mode: since the question that last proved this daemon's term was sent, by the larger of the "
           "monotonic and the wall clock (it serves only while this is below the fence); -1 when it holds no "
           "proven term",
           g.proofAgeMs >= 0 ? g.proofAgeMs / 1000.0 + ageSeconds : -1);
  // Here the age is reported as taken, without `ageSeconds` added; a negative value becomes -1.
  AddGauge(out, "korvex_standby_lease_age_seconds",
           "Standby mode, on a daemon that does not hold the term: since the holder last renewed its lease, by the "
           "database's clock, at this daemon's last try (about once a second); -1 when it sees none",
           g.leaseAgeMs >= 0 ? g.leaseAgeMs / 1000.0 : -1);
  MetricFamily holder = Family("korvex_standby_holder_info",
                               "Standby mode: 1 for the holder of the current term (host:pid), this daemon itself "
                               "while the term is its own; no series while none is known",
                               MetricType::Gauge);
  // The family is pushed even with no sample, so its help and type appear with no series while no
  // holder is known.
  if (!g.holder.empty()) holder.samples.push_back({Label("holder", HolderLabelValue(g.holder)), 1});
  out.push_back(std::move(holder));
}

void AddGauges(std::vector<MetricFamily>& out, const ServiceStats& s, const StateGauges& g) {
  AddGauge(out, "korvex_client_entries", "Client connection entries in use",
           static_cast<double>(s.clientEntries.load(std::memory_order_relaxed)));
  AddGauge(out, "korvex_client_capacity", "Client connection entries ([adv] MaxClients)",
           static_cast<double>(s.clientCapacity.load(std::memory_order_relaxed)));
  AddGauge(out, "korvex_world_entries", "World-server connection entries in use",
           static_cast<double>(s.worldEntries.load(std::memory_order_relaxed)));
  AddGauge(out, "korvex_world_capacity", "World-server connection entries ([adv] MaxWorldServers)",
           static_cast<double>(s.worldCapacity.load(std::memory_order_relaxed)));
  AddRoleGauge(out, s.role.load(std::memory_order_relaxed));
  AddGauge(out, "korvex_standby_term",
           "The term this daemon holds in standby mode (the database's count of takeovers); 0 when it holds none",
           static_cast<double>(s.standbyTerm.load(std::memory_order_relaxed)));
  AddStandbyGauges(out, g.standby, g.ageSeconds);
  AddGauge(out, "korvex_anti_dos_mode", "1 while the anti-DOS mode is on", s.antiDosMode.load() ? 1 : 0);
  AddGauge(out, "korvex_service_enabled", "1 while the service accepts new clients", g.serviceEnabled ? 1 : 0);
  AddGauge(out, "korvex_database_up",
           "1 while the database connection reaches the server, 0 from a statement that found no connection "
           "until one reaches it again",
           s.databaseUp.load() > 0 ? 1 : 0);
  AddGauge(out, "korvex_state_age_seconds",
           "Age of the figures taken on the main thread (service, accounts, worlds, limiters) in this scrape; "
           "more than a fraction of a second means the main thread was too busy to answer in time",
           g.ageSeconds);
  AddGauge(out, "korvex_db_writer_queue_depth", "Writes queued for the database writer or running",
           static_cast<double>(s.writerQueueDepth.load(std::memory_order_relaxed)));
  // `onlineAccounts` comes from the main thread's copy, which is `ageSeconds` old.
  AddGauge(out, "korvex_online_accounts", "Accounts the world servers report in game", g.onlineAccounts);
  AddGauge(out, "korvex_db_jobs_waiting", "Account checks and reads waiting for a database worker",
           static_cast<double>(g.jobsWaiting));

  int connected = 0;
  MetricFamily up = Family("korvex_world_up", "1 while a world server serves the world", MetricType::Gauge);
  MetricFamily players = Family("korvex_world_players", "Players the world reports", MetricType::Gauge);
  MetricFamily limit = Family("korvex_world_player_limit", "Player limit the world reports", MetricType::Gauge);
  // A world counts as connected when `up` is set, which CollectStateGauges derives from a slot
  // other than -1. Each world's three series share one label built from its id.
  for (const WorldGauge& w : g.worlds) {
    const std::string label = Label("world", std::to_string(w.id));
    if (w.up) ++connected;
    up.samples.push_back({label, w.up ? 1.0 : 0.0});
    players.samples.push_back({label, static_cast<double>(w.players)});
    limit.samples.push_back({label, static_cast<double>(w.limit)});
  }
  // The total is pushed before the three per-world families, so it comes first in the output.
  AddGauge(out, "korvex_worlds_connected", "Registry entries served by a connected world server", connected);
  out.push_back(std::move(up));
  out.push_back(std::move(players));
  out.push_back(std::move(limit));

  // Until the first password-form count has run, the family is left out entirely rather than shown
  // as zeros.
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
  // Index 0 is the account limiter and index 1 the address limiter. This matches the order in
  // which CollectStateGauges fills `limiterLocked` and `limiterCounting` (antiBrute, then
  // antiBruteIp).
  const char* kLimiters[] = {"account", "address"};
  for (size_t i = 0; i < 2; ++i) {
    // Two labels are joined by a comma into one label string, which gives four series in all:
    // account or address, each locked or counting.
    limiter.samples.push_back(
        {Label("limiter", kLimiters[i]) + "," + Label("state", "locked"), static_cast<double>(g.limiterLocked[i])});
    limiter.samples.push_back(
        {Label("limiter", kLimiters[i]) + "," + Label("state", "counting"), static_cast<double>(g.limiterCounting[i])});
  }
  out.push_back(std::move(limiter));
}

void AddProcess(std::vector<MetricFamily>& out, const std::optional<ProcessFigures>& p) {
  // The build info is always emitted; the process figures follow only when they could be read.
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

StandbyGauges StandbyGaugesOf(const StandbyView& view, const std::string& identity) {
  StandbyGauges g;
  // A view exists only in standby mode, so the gauges built here always have `enabled` set.
  g.enabled = true;
  g.fenceMs = view.fenceMs;
  g.proofAgeMs = view.proofAgeMs;
  g.leaseAgeMs = view.leaseAgeMs;
  // With term 0 the holder stays empty, so no holder series is shown. While this daemon holds the
  // term it shows its own identity rather than the name in the view.
  if (view.term != 0) g.holder = view.OwnTerm() ? identity : view.holder;
  return g;
}

// This reads the main thread's tables directly, so it must run on the main thread: either through
// the board's posted task or from OperatorStats.
StateGauges CollectStateGauges(const Daemon& d) {
  StateGauges g;
  g.worlds.reserve(d.worlds.GameServers.size());
  for (const TGameServer& e : d.worlds.GameServers) {
    // The world is up when its slot is anything but -1, the value TickWorld uses for no live
    // connection.
    g.worlds.push_back({e.Id, e.Slot != -1, e.Users, e.MaxUsers});
  }
  g.onlineAccounts = d.authUsers.Count(-1);
  g.limiterLocked = {d.antiBrute.LockedCount(), d.antiBruteIp.LockedCount()};
  g.limiterCounting = {d.antiBrute.CountingCount(), d.antiBruteIp.CountingCount()};
  g.serviceEnabled = d.settings.ServerEnabled.load();
  g.jobsWaiting = d.db.WorkersWaiting();
  // Without a standby view the defaults stay: `enabled` false, which gives a fence of 0, ages of
  // -1 and no holder.
  if (const std::optional<StandbyView> view = d.standby.View()) {
    g.standby = StandbyGaugesOf(*view, d.standby.Identity());
  }
  return g;
}

std::vector<MetricFamily> MetricFamilies(const ServiceStats& stats, const StateGauges& state,
                                         const std::optional<ProcessFigures>& process) {
  // The families come in a fixed order: counters, transport counters, histograms, gauges, then
  // process figures.
  std::vector<MetricFamily> families;
  AddCounters(families, stats);
  AddTransportCounters(families, stats);
  AddHistograms(families, stats);
  AddGauges(families, stats, state);
  AddProcess(families, process);
  return families;
}

StateGauges StateGaugeBoard::Fresh(std::chrono::milliseconds wait) {
  std::unique_lock lock(mutex_);
  // `wanted` is fixed before any request is posted, so only a Publish that happens after this call
  // ends the wait. Concurrent scrapers that read the same generation are all released by one
  // Publish.
  const uint64_t wanted = generation_ + 1;
  const auto now = std::chrono::steady_clock::now();
  // One request at a time: scrapes while one is open wait for the same answer.
  if (askedAt_ == std::chrono::steady_clock::time_point{} || now - askedAt_ > kAskAgain) {
    askedAt_ = now;
    // The mutex is released while posting, because Publish locks the same non-recursive mutex. A
    // `post_` that ran its task at once would otherwise deadlock.
    lock.unlock();
    post_([this] { Publish(collect_()); });
    lock.lock();
  }
  // On timeout the predicate is still false and the last published figures are returned. For
  // example, with a 250 ms wait and a main thread that answers after 400 ms, the scrape gets the
  // previous figures, and `ageSeconds` shows how old they are.
  published_.wait_for(lock, wait, [&] { return generation_ >= wanted; });
  StateGauges gauges = latest_;
  // The age is measured from the publish, not from the request. Before any Publish it counts from
  // the board's construction.
  gauges.ageSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - publishedAt_).count();
  return gauges;
}

// Any Publish, requested or not (Start calls it directly), closes the open request by clearing
// `askedAt_`, so the next Fresh posts anew.
void StateGaugeBoard::Publish(StateGauges gauges) {
  {
    std::lock_guard lock(mutex_);
    latest_ = std::move(gauges);
    publishedAt_ = std::chrono::steady_clock::now();
    ++generation_;
    askedAt_ = {};
  }
  // Waiters are notified after the lock is released, so they can take the mutex at once.
  published_.notify_all();
}

// The board posts its collection onto the daemon's loop, so CollectStateGauges runs on the main
// thread while Fresh waits on the endpoint's thread.
MetricsService::MetricsService(Daemon& d)
    : d_(d),
      board_([&d](std::function<void()> task) { d.loop.Post(std::move(task)); },
             [&d] { return CollectStateGauges(d); }) {}

MetricsService::~MetricsService() { Stop(); }

void MetricsService::Start() {
  const TSettings& s = d_.settings;
  // A port of 0 leaves the endpoint off. A second Start while an endpoint exists does nothing;
  // only Restart, which resets `endpoint_`, starts it anew.
  if (s.MetricsPort == 0 || endpoint_) return;
  // A first scrape that finds the main thread busy gets these rather than defaults.
  board_.Publish(CollectStateGauges(d_));
  auto endpoint = std::make_unique<MetricsEndpoint>([this] { return ScrapeText(); });
  std::string error;
  // On failure the endpoint is discarded and `endpoint_` stays null, so Port reads 0 and a later
  // Restart tries again.
  if (!endpoint->Start(s.MetricsAddress, s.MetricsPort, error)) {
    d_.log.WriteLog(fmt::format("Metrics: {} ({}:{})", error, s.MetricsAddress, s.MetricsPort), kLogError);
    return;
  }
  endpoint_ = std::move(endpoint);
  d_.log.WriteLog(fmt::format("Metrics ready on http://{}:{}/metrics", s.MetricsAddress, endpoint_->Port()),
                  kLogNotice);
}

void MetricsService::Stop() {
  // The endpoint object is kept, so Port still reports its port until Restart resets it.
  if (endpoint_) endpoint_->Stop();
}

void MetricsService::Restart() {
  Stop();
  // "closed" is logged only when an endpoint had been running.
  if (endpoint_) d_.log.WriteLog("Metrics endpoint closed", kLogNotice);
  endpoint_.reset();
  Start();
}

std::string MetricsService::ScrapeText() {
  // This runs on the endpoint's thread and can block for up to kGaugeWait, 250 ms, waiting for the
  // main thread's figures.
  return ExpositionText(MetricFamilies(d_.stats, board_.Fresh(kGaugeWait), ReadProcessFigures()));
}

std::string MetricsService::OperatorStats() const {
  // Uptime comes from the monotonic tick; the start time is wall-clock now minus that span. For
  // example, an uptime of 90 000 ms puts the start 90 s before now.
  const uint64_t upMs = d_.clock.TickMs() - d_.startTick;
  const LocalDateTime started = FromLocalMs(NowMs(d_.clock) - static_cast<int64_t>(upMs));
  // This already runs on the main thread, so the state is collected directly and no board round
  // trip is needed.
  std::vector<MetricFamily> families = MetricFamilies(d_.stats, CollectStateGauges(d_), ReadProcessFigures());
  // The heading says when the counting began; the version is in the caption.
  std::erase_if(families, [](const MetricFamily& f) {
    return f.name == "process_start_time_seconds" || f.name == "korvex_build_info" ||
           f.name == "korvex_state_age_seconds";
  });
  // Of the catalogue's statements only those that ran or failed; a dashboard gets them all.
  for (MetricFamily& f : families) {
    // A statement with no run has a histogram count of 0 and is dropped. A failure counter at 0 is
    // dropped the same way.
    if (f.name == "korvex_db_statement_seconds") {
      std::erase_if(f.histograms, [](const HistogramSample& h) { return h.reading.count == 0; });
    } else if (f.name == "korvex_db_statement_failures_total") {
      std::erase_if(f.samples, [](const MetricSample& m) { return m.value == 0; });
    }
  }
  // Trailing spaces from UptimeText are trimmed so that the ". Counts" that follows sits right
  // after the text.
  std::string uptime = UptimeText(upMs);
  while (!uptime.empty() && uptime.back() == ' ') uptime.pop_back();
  // The seconds passed to OperatorText are the uptime the rates per minute are based on; 90 000 ms
  // gives 90.0.
  return fmt::format("{}\nStarted {}. {}. Counts since the start; rates per minute of that time.\n\n{}", d_.captionText,
                     FormatShortDateTime(started), uptime, OperatorText(families, upMs / 1000.0));
}

}  // namespace korvex
