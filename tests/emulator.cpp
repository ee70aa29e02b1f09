#include "emulator.hpp"

#include <cstdlib>
#include <sstream>
#include <unistd.h>

namespace harness {

namespace {

// name as found in PATH, so that it can be handed to execve; name itself when it is a path
// or is not found.
std::string resolve(const std::string& name)
{
    const char* path = std::getenv("PATH");
    if (name.find('/') != std::string::npos || path == nullptr)
        return name;
    std::istringstream folders(path);
    for (std::string folder; std::getline(folders, folder, ':');) {
        const std::string candidate = (folder.empty() ? "." : folder) + "/" + name;
        if (access(candidate.c_str(), X_OK) == 0)
            return candidate;
    }
    return name;
}

}  // namespace

const std::vector<std::string>& emulator()
{
    static const std::vector<std::string> words = [] {
        std::vector<std::string> split;
        const char* value = std::getenv("SYSWALK_EMULATOR");
        std::istringstream text(value != nullptr ? value : "");
        for (std::string word; text >> word;)
            split.push_back(word);
        if (!split.empty())
            split.front() = resolve(split.front());
        return split;
    }();
    return words;
}

std::vector<std::string> emulated(const std::string& path)
{
    std::vector<std::string> words = emulator();
    words.push_back(path);
    return words;
}

}  // namespace harness
