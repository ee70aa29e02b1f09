// Checks of the timeline's chart as text, for the tests that read it from the tool's or the
// tour's output: no model of the run needed.
#pragma once

#include <algorithm>
#include <cstring>
#include <regex>
#include <string>
#include <vector>

namespace chart_checks {

// The arrows (written with PID for each lane's pid, NUMBER for any other number: "client
// PID connect -> server PID accept:") that a chart's text does not list below the chart, or lists with a pid that
// none of its lanes shows in its heading: one line each; empty when every one is there.
inline std::string unlisted_arrows(const std::string& chart, const std::vector<std::string>& arrows)
{
    // The pids of the lanes stand on the heading's second row, below "  time".
    std::string pids;
    if (const auto names = chart.find("  time  "); names != std::string::npos) {
        const auto from = chart.find('\n', names);
        pids = chart.substr(from + 1, chart.find('\n', from + 1) - from - 1);
    }
    // A sentence of the list folded over lines is read as one.
    std::string list = chart.substr(std::min(chart.size(), chart.find("Who released whom")));
    list = std::regex_replace(list, std::regex(" *\n {10}(?=\\S)"), " ");
    std::string problems;
    for (const std::string& arrow : arrows) {
        std::string pattern;
        for (const char c : arrow)
            pattern += std::string(std::strchr(".^$|()[]{}*+?\\", c) != nullptr && c != '\0' ? "\\" : "") + c;
        for (std::size_t at = pattern.find("PID"); at != std::string::npos; at = pattern.find("PID", at))
            pattern.replace(at, 3, "([0-9]+)");
        for (std::size_t at = pattern.find("NUMBER"); at != std::string::npos; at = pattern.find("NUMBER", at))
            pattern.replace(at, 6, "[0-9]+");
        std::smatch match;
        if (!std::regex_search(list, match, std::regex(pattern))) {
            problems += "not listed: " + arrow + "\n";
            continue;
        }
        for (std::size_t k = 1; k < match.size(); ++k)
            if (!std::regex_search(pids, std::regex("(^|[^0-9])" + match[k].str() + "($|[^0-9])")))
                problems += "pid " + match[k].str() + " of " + arrow + " is no lane's: " + pids + "\n";
    }
    return problems;
}

}  // namespace chart_checks
