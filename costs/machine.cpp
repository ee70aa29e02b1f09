/*
 * Asks the running system about itself through /proc, /sys, uname and the clock, and returns the
 * answers as short texts and one number. Nothing is remembered between calls, so each call reads
 * its source again. cpuinfo_fields and first_line both read through small_file, which gives an
 * empty text for a file it cannot open; a missing source thus becomes an empty map or line, and
 * the callers try the next source or return their empty answer.
 */
#include "machine.hpp"

#include <cstdio>
#include <ctime>
#include <sstream>
#include <unistd.h>
#include <map>
#include <sys/utsname.h>

namespace {

std::string trimmed(const std::string& text)
{
    const auto first = text.find_first_not_of(" \t");
    const auto last = text.find_last_not_of(" \t\r");
    return first == std::string::npos ? std::string() : text.substr(first, last - first + 1);
}

// The first line of a small file, without its newline.
std::string first_line(const std::string& path)
{
    const std::string text = small_file(path);
    // Without a newline find gives npos, and substr then returns the whole text.
    return text.substr(0, text.find('\n'));
}

// The first value of each field of /proc/cpuinfo ("name<TAB>: value").
std::map<std::string, std::string> cpuinfo_fields()
{
    std::map<std::string, std::string> fields;
    std::istringstream file(small_file("/proc/cpuinfo"));
    for (std::string line; std::getline(file, line);) {
        const auto colon = line.find(':');
        // Only the first colon splits, so a value may contain others. emplace keeps the entry
        // already there, so the first processor's value wins when later ones repeat the field.
        // Blank lines between processors have no colon and are passed over.
        if (colon != std::string::npos)
            fields.emplace(trimmed(line.substr(0, colon)), trimmed(line.substr(colon + 1)));
    }
    return fields;
}

// The names of the cores ARM Ltd (implementer 0x41) designs, by part number, that servers
// and boards commonly carry.
const char* arm_core(const std::string& part)
{
    static const std::map<std::string, const char*> cores{
        {"0xd03", "Cortex-A53"}, {"0xd04", "Cortex-A35"},  {"0xd05", "Cortex-A55"},   {"0xd07", "Cortex-A57"},
        {"0xd08", "Cortex-A72"}, {"0xd09", "Cortex-A73"},  {"0xd0a", "Cortex-A75"},   {"0xd0b", "Cortex-A76"},
        {"0xd0c", "Neoverse-N1"}, {"0xd0d", "Cortex-A77"}, {"0xd40", "Neoverse-V1"},  {"0xd41", "Cortex-A78"},
        {"0xd44", "Cortex-X1"},  {"0xd46", "Cortex-A510"}, {"0xd47", "Cortex-A710"}, {"0xd49", "Neoverse-N2"},
        {"0xd4f", "Neoverse-V2"},
    };
    // The lookup compares text, so the part must be spelled as in the table: lower case with the
    // 0x prefix.
    const auto found = cores.find(part);
    return found == cores.end() ? nullptr : found->second;
}

utsname uname_of_this_machine()
{
    // Zeroed first, so that the fields are empty strings, not garbage, should uname fail.
    utsname names{};
    uname(&names);
    return names;
}

}  // namespace

// The text of a small file of /proc or /sys; empty when it cannot be read. (With stdio rather
// than a stream: a run short of descriptors then simply finds nothing.)
std::string small_file(const std::string& path)
{
    // The "e" opens the file close-on-exec, so a program started by exec does not inherit the
    // descriptor.
    std::FILE* file = std::fopen(path.c_str(), "re");
    if (file == nullptr)
        return {};
    std::string text;
    char chunk[4096];
    // Reads until nothing more comes instead of asking for the size, which files in /proc commonly
    // report as 0.
    for (std::size_t n; (n = std::fread(chunk, 1, sizeof chunk, file)) > 0;)
        text.append(chunk, n);
    std::fclose(file);
    return text;
}

std::string cpu_model()
{
    const auto fields = cpuinfo_fields();
    for (const char* name : {"model name", "Hardware", "Processor"})
        if (const auto found = fields.find(name); found != fields.end() && !found->second.empty())
            return found->second;
    const auto implementer = fields.find("CPU implementer");
    const auto part = fields.find("CPU part");
    // Part numbers mean something only together with their implementer, so the table is used for
    // 0x41 alone: 0x41 with 0xd0c gives "ARM Neoverse-N1". An unlisted part or another implementer
    // gives the two raw numbers.
    if (implementer != fields.end() && part != fields.end()) {
        if (implementer->second == "0x41")
            if (const char* core = arm_core(part->second))
                return std::string("ARM ") + core;
        return "implementer " + implementer->second + ", part " + part->second;
    }
    return machine_type();
}

std::string kernel_release() { return uname_of_this_machine().release; }

std::string machine_type() { return uname_of_this_machine().machine; }

std::string utc_now()
{
    const std::time_t now = std::time(nullptr);
    std::tm utc{};
    gmtime_r(&now, &utc);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%d %H:%M UTC", &utc);
    return text;
}

double load_average()
{
    std::FILE* file = std::fopen("/proc/loadavg", "re");
    if (file == nullptr)
        return -1;
    double one_minute = -1;
    if (std::fscanf(file, "%lf", &one_minute) != 1)
        one_minute = -1;
    std::fclose(file);
    return one_minute;
}

std::string cpu_governor(int cpu)
{
    return trimmed(first_line("/sys/devices/system/cpu/cpu" + std::to_string(cpu < 0 ? 0 : cpu) +
                              "/cpufreq/scaling_governor"));
}

std::string virtual_machine_sign()
{
    const auto fields = cpuinfo_fields();
    // The spaces added at both ends let the search match a whole word even when the flag is first
    // or last in the list.
    if (const auto flags = fields.find("flags"); flags != fields.end() && (" " + flags->second + " ").find(" hypervisor ") != std::string::npos)
        return "the CPU's hypervisor flag";
    if (const std::string name = trimmed(first_line("/sys/hypervisor/type")); !name.empty())
        return "/sys/hypervisor/type: " + name;
    if (access("/proc/device-tree/hypervisor/compatible", F_OK) == 0)
        return "the device tree's hypervisor node";
    return {};
}
