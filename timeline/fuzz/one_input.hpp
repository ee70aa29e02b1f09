// The whole path of the timeline over one input: parse, match, draw in the styles and
// widths the first byte picks, write the trace events, the page and the objects' lines. Shared by the fuzzer and by the
// test that runs the corpus through every build.
#pragma once

#include "chart.hpp"
#include "chart_objects.hpp"
#include "page_html.hpp"
#include "timeline.hpp"
#include "trace_json.hpp"
#include "trace_parser.hpp"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <sstream>
#include <string>

namespace timeline::fuzz {

inline void run_one(const std::uint8_t* data, std::size_t size)
{
    const std::string text(reinterpret_cast<const char*>(data), size);
    std::istringstream in(text);
    Timeline t(parse_trace(in));
    const unsigned pick = size > 0 ? data[0] : 0;
    ChartOptions options;
    options.width = static_cast<int>(pick % 200) + 1;
    options.unicode = (pick & 0x40) != 0;
    options.colour = (pick & 0x80) != 0;
    const std::string chart = render_chart(t, options);
    const std::string json = render_json(t);
    // The chart never leaves its width (the rule's characters take one column each).
    const std::size_t width = static_cast<std::size_t>(std::clamp(options.width, min_chart_width, max_chart_width));
    std::size_t columns = 0;
    bool escape = false;
    for (const char c : chart) {
        if (c == '\n') {
            if (columns > width)
                __builtin_trap();
            columns = 0;
        } else if (c == '\033') {
            escape = true;
        } else if (escape) {
            escape = c != 'm';
        } else if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) {
            ++columns;
        }
    }
    if (!json.ends_with("]}\n"))
        __builtin_trap();
    // No traced text ends the page's script early: only its two elements close.
    const std::string page = render_page(t);
    std::size_t closings = 0;
    for (auto at = page.find("</script>"); at != std::string::npos; at = page.find("</script>", at + 1))
        ++closings;
    if (closings != 2)
        __builtin_trap();
    // The objects' lines keep within the width too.
    const std::string objects = render_object_lines(t, static_cast<int>(width), options.unicode);
    columns = 0;
    for (const char c : objects) {
        if (c == '\n') {
            if (columns > width)
                __builtin_trap();
            columns = 0;
        } else if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) {
            ++columns;
        }
    }
}

}  // namespace timeline::fuzz
