// Event log writer: pane line plus category files.
#include "base/log.h"

#include <fmt/format.h>
#include <sys/stat.h>

#include <charconv>
#include <filesystem>
#include <optional>

#include "base/date_time.h"

namespace korvex {
namespace {

constexpr int64_t kDayMs = 24 * 3600 * 1000;

int64_t DayNumber(const LocalDateTime& date) { return ToLocalMs({date.year, date.month, date.day}) / kDayMs; }

// The day of a file named like the daily files, "yyyy-mm-dd.txt"; nothing for any other name.
std::optional<int64_t> DayOfFileName(std::string_view name) {
  if (name.size() != 14 || name[4] != '-' || name[7] != '-' || name.substr(10) != ".txt") return std::nullopt;
  int parts[3] = {};
  const size_t offsets[3] = {0, 5, 8}, lengths[3] = {4, 2, 2};
  for (int i = 0; i < 3; ++i) {
    const char* first = name.data() + offsets[i];
    const char* last = first + lengths[i];
    const auto [end, ec] = std::from_chars(first, last, parts[i]);
    if (ec != std::errc() || end != last) return std::nullopt;
  }
  const LocalDateTime date{parts[0], parts[1], parts[2]};
  // A date that does not exist (month 13, 31 April) is not a day file.
  const LocalDateTime back = FromLocalMs(ToLocalMs(date));
  if (back.year != date.year || back.month != date.month || back.day != date.day) return std::nullopt;
  return DayNumber(date);
}

}  // namespace

void EventLog::Configure(std::string logDir, LogCategories categories) {
  logDir_ = std::move(logDir);
  if (!logDir_.empty() && logDir_.back() != '/') logDir_ += '/';
  auth_.enabled = categories.auth;
  guard_.enabled = categories.guard;
  all_.enabled = categories.all;
  FlushHeld();  // into the files they were written for
  for (TLog* log : {&auth_, &guard_, &all_}) log->file.Close();
  dayMemory_ = 0;  // the next message rolls every enabled category over
}

Rgb EventLog::LevelColour(int level, Rgb colour) {
  switch (level) {
    case kLogError:
      return kRed;
    case kLogNotice:
      return kBlue;
    case kLogAuth:
      return kBlack;
    case kLogBanner:
      return kPurple;
    case kLogWorld:
      return kGreen;
    case kLogGuard:
    case kLogGuardNote:
      return kOrange;
    default:
      return colour;
  }
}

const std::string& EventLog::FileName(std::string_view category) const {
  if (category == "guard") return guard_.fileName;
  if (category == "all") return all_.fileName;
  return auth_.fileName;
}

void EventLog::RollOver(const LocalDateTime& now) {
  if (logDir_.empty()) return;
  for (TLog* log : {&auth_, &guard_, &all_}) {
    if (!log->enabled) continue;
    const std::string dir = logDir_ + log->name;
    ::mkdir(dir.c_str(), 0755);  // one level; the log directory itself exists since start-up
    log->fileName = fmt::format("{}/{:04}-{:02}-{:02}.txt", dir, now.year, now.month, now.day);
    log->file.Open(log->fileName, clock_.TickMs());
  }
  Prune(now);
}

// Every category, enabled or not: one switched off keeps no older files than
// the others. Only day files are touched; whatever else the operator put there stays.
void EventLog::Prune(const LocalDateTime& now) const {
  if (keepDays_ <= 0) return;
  const int64_t today = DayNumber(now);
  for (const TLog* log : {&auth_, &guard_, &all_}) {
    std::error_code ec;
    for (std::filesystem::directory_iterator it(logDir_ + log->name, ec), end; !ec && it != end; it.increment(ec)) {
      const std::optional<int64_t> day = DayOfFileName(it->path().filename().string());
      if (day && today - *day > keepDays_ && it->is_regular_file(ec)) {
        std::error_code ignored;  // a file that cannot go now goes at a later roll-over
        std::filesystem::remove(it->path(), ignored);
      }
    }
  }
}

void EventLog::HoldLines(bool hold) {
  holding_ = hold;
  if (!hold) FlushHeld();
}

void EventLog::FlushHeld() {
  const uint64_t tick = clock_.TickMs();
  for (TLog* log : {&auth_, &guard_, &all_}) {
    if (log->held.empty()) continue;
    log->file.Append(log->held, tick);
    log->held.clear();
  }
}

void EventLog::Append(TLog& log, const std::string& line, uint64_t tick) {
  if (!holding_) {
    log.file.Append(line, tick);
    return;
  }
  log.held += line;
  if (log.held.size() >= kHeldBytes) {
    log.file.Append(log.held, tick);
    log.held.clear();
  }
}

void EventLog::WriteLog(std::string_view message, int level, Rgb colour) {
  const LocalDateTime now = clock_.Now();
  if (now.day != dayMemory_) {
    FlushHeld();  // yesterday's lines into yesterday's files
    dayMemory_ = now.day;
    RollOver(now);
  }
  // A file that cannot be written loses only its own line: the other files
  // and the pane still get the message.
  if (!logDir_.empty()) {
    const std::string line = fmt::format("{:02}.{:02}.{:04} {:02}:{:02}:{:02}: {}\r\n", now.day, now.month, now.year,
                                         now.hour, now.minute, now.second, message);
    const uint64_t tick = clock_.TickMs();
    if (all_.enabled) Append(all_, line, tick);
    if (auth_.enabled && (level == kLogAuth || level == kLogBanner)) Append(auth_, line, tick);
    if (guard_.enabled && (level == kLogGuard || level == kLogBanner)) Append(guard_, line, tick);
  }
  if (view_.Pane().size() > OperatorView::kPaneLineLimit) view_.ClearPane();
  view_.AppendPaneLine(PaneLine{fmt::format("[{:02}:{:02}:{:02}] ", now.hour, now.minute, now.second),
                                std::string(message), LevelColour(level, colour)});
}

void EventLog::ReportError(std::string_view function, int number) {
  WriteLog(fmt::format("Error in function '{}' #{}", function, number), kLogError);
}

}  // namespace korvex
