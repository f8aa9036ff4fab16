// What the operator sees, independent of the front end: the log pane, the six
// status panels, the caption and the debug view. Front ends (terminal window,
// headless) observe it. Main thread only.
#pragma once

#include <array>
#include <cstdint>
#include <deque>
#include <functional>
#include <string>
#include <vector>

#include "base/menu_model.h"

namespace korvex {

struct Rgb {
  uint8_t r = 0, g = 0, b = 0;
  friend bool operator==(const Rgb&, const Rgb&) = default;
};

inline constexpr Rgb kBlack{0, 0, 0};
inline constexpr Rgb kRed{255, 0, 0};
inline constexpr Rgb kBlue{0, 0, 255};
inline constexpr Rgb kPurple{128, 0, 128};
inline constexpr Rgb kGreen{0, 128, 0};
inline constexpr Rgb kOrange{255, 128, 0};

struct PaneLine {
  std::string time;  // "[hh:mm:ss] ", drawn in black
  std::string text;  // the message, drawn in `colour`
  Rgb colour;
};

// The six status-bar panels, in their order on the bar. The last says the
// daemon's role in standby mode ("Role: active") and stays empty without it.
enum class StatusPanel { Uptime = 0, Servers = 1, Users = 2, Cheats = 3, Served = 4, Role = 5 };
inline constexpr size_t kStatusPanelCount = 6;

class OperatorViewObserver {
 public:
  virtual ~OperatorViewObserver() = default;
  virtual void OnPaneLine(const PaneLine& /*line*/) {}
  virtual void OnPaneCleared() {}
  virtual void OnStatusChanged(StatusPanel /*panel*/, const std::string& /*text*/) {}
  virtual void OnCaptionChanged(const std::string& /*caption*/) {}
  virtual void OnDebugText(const std::string& /*text*/) {}
  virtual void OnMenuChanged() {}
  // What the observer kept back of the lines and dumps so far goes out now.
  virtual void OnFlush() {}
};

class OperatorView {
 public:
  // The pane is emptied when a message finds more than this many lines in it.
  static constexpr size_t kPaneLineLimit = 500;

  OperatorView();
  OperatorView(const OperatorView&) = delete;
  OperatorView& operator=(const OperatorView&) = delete;

  // The front end. Further observers (remote log followers) come and go with
  // Add/RemoveObserver; none of them may change the view from a callback.
  void SetObserver(OperatorViewObserver* observer) { observer_ = observer; }
  void AddObserver(OperatorViewObserver* observer);
  void RemoveObserver(OperatorViewObserver* observer);

  // While held, observers are told to flush (OnFlush) only by FlushOutput,
  // not after every line: a burst of lines then reaches them in one go.
  // Letting go of the hold flushes.
  void HoldOutput(bool hold);
  void FlushOutput();

  void AppendPaneLine(PaneLine line);
  void ClearPane();
  const std::vector<PaneLine>& Pane() const { return pane_; }

  void SetStatus(StatusPanel panel, std::string text);
  const std::string& Status(StatusPanel panel) const { return status_[static_cast<size_t>(panel)]; }

  void SetCaption(std::string caption);
  const std::string& Caption() const { return caption_; }

  MenuModel& Menu() { return menu_; }
  const MenuModel& Menu() const { return menu_; }

  // The debug view keeps the newest dumps up to this many bytes; older dumps go
  // whole, so a long run with debugging on costs bounded memory.
  static constexpr size_t kDebugRetainBytes = size_t{4} << 20;

  // Debug view: one dump per call; shown by the first dump.
  void AppendDebug(const std::string& text);
  // The retained dumps, oldest first.
  std::string DebugText() const;
  size_t DebugBytes() const { return debugBytes_; }
  bool DebugVisible() const { return debugVisible_; }

 private:
  template <typename Call>
  void Notify(Call call);

  OperatorViewObserver* observer_ = nullptr;
  std::vector<OperatorViewObserver*> extraObservers_;
  MenuModel menu_;
  std::vector<PaneLine> pane_;
  std::array<std::string, kStatusPanelCount> status_;
  std::string caption_;
  std::deque<std::string> debug_;
  size_t debugBytes_ = 0;
  bool debugVisible_ = false;
  bool holding_ = false;
};

}  // namespace korvex
