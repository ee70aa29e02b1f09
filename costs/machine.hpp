// What the figures were measured on.
#pragma once

#include <string>

// The processor's model from /proc/cpuinfo: the "model name" line (x86), else the "Hardware"
// or "Processor" line (older ARM kernels), else the implementer and part numbers that arm64
// kernels give, else the machine type from uname.
std::string cpu_model();
// The release of the running kernel (uname -r) and its machine type (uname -m).
std::string kernel_release();
std::string machine_type();
// The current date and time in UTC, "YYYY-MM-DD HH:MM UTC".
std::string utc_now();

// The text of a small file of /proc or /sys; empty when it cannot be read.
std::string small_file(const std::string& path);

// The load average over the last minute (/proc/loadavg); negative when it cannot be read.
double load_average();
// The frequency governor of a CPU ("performance", "schedutil", ...); empty when the kernel
// shows none (as in most virtual machines).
std::string cpu_governor(int cpu);
// What says that this is a virtual machine: the x86 "hypervisor" flag, /sys/hypervisor/type
// or a device tree's hypervisor node; empty when nothing does.
std::string virtual_machine_sign();
