// The login's worker job.
#include "login/login_job.h"

#include <algorithm>

#include "base/mask.h"

namespace korvex {

namespace {
// A write on the uid found newer than the one waited for makes the read run
// again; writes keep their order, so twice is plenty.
constexpr int kMaxRereads = 2;

// True only for a row with a non-null uid. Without one, no later write on that uid can be looked
// up, so Finish skips the rereads and checks the rows as they are.
bool HasUid(const std::optional<ResultSet>& rows) {
  return rows && !rows->IsEmpty() && rows->HasColumn("uid") && !rows->IsNull("uid");
}
}  // namespace

LoginJob::LoginJob(const RsaKey& loginKey, LoginJobRequest request,
                   std::function<void(std::optional<LoginJobResult>)> done)
    : ValueJob(std::move(done)), key_(loginKey), request_(std::move(request)) {}

// The name and password come from the deciphered block when one was sent, otherwise from the
// request. An empty one sets the value with no lookup. The other early returns leave reading_
// false, so Finish then does nothing.
std::optional<PlannedRead> LoginJob::Prepare(DbWorker& worker) {
  if (worker.PastDeadline()) return std::nullopt;  // it waited past its time for a worker
  std::string account = request_.account;
  std::string password = request_.password;
  if (request_.credentialBlock) {
    result_.credentials = DecryptCredentials(*request_.credentialBlock, key_, request_.c4);
    account = CheckedAccountName(result_.credentials->Account);
    password = CheckedPassword(result_.credentials->Password);
  }
  if (account.empty() || password.empty()) {
    value_ = std::move(result_);  // refused without a read
    return std::nullopt;
  }
  lookup_.account = account;
  lookup_.password.assign(password.begin(), password.end());
  lookup_.passwords = request_.passwords;
  lookup_.countKeySessions = request_.countKeySessions;
  // The override needs three things: a configured admin password, a checked password exactly equal
  // to it, and a client address that matches the admin mask list.
  lookup_.adminOverride = !request_.adminPassword.empty() && password == request_.adminPassword &&
                          MatchesMaskList(request_.ip, request_.adminIp);
  lookup_.hKey = request_.hKey;
  lookup_.ip = request_.ip;
  // The read first waits for the request's ticket, then for the writes queued on this account.
  // waitedFor_ keeps the later of the two. With ticket 40 and account write 37 it is 40, so only a
  // uid write past 40 causes a reread.
  if (!worker.WaitForWrites(request_.waitTicket)) return std::nullopt;
  const std::optional<uint64_t> waited = worker.WaitForAccountWrites(account);
  if (!waited) return std::nullopt;
  waitedFor_ = std::max(*waited, request_.waitTicket);
  reading_ = true;
  return PlannedRead{StatementId::SEL_Account, {account}};
}

void LoginJob::Finish(DbWorker& worker, std::optional<ResultSet> rows) {
  if (!reading_) return;
  // Each pass looks up the last write on the row's uid before this job. If that write is newer
  // than anything waited for, the pass waits for it and reads the row again. A failed wait returns
  // with no value set.
  for (int reread = 0; reread < kMaxRereads && HasUid(rows); ++reread) {
    const uint64_t uidWrite = worker.UidWriteBeforeJob(rows->AsInteger("uid"));
    if (uidWrite <= waitedFor_) break;
    if (!worker.WaitForWrites(uidWrite)) return;
    waitedFor_ = uidWrite;
    rows = worker.Select(StatementId::SEL_Account, {lookup_.account});
  }
  // The account check gets whatever the last read returned, which may be nothing or an empty set.
  result_.lookup = CheckAccountRows(worker, lookup_, std::move(rows));
  value_ = std::move(result_);
}

}  // namespace korvex
