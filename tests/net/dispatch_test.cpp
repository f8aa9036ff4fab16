// Event dispatch on the main thread: log lines of each channel, the served
// counter, the protocol handlers reached, and the failure names.
#include "net/dispatch.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "support/fake_clock.h"

namespace korvex {
namespace {

// Each callback appends "name slot" to calls, and Timer records slot 0. Record pushes before it
// throws, so a call that throws still shows up in calls.
class RecordingHandlers final : public TransportHandlers {
 public:
  void InitSession(int slot) override { Record("InitSession", slot); }
  void ClientPacket(int slot) override { Record("ClientPacket", slot); }
  void ServerConnect(int slot) override { Record("ServerConnect", slot); }
  void ServerDisconnect(int slot) override { Record("ServerDisconnect", slot); }
  void ServerPacket(int slot) override { Record("ServerPacket", slot); }
  void ReplyOverdue(int slot) override { Record("ReplyOverdue", slot); }
  void Timer() override { Record("Timer", 0); }

  std::vector<std::string> calls;
  std::string throwIn;

 private:
  void Record(const std::string& name, int slot) {
    calls.push_back(name + " " + std::to_string(slot));
    // The throw comes after the push_back, so a failing handler is still visible in calls. That
    // lets the dispatcher be checked for catching the exception and reporting it.
    if (name == throwIn) throw std::runtime_error("boom");
  }
};

class DispatchTest : public ::testing::Test {
 protected:
  // These ports appear in the ready lines. Client-channel code 6 gives "ServerEx ready on port
  // 2106" and server-channel code 6 gives "Server ready on port 2104".
  DispatchTest() {
    settings.ServerExPort = 2106;
    settings.ServerPort = 2104;
  }

  // Handle runs synchronously on the calling thread, so every expectation after a Deliver sees
  // that event's full effect.
  void Deliver(EventChannel channel, int code, int param) { dispatcher.Handle(TransportEvent{channel, code, param}); }

  std::vector<std::string> Lines() const {
    std::vector<std::string> lines;
    for (const PaneLine& line : view.Pane()) lines.push_back(line.text);
    return lines;
  }
  // Calling back() on an empty pane is undefined, so callers check that the pane is non-empty
  // first.
  Rgb LastColour() const { return view.Pane().back().colour; }

