// libFuzzer's entry: any bytes as a trace, through the parser, the matcher and both renderers.
#include "one_input.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    timeline::fuzz::run_one(data, size);
    return 0;
}
