// What each outcome of the account check means to the client and the auth
// log: the LoginFail reason byte and the text between account and address.
#pragma once

#include <cstdint>
#include <string_view>

namespace korvex {

// Result codes; the client handler turns them into its reply and log line.
enum CheckUserResult : int {
  kLoginOk = 0,
  kLoginWrongCredentials = 1,
  kLoginBlocked = 2,
  kLoginInUse = 3,
  kLoginFailure = 4,
  kLoginLimited = 5,
  kLoginOutsideMask = 6,
  kLoginNotTester = 7,
  kLoginGuardRefused = 8,
  kLoginOutsideHBind = 9,
  kLoginProcedureRefused = 10,
};

struct LoginResultText {
  uint8_t reason;          // LoginFail reason byte
  std::string_view text;   // log text after the account name
};

// Codes 1..10 of CheckUser; anything else is reported as a plain failure.
inline LoginResultText LoginFailureFor(int result) {
  switch (result) {
    case 1: return {0x03, " - password ("};
    case 2: return {0x13, " - banned ("};
    case 3: return {0x07, " - in use ("};
    case 5: return {0x01, " - antibrute ("};
    case 6: return {0x05, " - mask ("};
    case 7: return {0x10, " - test ("};
    case 8: return {0x04, " - guard ("};
    case 9: return {0x05, " - hbind ("};
    case 10: return {0x04, " - ExecLogin ("};
    default: return {0x01, " - failed ("};
  }
}

}  // namespace korvex
