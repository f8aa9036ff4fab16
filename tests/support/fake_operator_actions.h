// Stand-ins for the subsystem commands the menu dispatches: they record each
// call and write the files the real ones would.
#pragma once

#include <stdexcept>
#include <string>
#include <vector>

#include "daemon/operator_commands.h"
#include "support/temp_dir.h"

namespace korvex::test {

// Each override appends a name to calls, so a test checks which commands the menu ran and in what
// order.
class FakeOperatorActions final : public OperatorActions {
 public:
  explicit FakeOperatorActions(const TempDir& dir) : dir_(dir) {}
  void LoadListFiles(bool quiet) override { calls.push_back(quiet ? "lists quiet" : "lists"); }
  // The call is recorded before the throw, so a failing load still shows in calls.
  void LoadServers(bool quiet) override {
    calls.push_back(quiet ? "servers quiet" : "servers");
    if (serversThrow) throw std::runtime_error("boom");
  }
  // With reportOk false nothing is written and the callback is never called.
  void WriteCheatersReport(std::function<void()> written) override {
    calls.push_back("report");
    if (!reportOk) return;
    dir_.Write("cheaters.txt", report);
    written();
  }
  void BlockAllCheaters() override { calls.push_back("block"); }
  void ForgiveAllCheaters() override { calls.push_back("forgive"); }
  // Any list other than HKeys goes to Hot_IDs.txt with hotIds.
  void WriteHotList(HotList list) override {
    const char* name = list == HotList::HKeys ? "Hot_hKeys.txt" : "Hot_IDs.txt";
    calls.push_back(name);
    dir_.Write(name, list == HotList::HKeys ? hotHKeys : hotIds);
  }

  std::vector<std::string> calls;
  bool reportOk = true;
  bool serversThrow = false;
  std::string report;
  std::string hotHKeys;
  std::string hotIds;

 private:
  // Only a reference is kept, so the TempDir must outlive this object.
  const TempDir& dir_;
};

}  // namespace korvex::test
