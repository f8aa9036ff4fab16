// Event log writer: pane line plus category files.
#include "base/log.h"

#include <fmt/format.h>
#include <sys/stat.h>

namespace korvex {

void EventLog::Configure(std::string programDir, LogCategories categories) {
  programDir_ = std::move(programDir);
  if (!programDir_.empty() && programDir_.back() != '/') programDir_ += '/';
  auth_.enabled = categories.auth;
  guard_.enabled = categories.guard;
  all_.enabled = categories.all;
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
  if (programDir_.empty()) return;
  for (TLog* log : {&auth_, &guard_, &all_}) {
    if (!log->enabled) continue;
    const std::string dir = programDir_ + "log/" + log->name;
    ::mkdir(dir.c_str(), 0755);  // one level; log/ itself exists since start-up
    log->fileName = fmt::format("{}/{:04}-{:02}-{:02}.txt", dir, now.year, now.month, now.day);
    log->file.Open(log->fileName, clock_.TickMs());
  }
}

void EventLog::WriteLog(std::string_view message, int level, Rgb colour) {
  const LocalDateTime now = clock_.Now();
  if (now.day != dayMemory_) {
    dayMemory_ = now.day;
    RollOver(now);
  }
  // A file that cannot be written loses only its own line: the other files
  // and the pane still get the message.
  if (!programDir_.empty()) {
    const std::string line = fmt::format("{:02}.{:02}.{:04} {:02}:{:02}:{:02}: {}\r\n", now.day, now.month, now.year,
                                         now.hour, now.minute, now.second, message);
    const uint64_t tick = clock_.TickMs();
    if (all_.enabled) all_.file.Append(line, tick);
    if (auth_.enabled && (level == kLogAuth || level == kLogBanner)) auth_.file.Append(line, tick);
    if (guard_.enabled && (level == kLogGuard || level == kLogBanner)) guard_.file.Append(line, tick);
  }
  if (view_.Pane().size() > OperatorView::kPaneLineLimit) view_.ClearPane();
  view_.AppendPaneLine(PaneLine{fmt::format("[{:02}:{:02}:{:02}] ", now.hour, now.minute, now.second),
                                std::string(message), LevelColour(level, colour)});
}

void EventLog::ReportError(std::string_view function, int number) {
  WriteLog(fmt::format("Error in function '{}' #{}", function, number), kLogError);
}

}  // namespace korvex
