// The process's own memory as the kernel counts it.
#pragma once

#include <cstddef>

namespace ax1::bench {

std::size_t residentBytes();     // VmRSS
std::size_t peakResidentBytes(); // VmHWM: the most resident so far

} // namespace ax1::bench