  test::FakeClock clock;
  OperatorView view;
  EventLog log{clock, view};
  TSettings settings;
  SlotTables tables;
  uint32_t served = 0;
  RecordingHandlers handlers;
  // Members are initialised in declaration order. The dispatcher's deps bind to tables, settings,
  // log, view, clock and served, so it must stay last; log likewise needs clock and view above it.
  EventDispatcher dispatcher{DispatchDeps{tables, settings, log, view, clock, served}, handlers};
};

TEST_F(DispatchTest, NoticesAndErrorsOfTheClientChannel) {
  tables.Clients[4].Client.Ip = "10.1.1.1";
  tables.Clients[9].Client.Ip = "10.2.2.2";
  Deliver(EventChannel::Client, 6, 0);
  Deliver(EventChannel::Client, 4, 4);
  Deliver(EventChannel::Client, 5, 9);
  Deliver(EventChannel::Client, 7, 10048);
  Deliver(EventChannel::Client, 7, 12345);
  Deliver(EventChannel::Client, 9, 1);
  Deliver(EventChannel::Client, 9, 0);  // only 1 means "on"
  Deliver(EventChannel::Client, 8, 3);  // unknown codes are ignored
  const std::vector<std::string> expected{
      "ServerEx ready on port 2106",
      "Connection refused: too many sessions for address (IP=10.1.1.1)",
      "Connection refused: address is currently blacklisted (IP=10.2.2.2)",
      "ServerEx: address already in use (10048)",
      "ServerEx: unknown socket error (12345)",
      "Attention! AntiDOS mode!",
  };
  EXPECT_EQ(Lines(), expected);
  // Ready lines are blue and socket errors are red.
  EXPECT_EQ(view.Pane()[0].colour, kBlue);
  EXPECT_EQ(view.Pane()[3].colour, kRed);
  EXPECT_TRUE(handlers.calls.empty());
}

// Code 1 is connect, 3 is packet and 2 is disconnect, and each handler gets the param as its slot.
// Slot 8 is dropped without a log line or a handler call.
TEST_F(DispatchTest, WorldServerChannel) {
  Deliver(EventChannel::Server, 6, 0);
  Deliver(EventChannel::Server, 7, 10013);
  Deliver(EventChannel::Server, 1, 2);
  Deliver(EventChannel::Server, 3, 2);
  Deliver(EventChannel::Server, 2, 2);
  Deliver(EventChannel::Server, 1, 8);  // not a connection slot
  EXPECT_EQ(Lines(), (std::vector<std::string>{"Server ready on port 2104", "Server: permission refusee (10013)"}));
  EXPECT_EQ(handlers.calls, (std::vector<std::string>{"ServerConnect 2", "ServerPacket 2", "ServerDisconnect 2"}));
}

// A connect increments served and rewrites the Served status panel before InitSession runs. The
// accepted range ends at 55, so 56 changes neither. kReplyOverdue with slot 0 is dropped as well.
TEST_F(DispatchTest, ClientConnectCountsThenStartsTheSession) {
  Deliver(EventChannel::Client, 1, 3);
  Deliver(EventChannel::Client, 1, 55);
  Deliver(EventChannel::Client, 1, 56);  // out of range: dropped before counting
  Deliver(EventChannel::Client, 3, 3);
  Deliver(EventChannel::Client, event_code::kReplyOverdue, 55);
  Deliver(EventChannel::Client, event_code::kReplyOverdue, 0);  // not a connection
  EXPECT_EQ(served, 2u);
  EXPECT_EQ(view.Status(StatusPanel::Served), "Served: 2");
  EXPECT_EQ(handlers.calls,
            (std::vector<std::string>{"InitSession 3", "InitSession 55", "ClientPacket 3", "ReplyOverdue 55"}));
}

// All cases share one fixture, so the pane keeps growing and only its last line is checked. The
// reported name is the dispatcher's entry point, not the handler that threw.
TEST_F(DispatchTest, FailuresAreReportedUnderTheirNames) {
  struct Case {
    const char* throwIn;
    EventChannel channel;
    int code;
    const char* line;
  } cases[] = {
      {"InitSession", EventChannel::Client, 1, "Error in function 'ClientConnect' #0"},
      {"ClientPacket", EventChannel::Client, 3, "Error in function 'ServerExMessage' #0"},
      {"ServerPacket", EventChannel::Server, 3, "Error in function 'ServerMessage' #0"},
      {"Timer", EventChannel::Thread, 11, "Error in function 'ThreadMessage' #0"},
  };
  for (const Case& c : cases) {
    handlers.throwIn = c.throwIn;
    Deliver(c.channel, c.code, 1);
    ASSERT_FALSE(view.Pane().empty());
    EXPECT_EQ(view.Pane().back().text, c.line);
    EXPECT_EQ(LastColour(), kRed);
  }
  // The connect was still counted although the session start failed.
  EXPECT_EQ(served, 1u);
}

// Thread code 10 logs the ServerThread error line without calling a handler, while code 11 calls
// Timer.
TEST_F(DispatchTest, ThreadChannel) {
  Deliver(EventChannel::Thread, 10, 0);
  Deliver(EventChannel::Thread, 11, 0);
  EXPECT_EQ(Lines(), (std::vector<std::string>{"Error in function 'ServerThread' #0"}));
  EXPECT_EQ(handlers.calls, (std::vector<std::string>{"Timer 0"}));
}

// Code 2 logs the elapsed ticks only when DebugMode is on: ConnectTick plus Advance(1234) gives
// "Client.Tick: 1234".
TEST_F(DispatchTest, DisconnectShowsSessionTimeOnlyInDebugMode) {
  tables.Clients[7].Client.ConnectTick = clock.tick;
  clock.Advance(1234);
  Deliver(EventChannel::Client, 2, 7);
  EXPECT_TRUE(view.Pane().empty());
  settings.DebugMode = true;
  Deliver(EventChannel::Client, 2, 7);
  EXPECT_EQ(Lines(), (std::vector<std::string>{"Client.Tick: 1234"}));
}

}  // namespace
}  // namespace korvex
