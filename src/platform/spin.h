#pragma once
// The pause of a spinning wait.

namespace qv::platform {

// Lets another thread that is ready to run have the CPU first (a spinning
// wait's pause between its looks).
void YieldCpu();

}  // namespace qv::platform
