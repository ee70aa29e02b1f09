#include "chart_objects.hpp"

#include <algorithm>
#include <array>
#include <cstdio>

namespace timeline {

namespace {

// Cuts text to width columns (counting each UTF-8 character as one), with an ellipsis.
std::string fit(const std::string& text, std::size_t width, bool unicode)
{
    std::size_t columns = 0, i = 0;
    for (; i < text.size(); ++i) {
        if ((static_cast<unsigned char>(text[i]) & 0xC0) == 0x80)
            continue;
        if (columns == width)
            break;
        ++columns;
    }
    if (i >= text.size())
        return text;
    std::string cut = text.substr(0, i);
    // Leave room for the ellipsis.
    do {
        cut.pop_back();
    } while (!cut.empty() && (static_cast<unsigned char>(cut.back()) & 0xC0) == 0x80);
    while (!cut.empty() && (static_cast<unsigned char>(cut.back()) & 0xC0) == 0xC0)
        cut.pop_back();
    return cut + (unicode ? "…" : "~");
}

}  // namespace

std::string render_object_lines(const Timeline& t, int width, bool unicode)
{
    if (t.history.tracks.empty() || t.events.empty())
        return {};
    struct Line {
        Micros at;
        std::size_t order;
        std::string text;
    };
    std::vector<Line> lines;
    const std::string approximately = unicode ? " ≈" : " (inferred)";
    for (const Track& track : t.history.tracks)
        for (const Content& content : track.history)
            if (!content.assumed)
                lines.push_back({content.at, lines.size(),
                                 track.name + (track.inferred ? approximately : "") + ": " + content.text});
    std::stable_sort(lines.begin(), lines.end(), [](const Line& a, const Line& b) { return a.at < b.at; });
    const auto columns = static_cast<std::size_t>(std::max(width, 20));
    const Micros origin = t.events.front().start;
    std::string out = "\nWhat the kernel objects held\n";
    for (const Line& line : lines) {
        std::array<char, 32> time{};
        std::snprintf(time.data(), time.size(), "%7.3f ", static_cast<double>(line.at - origin) / 1e6);
        out += fit(time.data() + line.text, columns, unicode) + "\n";
    }
    for (const Track& track : t.history.tracks)
        if (track.inferred)
            out += fit(std::string(unicode ? "  ≈ " : "  inferred: ") + track.name + ": " + track.note, columns, unicode) + "\n";
    return out;
}

}  // namespace timeline
