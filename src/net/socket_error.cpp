// Socket error numbers and texts.
#include "net/socket_error.h"

#include <fmt/format.h>

#include <cerrno>
#include <utility>

#include "base/text.h"

namespace korvex {
namespace {

// Pairs of Linux errno value and socket-library code, searched front to back by SocketErrorCode.
// Each errno appears once, so the first match is the only one.
constexpr std::pair<int, int> kErrnoToCode[] = {
    {EINTR, 10004},        {EACCES, 10013},          {EFAULT, 10014},          {EINVAL, 10022},
    {EMFILE, 10024},       {EAGAIN, 10035},          {EINPROGRESS, 10036},     {EALREADY, 10037},
    {ENOTSOCK, 10038},     {EDESTADDRREQ, 10039},    {EMSGSIZE, 10040},        {EPROTOTYPE, 10041},
    {ENOPROTOOPT, 10042},  {EPROTONOSUPPORT, 10043}, {ESOCKTNOSUPPORT, 10044}, {EOPNOTSUPP, 10045},
    {EPFNOSUPPORT, 10046}, {EAFNOSUPPORT, 10047},    {EADDRINUSE, 10048},      {EADDRNOTAVAIL, 10049},
    {ENETDOWN, 10050},     {ENETUNREACH, 10051},     {ENETRESET, 10052},       {ECONNABORTED, 10053},
    {ECONNRESET, 10054},   {ENOBUFS, 10055},         {EISCONN, 10056},         {ENOTCONN, 10057},
    {ESHUTDOWN, 10058},    {ETIMEDOUT, 10060},       {ECONNREFUSED, 10061},    {EHOSTDOWN, 10064},
    {EHOSTUNREACH, 10065},
};

// A code and its text. The texts' mixed case never reaches the log, since SocketErrorText
// lower-cases them.
struct CodeText {
  int code;
  const char* text;
};

// The operator-facing texts, kept as the operators have always seen them.
constexpr CodeText kTexts[] = {
    {10004, "Interrupted Function call"},
    {10013, "Permission Refusee"},
    {10014, "Mauvaise adresse"},
    {10022, "Arguments Invalides"},
    {10024, "Trop de fichiers ouverts"},
    {10035, "Resource temporarily unavailable"},
    {10036, "Operation en cours"},
    {10037, "Operation deja en cours"},
    {10038, "Socket operation On non-socket"},
    {10039, "Destination address required"},
    {10040, "Message trop long"},
    {10041, "Protocol wrong Type For socket"},
    {10042, "Bad protocol option"},
    {10043, "Protocol Not supported"},
    {10044, "Socket Type Not supported"},
    {10045, "Operation Not supported"},
    {10046, "Protocol family Not supported"},
    {10047, "Address family Not supported by protocol family"},
    {10048, "Address already in use"},
    {10049, "Cannot assign requested address"},
    {10050, "Network Is down"},
    {10051, "Network Is unreachable"},
    {10052, "Network dropped connection On reset"},
    {10053, "Software caused connection abort"},
    {10054, "Connection reset by peer"},
    {10055, "No buffer space available"},
    {10056, "Socket Is already connected"},
    {10057, "Socket Is Not connected"},
    {10058, "Cannot send after socket shutdown"},
    {10060, "Connection timed Out"},
    {10061, "Connection refused"},
    {10064, "Host Is down"},
    {10065, "No route To host"},
    {10067, "Too many processes"},
    {10091, "Network subsystem Is unavailable"},
    {10092, "WINSOCK.DLL version Out Of range"},
    {10093, "Successful WSAStartup Not yet performed"},
    {10094, "Graceful shutdown In progress"},
    {11001, "Host Not found"},
    {11002, "Non-authoritative host Not found"},
    {11003, "This Is a non-recoverable error"},
    {11004, "Valid name, no data Record Of requested Type"},
};

}  // namespace

// Linear search over the 33 pairs. ECONNRESET gives 10054, while ENOENT, absent from the table,
// comes back as itself.
int SocketErrorCode(int errnoValue) {
  for (const auto& [from, to] : kErrnoToCode) {
    if (from == errnoValue) return to;
  }
  // Unmapped values pass through unchanged, so they can still be printed; SocketErrorText then
  // finds no entry for them.
  return errnoValue;
}

std::string SocketErrorText(int code) {
  // The unknown text holds unless an entry's code matches; the search stops at the first match.
  const char* text = "Unknown socket error";
  for (const CodeText& entry : kTexts) {
    if (entry.code == code) {
      text = entry.text;
      break;
    }
  }
  // The text is lower-cased and followed by the code in brackets. 10054 gives "connection reset by
  // peer (10054)", and an unmapped 2 gives "unknown socket error (2)".
  return fmt::format("{} ({})", ToLower(text), code);
}

}  // namespace korvex
