#pragma once
// How the operating system names itself and the machine it runs on.
#include <string>

namespace oravel::platform {

// The kernel's release ("6.1.0-18-amd64" here, the build number on Windows); empty when unknown.
std::string kernelRelease();

// The system's family name: "Linux" here, "Windows" there.
std::string systemFamily();

// The processors the system schedules on now (at least 1).
int logicalCores();

// The machine's physical memory in MiB; 0 when unknown.
long long memoryMiB();

}  // namespace oravel::platform
