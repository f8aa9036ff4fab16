// Socket error numbers and their log text.
#include "net/socket_error.h"

#include <gtest/gtest.h>

#include <cerrno>

namespace korvex {
namespace {

// Each case pairs a code with the exact text SocketErrorText must give: lower case with the code
// in parentheses, and "unknown socket error" for 12345, zero and negative codes.
TEST(SocketErrorText, LowerCasedTextWithCode) {
  struct Case {
    int code;
    const char* text;
  } cases[] = {
      {10048, "address already in use (10048)"},
      {10013, "permission refusee (10013)"},
      {10092, "winsock.dll version out of range (10092)"},
      {11004, "valid name, no data record of requested type (11004)"},
      {12345, "unknown socket error (12345)"},
      {0, "unknown socket error (0)"},
      {-1, "unknown socket error (-1)"},
  };
  // The streamed code names the failing case in the output.
  for (const Case& c : cases) EXPECT_EQ(SocketErrorText(c.code), c.text) << c.code;
}

TEST(SocketErrorCode, LinuxErrnoMapsToLibraryNumbers) {
  // EADDRINUSE maps to 10048, whose text the first test checks as "address already in use
  // (10048)".
  EXPECT_EQ(SocketErrorCode(EADDRINUSE), 10048);
  EXPECT_EQ(SocketErrorCode(EACCES), 10013);
  EXPECT_EQ(SocketErrorCode(ECONNRESET), 10054);
  EXPECT_EQ(SocketErrorCode(EAGAIN), 10035);
  EXPECT_EQ(SocketErrorCode(EINVAL), 10022);
  // Nothing corresponds: the raw value goes on, and the text says unknown.
  EXPECT_EQ(SocketErrorCode(ENOMEM), ENOMEM);
  // ENOMEM passes through unchanged, so its text shows the raw errno value.
  EXPECT_EQ(SocketErrorText(SocketErrorCode(ENOMEM)), "unknown socket error (" + std::to_string(ENOMEM) + ")");
}

}  // namespace
}  // namespace korvex
