#include "process_memory.h"

#include <fstream>
#include <string>

namespace ax1::bench {
namespace {

// A "Key:   N kB" line of /proc/self/status, in bytes; 0 when the kernel gives none.
std::size_t statusBytes(const char* key) {
    std::ifstream in("/proc/self/status");
    std::string line;
    const std::string k = std::string(key) + ":";
    while (std::getline(in, line))
        if (line.rfind(k, 0) == 0) return std::stoul(line.substr(k.size())) * 1024;
    return 0;
}

} // namespace

std::size_t residentBytes() {
    return statusBytes("VmRSS");
}
std::size_t peakResidentBytes() {
    return statusBytes("VmHWM");
}

} // namespace ax1::bench
