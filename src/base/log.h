// The event log: one writer for the operator's log pane and the daily files
// auth/, guard/ and all/ of the log directory, which stay open between lines
// and are pruned to the days kept at each day's roll-over. Main thread only.
#pragma once

#include <string>
#include <string_view>

#include "base/append_file.h"
#include "base/clock.h"
#include "base/operator_view.h"

namespace korvex {

// Levels in use; each decides the pane colour and the category files.
enum LogLevel : int {
  kLogError = 0,     // red: errors, warnings, corrected settings
  kLogDiag = 2,      // colour argument: diagnostics
  kLogNotice = 3,    // blue: service notices
  kLogAuth = 4,      // black, auth file: login outcomes
  kLogBanner = 5,    // purple, auth and guard files
  kLogWorld = 6,     // green: world-server link
  kLogGuard = 7,     // orange, guard file: guard reports
  kLogGuardNote = 8  // orange: guard notices kept out of the guard file
};

struct LogCategories {
  bool auth = true;
  bool guard = true;
  bool all = false;
};

class EventLog {
 public:
  EventLog(const Clock& clock, OperatorView& view) : clock_(clock), view_(view) {}
  ~EventLog() { FlushHeld(); }
  EventLog(const EventLog&) = delete;
  EventLog& operator=(const EventLog&) = delete;

  // The directory of the category folders and which categories are written.
  // Until this is called nothing reaches the files.
  void Configure(std::string logDir, LogCategories categories);
  // At each roll-over (the first message of a day, and the first after
  // Configure) the day files of every category older than `days` days are
  // deleted; 0 keeps them all.
  void SetRetention(int days) { keepDays_ = days; }

  void WriteLog(std::string_view message, int level, Rgb colour = kBlack);

  // While held, the files' lines gather in memory (at most kHeldBytes per
  // file) and reach the files together at the next FlushHeld: one write per
  // file for a burst of lines instead of one per line. The main loop flushes
  // before every wait, so a line waits at most for the rest of its turn.
  // Letting go of the hold flushes.
  void HoldLines(bool hold);
  void FlushHeld();
  static constexpr size_t kHeldBytes = 64 * 1024;
  // "Error in function '<name>' #<number>" at level 0.
  void ReportError(std::string_view function, int number);

  // Current file of a category ("auth", "guard", "all"); empty until the first message.
  const std::string& FileName(std::string_view category) const;

  static Rgb LevelColour(int level, Rgb colour);

 private:
  struct TLog {
    explicit TLog(const char* n) : name(n) {}
    const char* name;
    bool enabled = false;
    std::string fileName;
    AppendFile file;  // kept open; follows the path when the operator moves the file
    std::string held;  // lines not yet written, while the log holds them
  };
  void Append(TLog& log, const std::string& line, uint64_t tick);

  void RollOver(const LocalDateTime& now);
  void Prune(const LocalDateTime& now) const;

  const Clock& clock_;
  OperatorView& view_;
  std::string logDir_;
  int keepDays_ = 0;
  TLog auth_{"auth"};
  TLog guard_{"guard"};
  TLog all_{"all"};
  int dayMemory_ = 0;
  bool holding_ = false;
};

}  // namespace korvex
