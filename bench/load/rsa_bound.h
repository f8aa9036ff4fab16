// The bound on the login rate: how many RSA-1024 raw private operations one
// core does, through the daemon's own key code, while the load is idle.
#pragma once

namespace korvex::load {

// Operations per CPU second of the calling thread, over about `seconds` of
// its CPU time; 0 when no key could be made.
double RsaPrivateOpsPerSecond(double seconds);

}  // namespace korvex::load
