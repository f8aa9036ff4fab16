// The operator view model.
#include "base/operator_view.h"

#include <algorithm>

namespace korvex {

// Role starts empty. The view takes the menu's single observer slot to pass menu changes on as
// OnMenuChanged, so calling SetObserver on Menu() elsewhere would cut that link.
OperatorView::OperatorView() {
  status_[static_cast<size_t>(StatusPanel::Uptime)] = "Uptime: ? d ?? h ?? m";
  status_[static_cast<size_t>(StatusPanel::Servers)] = "Servers: 0";
  status_[static_cast<size_t>(StatusPanel::Users)] = "Users: 0";
  status_[static_cast<size_t>(StatusPanel::Cheats)] = "Cheats: 0";
  status_[static_cast<size_t>(StatusPanel::Served)] = "Served: 0";
  menu_.SetObserver([this] { Notify([](OperatorViewObserver& o) { o.OnMenuChanged(); }); });
}

template <typename Call>
void OperatorView::Notify(Call call) {
  // The front end is told first, then the extras in the order they were added.
  if (observer_) call(*observer_);
  // A copy: an observer that fails may be removed while it is being called.
  const std::vector<OperatorViewObserver*> extras = extraObservers_;
  for (OperatorViewObserver* extra : extras) {
    // An extra removed by an earlier callback in this round is skipped rather than called through
    // a stale pointer.
    if (std::find(extraObservers_.begin(), extraObservers_.end(), extra) != extraObservers_.end()) call(*extra);
  }
}

void OperatorView::AddObserver(OperatorViewObserver* observer) { extraObservers_.push_back(observer); }

void OperatorView::RemoveObserver(OperatorViewObserver* observer) { std::erase(extraObservers_, observer); }

void OperatorView::HoldOutput(bool hold) {
  holding_ = hold;
  // Letting go of a hold flushes at once, even when nothing arrived while holding.
  if (!hold) FlushOutput();
}

void OperatorView::FlushOutput() {
  Notify([](OperatorViewObserver& o) { o.OnFlush(); });
}

void OperatorView::AppendPaneLine(PaneLine line) {
  pane_.push_back(std::move(line));
  // Observers get a reference to the stored line, which stays valid only until pane_ changes
  // again.
  Notify([this](OperatorViewObserver& o) { o.OnPaneLine(pane_.back()); });
  // While held, the flush waits for FlushOutput or HoldOutput(false).
  if (!holding_) FlushOutput();
}

void OperatorView::ClearPane() {
  pane_.clear();
  Notify([](OperatorViewObserver& o) { o.OnPaneCleared(); });
}

void OperatorView::SetStatus(StatusPanel panel, std::string text) {
  auto& slot = status_[static_cast<size_t>(panel)];
  slot = std::move(text);
  Notify([&](OperatorViewObserver& o) { o.OnStatusChanged(panel, slot); });
}

void OperatorView::SetCaption(std::string caption) {
  caption_ = std::move(caption);
  Notify([this](OperatorViewObserver& o) { o.OnCaptionChanged(caption_); });
}

void OperatorView::AppendDebug(const std::string& text) {
  debug_.push_back(text);
  debugBytes_ += text.size();
  // The newest dump stays even when it alone is over the bound.
  while (debug_.size() > 1 && debugBytes_ > kDebugRetainBytes) {
    debugBytes_ -= debug_.front().size();
    debug_.pop_front();
  }
  // The view is shown from the first dump on; nothing here hides it again.
  debugVisible_ = true;
  Notify([&](OperatorViewObserver& o) { o.OnDebugText(text); });
  if (!holding_) FlushOutput();
}

std::string OperatorView::DebugText() const {
  std::string text;
  text.reserve(debugBytes_);
  for (const std::string& dump : debug_) text += dump;
  return text;
}

}  // namespace korvex
