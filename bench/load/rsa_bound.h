// The bound on the login rate: how many RSA-1024 raw private operations one
// core does, through the daemon's own key code, while the load is idle.
#pragma once

namespace korvex::load {

// Operations per second over about `seconds` on the calling thread; 0 when no
// key could be made.
double RsaPrivateOpsPerSecond(double seconds);

}  // namespace korvex::load
