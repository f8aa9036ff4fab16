// Socket error codes as the operator knows them (the classic socket-library
// numbers, 10004 and up) and their log text.
#pragma once

#include <string>

namespace korvex {

// Maps a Linux errno value to the socket-library code where one corresponds;
// any other value is returned unchanged (errno values never reach 10000).
int SocketErrorCode(int errnoValue);

// Lower-cased table text, then " (<code>)"; unknown codes read "unknown socket error".
std::string SocketErrorText(int code);

}  // namespace korvex
