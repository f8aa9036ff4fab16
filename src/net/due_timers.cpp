// The indexed binary heap of due times.
#include "net/due_timers.h"

namespace korvex {

// Every slot starts at -1, meaning not armed, and a negative count gives an empty index. Later
// slot numbers must be below `slots`.
void DueTimers::Reset(int slots) {
  heap_.clear();
  position_.assign(static_cast<size_t>(slots < 0 ? 0 : slots), -1);
}

// Every move goes through here to keep position_[heap_[i].slot] == i for each heap entry.
void DueTimers::Place(size_t at, Node node) {
  heap_[at] = node;
  position_[static_cast<size_t>(node.slot)] = static_cast<int>(at);
}

// Parents move down into the hole and the node is written once at the end. Because an equal due
// stops the climb, a new node settles below earlier nodes with the same due.
void DueTimers::SiftUp(size_t at) {
  const Node node = heap_[at];
  while (at > 0) {
    const size_t parent = (at - 1) / 2;
    if (heap_[parent].due <= node.due) break;
    Place(at, heap_[parent]);
    at = parent;
  }
  Place(at, node);
}

void DueTimers::SiftDown(size_t at) {
  const Node node = heap_[at];
  const size_t size = heap_.size();
  for (;;) {
    size_t child = 2 * at + 1;
    if (child >= size) break;
    // Of two children with equal dues, the left one is taken.
    if (child + 1 < size && heap_[child + 1].due < heap_[child].due) ++child;
    if (node.due <= heap_[child].due) break;
    Place(at, heap_[child]);
    at = child;
  }
  Place(at, node);
}

// This inserts a new entry or re-times an armed one. Example: slot 4 at 100 re-armed to 50 sifts
// up, to 200 sifts down, and to 100 stays put.
void DueTimers::Arm(int slot, uint64_t due) {
  const int at = position_[static_cast<size_t>(slot)];
  if (at < 0) {
    heap_.push_back({due, slot});
    position_[static_cast<size_t>(slot)] = static_cast<int>(heap_.size() - 1);
    SiftUp(heap_.size() - 1);
    return;
  }
  const uint64_t before = heap_[static_cast<size_t>(at)].due;
  heap_[static_cast<size_t>(at)].due = due;
  if (due < before) {
    SiftUp(static_cast<size_t>(at));
  } else if (due > before) {
    SiftDown(static_cast<size_t>(at));
  }
}

// The last node fills the hole and may belong above or below it. SiftDown runs first, then SiftUp
// from wherever position_ says it landed.
void DueTimers::RemoveAt(size_t at) {
  position_[static_cast<size_t>(heap_[at].slot)] = -1;
  const Node last = heap_.back();
  heap_.pop_back();
  if (at == heap_.size()) return;
  Place(at, last);
  SiftDown(at);
  SiftUp(static_cast<size_t>(position_[static_cast<size_t>(last.slot)]));
}

void DueTimers::Disarm(int slot) {
  const int at = position_[static_cast<size_t>(slot)];
  if (at >= 0) RemoveAt(static_cast<size_t>(at));
}

std::optional<uint64_t> DueTimers::DueOf(int slot) const {
  const int at = position_[static_cast<size_t>(slot)];
  if (at < 0) return std::nullopt;
  return heap_[static_cast<size_t>(at)].due;
}

// Peeks at the earliest due without removing it.
std::optional<uint64_t> DueTimers::Next() const {
  if (heap_.empty()) return std::nullopt;
  return heap_.front().due;
}

// Yields one slot with due <= now per call, earliest first. Call it until nullopt to drain every
// due slot.
std::optional<int> DueTimers::PopDue(uint64_t now) {
  if (heap_.empty() || heap_.front().due > now) return std::nullopt;
  const int slot = heap_.front().slot;
  RemoveAt(0);
  return slot;
}

}  // namespace korvex
