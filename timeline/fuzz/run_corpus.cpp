// timeline_corpus DIR...: runs every file of the folders through the timeline as the fuzzer
// does, so that every build (the sanitizers' above all) replays the inputs that once failed.
#include "one_input.hpp"

#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <vector>

int main(int argc, char** argv)
{
    std::size_t inputs = 0;
    for (int i = 1; i < argc; ++i) {
        for (const auto& entry : std::filesystem::directory_iterator(argv[i])) {
            if (!entry.is_regular_file())
                continue;
            std::ifstream in(entry.path(), std::ios::binary);
            const std::vector<char> bytes(std::istreambuf_iterator<char>(in), {});
            timeline::fuzz::run_one(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
            ++inputs;
        }
    }
    if (inputs == 0) {
        std::cerr << "timeline_corpus: no input found\n";
        return 1;
    }
    std::cout << "timeline_corpus: " << inputs << " inputs ran\n";
    return 0;
}
