// The operator view model.
#include "ui/operator_view.h"

namespace korvex {

// Each setter stores the new state before telling the observer, so an observer reading the view
// from its callback sees the new value.
void OperatorView::AppendPaneLine(PaneLine line) {
  pane_.push_back(std::move(line));
  if (observer_) observer_->OnPaneLine(pane_.back());
}

void OperatorView::ClearPane() {
  pane_.clear();
  if (observer_) observer_->OnPaneCleared();
}

void OperatorView::SetStatus(StatusPanel panel, std::string text) {
  auto& slot = status_[static_cast<size_t>(panel)];
  slot = std::move(text);
  if (observer_) observer_->OnStatusChanged(panel, slot);
}

void OperatorView::SetCaption(std::string caption) {
  caption_ = std::move(caption);
  if (observer_) observer_->OnCaptionChanged(caption_);
}

void OperatorView::AppendDebug(const std::string& text) {
  debug_ += text;
  // Any appended text, even empty, marks the debug pane visible.
  debugVisible_ = true;
  if (observer_) observer_->OnDebugText(text);
}

}  // namespace korvex
